#include "export.h"

#include "fsutil.h"
#include "inkscape.h"
#include "render.h"

#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

std::size_t FormatFlags::index(std::string_view key)
{
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return i;
    throw std::invalid_argument("unknown format key: " + std::string(key));
}

fs::path ensure_subdir(const fs::path& base, const std::string& name)
{
    const fs::path folder = base / path_from_utf8(name);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FsError(error, folder);
    if (!fs::is_directory(folder, error))
        throw FsError(std::make_error_code(std::errc::file_exists), folder);
    return folder;
}

std::string output_stem(const fs::path& svg_path)
{
    const std::string name = path_utf8(svg_path.filename());
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

static std::string format_tag(std::string_view format)
{
    std::string tag(format);
    if (tag.size() < 4)
        tag.resize(4, ' ');
    return tag;
}

std::string success_line(std::string_view format, std::string_view folder, const fs::path& file_name,
                         Platform platform)
{
    return "\u2713 " + format_tag(format) + " -> " + std::string(folder) + path_separator(platform) +
           path_utf8(file_name);
}

std::string failure_line(std::string_view format, std::string_view reason)
{
    return "\u2717 " + format_tag(format) + " : " + std::string(reason);
}

namespace {

// Parses the input once for both PNG and PDF; a parse failure is every renderer step's failure.
class LazyDrawing {
public:
    explicit LazyDrawing(const fs::path& svg) : svg_(svg) {}
    const Drawing& get()
    {
        if (failure_)
            throw RenderError(*failure_);
        if (!drawing_) {
            try {
                drawing_.emplace(svg_);
            } catch (const std::exception& e) {
                failure_ = e.what();
                throw;
            }
        }
        return *drawing_;
    }

private:
    fs::path svg_;
    std::optional<Drawing> drawing_;
    std::optional<std::string> failure_;
};

template <typename Step>
void run_step(std::string_view format, const LineSink& log, Step&& step)
{
    std::string line;
    try {
        line = step();
    } catch (const std::exception& e) {
        line = failure_line(format, e.what());
    }
    log(line);
}

}  // namespace

void export_svg(const fs::path& svg_path, const fs::path& out_base, const FormatFlags& fmt_flags,
                const LineSink& log, int scale)
{
    const std::string stem = output_stem(svg_path);
    LazyDrawing drawing(svg_path);

    run_step("SVG", log, [&] {
        const std::string folder = "SVG Format";
        const fs::path name = svg_path.filename();
        copy_file_with_mode(svg_path, ensure_subdir(out_base, folder) / name);
        return success_line("SVG", folder, name);
    });

    if (fmt_flags["png"]) {
        run_step("PNG", log, [&] {
            const std::string folder = "PNG Format";
            const fs::path name = path_from_utf8(stem + ".png");
            const fs::path target = ensure_subdir(out_base, folder) / name;
            drawing.get().write_png(target, scale);
            return success_line("PNG", folder, name);
        });
    }

    std::optional<fs::path> pdf_path;
    if (fmt_flags["pdf"]) {
        run_step("PDF", log, [&] {
            const std::string folder = "PDF Format";
            const fs::path name = path_from_utf8(stem + ".pdf");
            const fs::path target = ensure_subdir(out_base, folder) / name;
            drawing.get().write_pdf(target, scale);
            pdf_path = target;
            return success_line("PDF", folder, name);
        });
    }

    if (fmt_flags["eps"])
        run_step("EPS", log, [&] { return eps_step(svg_path, out_base, scale); });

    if (fmt_flags["ai"])
        run_step("AI", log, [&] { return ai_step(svg_path, out_base, pdf_path, scale); });
}

}  // namespace vopplet
