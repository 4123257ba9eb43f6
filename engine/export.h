// The per-file export: the SVG copy and every chosen format below the output root.
#pragma once

#include "platform.h"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vopplet {

using LineSink = std::function<void(const std::string&)>;

// On/off for each format key, always all four, in the order png, pdf, eps, ai.
class FormatFlags {
public:
    static constexpr std::array<std::string_view, 4> keys{"png", "pdf", "eps", "ai"};

    FormatFlags() = default;
    FormatFlags(bool png, bool pdf, bool eps, bool ai) : on_{png, pdf, eps, ai} {}

    bool operator[](std::string_view key) const { return on_[index(key)]; }
    void set(std::string_view key, bool on) { on_[index(key)] = on; }

private:
    static std::size_t index(std::string_view key);
    std::array<bool, 4> on_{};
};

// base/name, made with any missing parents; an existing folder is fine, anything else is an
// FsError.
std::filesystem::path ensure_subdir(const std::filesystem::path& base, const std::string& name);

// The name without its last extension; a leading dot does not start one (".svg" stays ".svg").
std::string output_stem(const std::filesystem::path& svg_path);

// "✓ PNG  -> PNG Format/logo.png" and "✗ PNG  : reason"; tags are padded to four characters.
std::string success_line(std::string_view format, std::string_view folder, const std::filesystem::path& file_name,
                         Platform platform = host_platform());
std::string failure_line(std::string_view format, std::string_view reason);

// Copies svg_path into "SVG Format" and renders each flagged format, reporting one status line
// per attempted output through log. Never throws for a failed step.
void export_svg(const std::filesystem::path& svg_path, const std::filesystem::path& out_base,
                const FormatFlags& fmt_flags, const LineSink& log, int scale = 1);

}  // namespace vopplet
