// SPDX-License-Identifier: MIT
// What a run makes of every drawing, as one value: which formats, at which sizes, and each option
// that a later feature adds. It travels whole from the window or the CLI through the runner and the
// worker's request to the producers, and it alone says what its fields look like on the request
// line and what part of an output's recorded settings they give. A new option is a member here,
// its request field and, when it changes an output's bytes, its part of the settings text.
#pragma once

#include "formats.h"
#include "jpegwriter.h"
#include "sizes.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// One output a file gets: its format and the size it is made at, an index into the sizes of the
// choices that planned it (0 for an output made once a file, such as the copy). A step alone is
// that step at the first size.
struct PlannedOutput {
    PlannedOutput(Step step, std::size_t size = 0) : step(step), size(size) {}
    Step step;
    std::size_t size;
    bool operator==(const PlannedOutput&) const = default;
};

// The steps of outputs, in their order.
std::vector<Step> steps_of(const std::vector<PlannedOutput>& outputs);

// The one text that stands for the size an output is made at; every sized output's settings hold it.
std::string size_setting(const Size& size);

// "#rrggbb" (case aside) as a colour; "transparent" (case aside) or nothing as none. On failure
// error says why and the result is none too: check error.
std::optional<Rgb> parse_background(std::string_view text, std::string& error);
// "#rrggbb" in lower case.
std::string background_text(Rgb colour);
// A whole number from 1 to 100; none, with error saying why, otherwise.
std::optional<int> parse_quality(std::string_view text, std::string& error);

struct OutputChoices {
    FormatFlags formats;
    SizeList sizes = 1;
    // JPEG's quality, and WebP's (lossless at 100).
    int quality = default_jpeg_quality;
    // What transparency is laid on: JPEG's always (white when none is given), PNG's and WebP's
    // only when one is given.
    std::optional<Rgb> background = std::nullopt;

    // Every output a file gets, in the order they are made and logged: the copy, then each chosen
    // format at each size (planned_steps, sized_steps).
    std::vector<PlannedOutput> planned() const;

    // The request line's fields for these choices, and the choices back from them; none when one
    // is out of form (a size a worker cannot read, a format flag not 0 or 1, too few flags).
    static constexpr std::size_t request_field_count = 4;
    std::vector<std::string> request_fields() const;
    static std::optional<OutputChoices> from_request_fields(std::span<const std::string> fields);

    // What of these choices an output's bytes depend on, for the record: "copy" for the copy,
    // else the size and the format with how it is made ("scale 2; AI from the PDF"). Records
    // written before an option existed stay good as long as its default adds nothing here.
    std::string record_settings(PlannedOutput output) const;

    bool operator==(const OutputChoices&) const = default;
};

}  // namespace vopplet
