// SPDX-License-Identifier: MIT
#include "choices.h"

namespace vopplet {

std::vector<Step> steps_of(const std::vector<PlannedOutput>& outputs)
{
    std::vector<Step> steps;
    steps.reserve(outputs.size());
    for (const PlannedOutput& output : outputs)
        steps.push_back(output.step);
    return steps;
}

std::string size_setting(const Size& size)
{
    // A whole scale keeps the text it had before there were other sizes, so records stay good.
    if (size.kind() == Size::Kind::Scale && size.value() == static_cast<int>(size.value()))
        return "scale " + std::to_string(static_cast<int>(size.value()));
    return "size " + size.text();
}

std::vector<PlannedOutput> OutputChoices::planned() const
{
    std::vector<PlannedOutput> outputs;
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
    return {sizes.encode(), flags};
}

std::optional<OutputChoices> OutputChoices::from_request_fields(std::span<const std::string> fields)
{
    const std::vector<Step> choosable = choosable_steps();
    if (fields.size() != request_field_count || fields[1].size() != choosable.size())
        return std::nullopt;
    OutputChoices choices;
    std::optional<SizeList> sizes = SizeList::decode(fields[0]);
    if (!sizes)
        return std::nullopt;
    choices.sizes = std::move(*sizes);
    for (std::size_t i = 0; i < choosable.size(); ++i)
        choices.formats.set(choosable[i], fields[1][i] == '1');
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
    return size_setting(sizes[output.size].size) + "; " + std::string(spec.tag) + how;
}

}  // namespace vopplet
