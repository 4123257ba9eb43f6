// SPDX-License-Identifier: MIT
#include "formats.h"

#include "files.h"
#include "fsutil.h"

#include <algorithm>
#include <sstream>

namespace vopplet {

// Answers questions about formats by walking the output_steps table, whose order becomes the order
// of the lists made here. A row with an empty key cannot be chosen or parsed, yet planned_steps()
// always includes it. The Inkscape questions are decided from a step's maker, sometimes together
// with the chosen formats. Apart from the table, the trailer test reads the end of a file to tell
// whether a PDF is complete.
const StepSpec* spec_for_type(std::string_view type)
{
    // The type comes without the dot, so "png" matches ".png". An empty extension is ruled out
    // first, because substr(1) on it would throw.
    for (const StepSpec& spec : output_steps)
        if (!spec.extension.empty() && spec.extension.substr(1) == type)
            return &spec;
    return nullptr;
}

std::string_view inkscape_type(Step step)
{
    const std::string_view extension = step_spec(step).extension;
    return extension.empty() ? extension : extension.substr(1);
}

FormatFlags FormatFlags::all()
{
    FormatFlags flags;
    for (Step step : choosable_steps())
        flags.set(step, true);
    return flags;
}

FormatFlags FormatFlags::defaults()
{
    FormatFlags flags;
    for (Step step : choosable_steps())
        flags.set(step, step_spec(step).by_default);
    return flags;
}

std::vector<Step> choosable_steps()
{
    std::vector<Step> steps;
    // The position of a step in this list is also its position among the request's format flags,
    // so both ends of a request need the same table.
    for (const StepSpec& spec : output_steps)
        if (!spec.key.empty())
            steps.push_back(spec.step);
    return steps;
}

std::vector<Step> planned_steps(const FormatFlags& flags)
{
    std::vector<Step> steps;
    for (const StepSpec& spec : output_steps)
        if (spec.key.empty() || flags[spec.step])
            steps.push_back(spec.step);
    return steps;
}

std::vector<Step> sized_steps(const std::vector<Step>& steps, std::size_t sizes)
{
    std::vector<Step> out;
    // With three sizes a sized step is repeated three times in a row and an unsized one appears
    // once, matching OutputChoices::planned(). With no sizes, sized steps vanish.
    for (Step step : steps)
        out.insert(out.end(), step_spec(step).sized ? sizes : 1, step);
    return out;
}

bool made_by_inkscape(Step step, const FormatFlags& flags)
{
    switch (step_spec(step).maker) {
    case Maker::Inkscape: return true;
    // An output made from the PDF needs Inkscape only when the run makes no PDF of its own to
    // copy.
    case Maker::FromPdf: return !flags[Step::Pdf];
    case Maker::Copy:
    case Maker::Renderer:
    case Maker::Pixels:
    case Maker::Bundle: return false;
    }
    return false;
}

bool may_start_inkscape(Step step)
{
    // The chosen formats are not asked: even with PDF chosen, make_ai() turns to Inkscape when
    // this call's PDF is absent.
    const Maker maker = step_spec(step).maker;
    return maker == Maker::Inkscape || maker == Maker::FromPdf;
}

bool may_need_inkscape(const FormatFlags& flags)
{
    const std::vector<Step> steps = planned_steps(flags);
    return std::any_of(steps.begin(), steps.end(), [](Step step) {
        const Maker maker = step_spec(step).maker;
        // Renderer formats count too, since FileJob can hand a PNG or PDF to Inkscape when the
        // renderer would leave parts out.
        return maker != Maker::Copy && maker != Maker::Pixels && maker != Maker::Bundle;
    });
}

bool warms_up_inkscape(const FormatFlags& flags)
{
    const std::vector<Step> steps = planned_steps(flags);
    // The DXF writer has a shell of its own, started on the first DXF.
    return std::any_of(steps.begin(), steps.end(),
                       [&](Step step) { return step != Step::Dxf && made_by_inkscape(step, flags); });
}

std::string format_keys(std::string_view separator)
{
    std::string text;
    for (Step step : choosable_steps())
        text += (text.empty() ? "" : std::string(separator)) + std::string(step_spec(step).key);
    return text;
}

std::optional<FormatFlags> parse_formats(std::string_view list)
{
    FormatFlags flags;
    // getline's rule: a comma at the end starts no further key.
    std::stringstream keys{std::string(list)};
    for (std::string key; std::getline(keys, key, ',');) {
        const auto row = std::find_if(output_steps.begin(), output_steps.end(),
                                      [&](const StepSpec& spec) { return !spec.key.empty() && spec.key == key; });
        // One unknown key refuses the whole list, and so does an empty key between two commas. An
        // empty list gives flags with nothing chosen, and a repeated key changes nothing.
        if (row == output_steps.end())
            return std::nullopt;
        flags.set(row->step, true);
    }
    return flags;
}

bool ends_with_eof_trailer(const std::filesystem::path& path)
{
    UniqueFile file(open_file(path, "rb"));
    return file && ends_with_eof_trailer(file.get());
}

bool ends_with_eof_trailer(std::FILE* file)
{
    // The position is set from the end, so the caller may have read the header before. It is not
    // put back afterwards.
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    // Covers an empty file and the -1 that ftell gives on failure.
    if (size <= 0)
        return false;
    // The trailer may be followed by line ends and, in some writers, padding.
    const long tail = std::min<long>(size, 1024);
    // A file of 5000 bytes is read from byte 3976 on; a shorter one than 1024 is read whole.
    std::string end(static_cast<std::size_t>(tail), '\0');
    if (std::fseek(file, size - tail, SEEK_SET) != 0 || std::fread(end.data(), 1, end.size(), file) != end.size())
        return false;
    while (!end.empty() && (end.back() == '\n' || end.back() == '\r' || end.back() == ' ' || end.back() == '\0'))
        end.pop_back();
    constexpr std::string_view trailer = "%%EOF";
    // The length is tested first, as the subtraction would wrap round for a shorter text. After
    // 1024 bytes are read, the trailer is still found with up to 1019 bytes of padding behind it.
    return end.size() >= trailer.size() && end.compare(end.size() - trailer.size(), trailer.size(), trailer) == 0;
}

}  // namespace vopplet
