// EPS files, and the PDF behind the AI output when no fresh one is at hand, come from Inkscape's
// command line, one process per export.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// Scale 1 in Inkscape's terms.
inline constexpr int base_dpi = 96;

// How long one export may take before Inkscape is killed and the export counts as failed. Big
// drawings at 960 dpi take a while; a hung Inkscape must still not hold up the batch for good.
inline constexpr std::chrono::minutes inkscape_wait_limit{10};

// Inkscape could be found but not started (not "not found": that is simply a failed export).
class InkscapeStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looked up afresh on every call: the Windows install folders, then PATH.
std::optional<std::filesystem::path> find_inkscape();

// location, src, "--export-filename=dst", "--export-type=ext", "--export-area-drawing", and only
// when dpi is not 96, "--export-dpi" and the number.
std::vector<std::string> inkscape_arguments(const std::filesystem::path& location, const std::filesystem::path& src,
                                            const std::filesystem::path& dst, std::string_view ext, int dpi);

// Runs Inkscape on src and moves its output onto dst. True only when Inkscape exited with 0 within
// wait_limit and wrote a non-empty file; otherwise dst is left as it was. False when Inkscape is
// not found; InkscapeStartError when it is there but cannot be started, FsError when dst's folder
// cannot take the output.
bool inkscape_export(const std::filesystem::path& src, const std::filesystem::path& dst, std::string_view ext,
                     int dpi = base_dpi, std::chrono::milliseconds wait_limit = inkscape_wait_limit);

}  // namespace vopplet
