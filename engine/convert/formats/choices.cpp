// SPDX-License-Identifier: MIT
#include "choices.h"

#include <cstdio>

namespace vopplet {

// Turns a run's choices into the ordered list of outputs, into the fields of a request line and
// back, and into the settings text recorded for an output. A planned output carries an index into
// the sizes, so it has a meaning only with the choices that planned it. Writing and reading a
// request must agree on the order of the fields and on the order of choosable_steps(), as format
// flags are matched by position alone. The colour and quality parsers serve the reading side and
// report failure through their error string.
std::vector<Step> steps_of(const std::vector<PlannedOutput>& outputs)
{
    std::vector<Step> steps;
    steps.reserve(outputs.size());
    for (const PlannedOutput& output : outputs)
        steps.push_back(output.step);
    return steps;
}

// A scale of 2 gives "scale 2", while a scale of 1.5 fails the whole-number test and gives "size "
// with the size's own text.
std::string size_setting(const Size& size)
{
    // A whole scale keeps the text it had before there were other sizes, so records stay good.
    if (size.kind() == Size::Kind::Scale && size.value() == static_cast<int>(size.value()))
        return "scale " + std::to_string(static_cast<int>(size.value()));
    return "size " + size.text();
}

std::optional<Rgb> parse_background(std::string_view text, std::string& error)
{
    // Cleared so that a message left by an earlier call cannot make a good colour look bad:
    // from_request_fields judges the result by this string alone.
    error.clear();
    std::string lower;
    // Spaces are dropped wherever they stand, so "# FF 80 00" reads as "#ff8000" and a text of
    // spaces alone means no background.
    for (char c : text)
        if (c != ' ')
            lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.empty() || lower == "transparent")
        return std::nullopt;
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    // The length is settled before any digit is looked at, which keeps the indexes 1 to 6 read by
    // channel in range.
    bool valid = lower.size() == 7 && lower[0] == '#';
    for (std::size_t i = 1; valid && i < lower.size(); ++i)
        valid = hex(lower[i]) >= 0;
    if (!valid) {
        error = "the background is a colour as #rrggbb (such as #ffffff for white) or \"transparent\", not '" +
                std::string(text) + "'";
        return std::nullopt;
    }
    // For "#ff8000", channel(1) is 15 * 16 + 15 = 255, channel(3) is 8 * 16 = 128 and channel(5)
    // is 0.
    const auto channel = [&](std::size_t at) { return static_cast<std::uint8_t>(hex(lower[at]) * 16 + hex(lower[at + 1])); };
    return Rgb{channel(1), channel(3), channel(5)};
}

std::string background_text(Rgb colour)
{
    // Seven characters and the closing zero fill this exactly.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

std::optional<int> parse_quality(std::string_view text, std::string& error)
{
    int value = 0;
    bool valid = !text.empty() && text.size() <= 3;
    for (char c : text) {
        valid = valid && c >= '0' && c <= '9';
        value = value * 10 + (c - '0');
    }
    // Leading zeros pass, so "085" is 85; "0" is all digits but falls to the range test.
    if (!valid || value < 1 || value > 100) {
        error = "the quality is a whole number from 1 to 100, not '" + std::string(text) + "'";
        return std::nullopt;
    }
    return value;
}

std::vector<PlannedOutput> OutputChoices::planned() const
{
    std::vector<PlannedOutput> outputs;
    // With two sizes a sized step gives two entries in a row, indexes 0 and 1, and an unsized one
    // gives a single entry at index 0.
    for (Step step : planned_steps(formats))
        for (std::size_t k = 0; k < (step_spec(step).sized ? sizes.size() : 1); ++k)
            outputs.emplace_back(step, k);
    return outputs;
}

std::vector<std::string> OutputChoices::request_fields() const
{
    std::string flags;
    for (Step step : choosable_steps())
        flags += formats[step] ? '1' : '0';
    // An empty last field stands for no background, and parse_background reads it back as none.
    return {sizes.encode(), flags, std::to_string(quality), background ? background_text(*background) : ""};
}

std::optional<OutputChoices> OutputChoices::from_request_fields(std::span<const std::string> fields)
{
    const std::vector<Step> choosable = choosable_steps();
    // Checked first, since the code below indexes the fields and the flags without further tests.
    if (fields.size() != request_field_count || fields[1].size() != choosable.size())
        return std::nullopt;
    OutputChoices choices;
    std::optional<SizeList> sizes = SizeList::decode(fields[0]);
    if (!sizes)
        return std::nullopt;
    choices.sizes = std::move(*sizes);
    for (std::size_t i = 0; i < choosable.size(); ++i)
        choices.formats.set(choosable[i], fields[1][i] == '1');
    std::string error;
    const std::optional<int> quality = parse_quality(fields[2], error);
    if (!quality)
        return std::nullopt;
    choices.quality = *quality;
    choices.background = parse_background(fields[3], error);
    if (!error.empty())
        return std::nullopt;
    return choices;
}

std::string OutputChoices::record_settings(PlannedOutput output) const
{
    const StepSpec& spec = step_spec(output.step);
    if (spec.maker == Maker::Copy)
        return "copy";
    // The AI file is a copy of the run's PDF when there is one, else Inkscape's PDF.
    const std::string how = spec.maker != Maker::FromPdf ? ""
                            : formats[Step::Pdf]        ? " from the PDF"
                                                        : " from Inkscape's PDF";
    std::string text = size_setting(sizes[output.size].size) + "; " + std::string(spec.tag) + how;
    if (spec.maker == Maker::Bundle) {
        // A zip holds the other formats at every size: another choice of them is another zip.
        std::string held;
        // The zip leaves itself out, and the fixed order of the steps gives the same choice the
        // same text.
        for (Step step : choosable_steps())
            if (step != output.step && formats[step])
                held += (held.empty() ? "" : ",") + std::string(step_spec(step).key);
        return "sizes " + sizes.text() + "; ZIP of " + held;
    }
    // Options that change a format's bytes, added only when they do, so that records written
    // before the options existed stay good for the formats that had none.
    if (output.step == Step::Jpg)
        text += "; quality " + std::to_string(quality) + " on " + background_text(background.value_or(Rgb{}));
    else if (output.step == Step::Webp)
        text += "; quality " + std::to_string(quality);
    if (background && (output.step == Step::Png || output.step == Step::Webp))
        text += "; on " + background_text(*background);
    return text;
}

}  // namespace vopplet
