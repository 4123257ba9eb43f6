#include "testsupport.h"

#include "fsutil.h"
#include "runner.h"

#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// Tests and benchmarks run from the build tree, where no worker sits beside them.
const bool worker_set = [] {
#ifdef VOPPLET_WORKER
    vopplet::set_default_worker_program(VOPPLET_WORKER);
#endif
    return true;
}();
}  // namespace

TempDir::TempDir()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("vopplet-test-" + std::to_string(random()));
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only entries behind; make them writable so the tree can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                        ignored);
    fs::remove_all(path_, ignored);
}

void write_file(const fs::path& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string red_square_svg(int width, int height)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "'><rect width='" + std::to_string(width / 2) + "' height='" +
           std::to_string(height / 2) + "' fill='#ff0000'/></svg>";
}

std::array<std::uint8_t, 4> Image::pixel(int x, int y) const
{
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba.at(at), rgba.at(at + 1), rgba.at(at + 2), rgba.at(at + 3)};
}

Image read_png(const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("not a readable PNG: " + path.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    Image result;
    result.width = static_cast<int>(image.width);
    result.height = static_cast<int>(image.height);
    result.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, result.rgba.data(), 0, nullptr)) {
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error("not a readable PNG: " + path.string() + ": " + message);
    }
    return result;
}

CommandResult run_command(const std::string& command_line)
{
    CommandResult result;
    std::FILE* pipe = popen(command_line.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command_line);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
#ifdef _WIN32
    result.status = status;
#else
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

std::string shell_quote(const fs::path& path)
{
    std::string quoted = "'";
    for (char c : vopplet::path_utf8(path)) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

PageSize pdf_page_size(const fs::path& pdf)
{
    const CommandResult info = run_command("pdfinfo " + shell_quote(pdf) + " 2>&1");
    if (info.status != 0)
        throw std::runtime_error("pdfinfo cannot read " + pdf.string() + ": " + info.output);
    const std::size_t at = info.output.find("Page size:");
    PageSize size;
    if (at == std::string::npos ||
        std::sscanf(info.output.c_str() + at, "Page size: %lf x %lf pts", &size.width, &size.height) != 2)
        throw std::runtime_error("no page size in pdfinfo's answer: " + info.output);
    return size;
}

std::string pdf_text(const fs::path& pdf)
{
    const CommandResult text = run_command("pdftotext " + shell_quote(pdf) + " - 2>&1");
    if (text.status != 0)
        throw std::runtime_error("pdftotext cannot read " + pdf.string() + ": " + text.output);
    return text.output;
}

int pdf_image_count(const fs::path& pdf)
{
    const CommandResult list = run_command("pdfimages -list " + shell_quote(pdf) + " 2>&1");
    if (list.status != 0)
        throw std::runtime_error("pdfimages cannot read " + pdf.string() + ": " + list.output);
    // Two header lines, then one line per image.
    const auto lines = std::count(list.output.begin(), list.output.end(), '\n');
    return static_cast<int>(lines) - 2;
}

std::vector<std::string> entry_names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        names.push_back(vopplet::path_utf8(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> export_lines(const fs::path& svg, const fs::path& out_base,
                                      const vopplet::FormatFlags& flags, int scale)
{
    std::vector<std::string> lines;
    vopplet::export_svg(svg, out_base, flags, [&lines](const std::string& line) { lines.push_back(line); }, scale);
    return lines;
}

#ifndef _WIN32
FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
}
#endif

}  // namespace testsupport
