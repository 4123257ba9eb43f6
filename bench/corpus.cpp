// SPDX-License-Identifier: MIT
#include "corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace fs = std::filesystem;

namespace corpus {

namespace {

// Gathers SVG drawings for benchmarks into a flat folder, taken either from pinned npm packages or
// from an installed set of Inkscape examples. For an icon set, the package is looked up in a
// table, fetched into a cache folder through shell commands when it is not there yet, listed in
// sorted order, thinned to an even selection and copied. The Inkscape path skips the fetch and
// copies everything it lists. Failures of the fetch, the listing and the copying travel back as
// text in the result's problem, with no files beside it.
struct Package {
    const char* name;
    const char* version;
    const char* folder;  // inside the unpacked tarball, which npm roots at "package"
};

Package package_of(IconSet set)
{
    switch (set) {
    case IconSet::bootstrap:
        return {"bootstrap-icons", "1.13.2", "icons"};
    case IconSet::mdi:
        return {"@mdi/svg", "7.4.47", "svg"};
    case IconSet::twemoji:
        // The empty folder means the drawings lie at the package's top; npm_icons then lists the
        // unpacked folder itself.
        return {"@twemoji/svg", "15.0.0", ""};
    case IconSet::flags:
        return {"flag-icons", "7.6.0", "flags/4x3"};
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new set is added without a case.
    return {"bootstrap-icons", "1.13.2", "icons"};
}

// Makes a path one word for a POSIX shell. Inside single quotes only the quote itself is special,
// so each one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const fs::path& path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Run {
    int status = -1;  // exit status; -1 when the command could not be started or was killed
    std::string output;
};

// stdout and stderr together: when npm fails, its own words are the best explanation.
Run run(const std::string& command)
{
    Run result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Read to the end before pclose, or a command with much output could block on a full pipe
    // while this side waits for it to exit.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
#if defined(_WIN32)
    result.status = status;
#else
    // pclose gives a wait status, not an exit code: a command that exits with 3 yields 3 here, one
    // ended by a signal yields -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return result;
}

// The start of a command's output: npm and tar say first why they failed.
std::string first_lines(const std::string& text, std::size_t lines = 3)
{
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Blank lines are dropped and do not count towards the limit: "a", "", "b", "c", "d" gives
        // "a | b | c".
        if (end > start)
            kept.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string tail;
    for (std::size_t i = 0; i < std::min(lines, kept.size()); ++i)
        tail += (tail.empty() ? "" : " | ") + kept[i];
    return tail.empty() ? "(no output)" : tail;
}

std::vector<fs::path> drawings_in(const fs::path& folder, bool with_svgz)
{
    std::vector<fs::path> found;
    std::error_code error;
    // With the error argument, a folder that is missing or cannot be opened yields no entries
    // instead of an exception, so callers see an empty list and word the problem themselves.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file(error) && (ext == ".svg" || (with_svgz && ext == ".svgz")))
            found.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting makes spread pick the same drawings from the same
    // package every time.
    std::sort(found.begin(), found.end());
    return found;
}

// Evenly over the whole sorted set rather than its first names: an alphabetical slice of an icon
// set is one family of look-alike glyphs ("alarm", "alarm-fill", ...).
std::vector<fs::path> spread(const std::vector<fs::path>& all, int count)
{
    // A count of zero or less also means the whole set. Past this check count is below the size,
    // so the indices below are all different.
    if (count <= 0 || static_cast<std::size_t>(count) >= all.size())
        return all;
    std::vector<fs::path> picked;
    // Multiplying before dividing keeps the steps even: 4 out of 10 gives the indices 0, 2, 5 and
    // 7.
    for (int i = 0; i < count; ++i)
        picked.push_back(all[static_cast<std::size_t>(i) * all.size() / static_cast<std::size_t>(count)]);
    return picked;
}

Corpus copy_flat(std::string source, const std::vector<fs::path>& files, const fs::path& into)
{
    Corpus corpus{std::move(source), {}, {}};
    std::error_code error;
    // The error is not looked at here: if the folder could not be made, the first copy fails and
    // reports it.
    fs::create_directories(into, error);
    for (const fs::path& file : files) {
        const fs::path target = into / file.filename();
        if (!fs::copy_file(file, target, fs::copy_options::overwrite_existing, error)) {
            // One failed copy makes the whole corpus unavailable, since a benchmark on part of it
            // would not be comparable. Copies already made stay in the folder.
            corpus.files.clear();
            corpus.problem = "cannot copy " + file.string() + " to " + target.string() + ": " + error.message();
            return corpus;
        }
        corpus.files.push_back(target);
    }
    std::sort(corpus.files.begin(), corpus.files.end());
    return corpus;
}

// The unpacked package, fetched when the cache lacks it; empty with `problem` set on failure.
fs::path unpacked_package(const Package& package, std::string& problem)
{
    const std::string spec = std::string(package.name) + "@" + package.version;
    std::string folder_name = spec;
    std::replace(folder_name.begin(), folder_name.end(), '/', '_');
    const fs::path cache = cache_folder() / "npm";
    const fs::path unpacked = cache / folder_name;
    const fs::path complete = unpacked / ".unpacked";
    std::error_code error;
    // The marker, not the folder, decides whether the cache entry counts; a folder without it is
    // fetched again and replaced.
    if (fs::exists(complete, error))
        return unpacked;

    // Fetched and unpacked beside the cache entry, then moved in whole, so that an interrupted
    // fetch never leaves a half package that a later run would take as complete.
    fs::create_directories(cache, error);
    if (error) {
        problem = "cannot create the cache folder " + cache.string() + ": " + error.message();
        return {};
    }
    std::random_device entropy;
    // Kept under the cache so that the final rename stays within one file system; the random
    // suffix keeps separate runs out of each other's folder.
    const fs::path scratch = cache / ("fetch-" + std::to_string(entropy()));
    fs::create_directories(scratch / "unpacked", error);
    // The reason is built before this runs, so a message taken from error survives remove_all,
    // which overwrites error.
    const auto give_up = [&](std::string why) {
        problem = std::move(why);
        fs::remove_all(scratch, error);
        return fs::path();
    };

    const Run which = run("command -v npm");
    if (which.status != 0)
        return give_up("npm is not installed (Debian: apt-get install npm), so " + spec + " cannot be fetched");
    // npm pack writes the tarball to the current directory, hence the cd. Its file name is not
    // assumed: the loop below finds it by extension.
    const Run pack = run("cd " + quote(scratch) + " && npm pack --loglevel=error --fetch-retries=1 --fetch-timeout=60000 " +
                         quote(spec));
    fs::path tarball;
    for (const auto& entry : fs::directory_iterator(scratch, error))
        if (entry.path().extension() == ".tgz")
            tarball = entry.path();
    if (pack.status != 0 || tarball.empty())
        return give_up("npm pack " + spec + " failed (no network, or no such package?): " + first_lines(pack.output));
    const Run untar = run("tar -xzf " + quote(tarball) + " -C " + quote(scratch / "unpacked"));
    if (untar.status != 0 || !fs::is_directory(scratch / "unpacked" / "package"))
        return give_up("cannot unpack " + tarball.string() + ": " + first_lines(untar.output));

    // A rename onto a folder that is not empty fails, so an unmarked leftover has to go first.
    fs::remove_all(unpacked, error);
    fs::rename(scratch / "unpacked" / "package", unpacked, error);
    if (error)
        return give_up("cannot move the unpacked package to " + unpacked.string() + ": " + error.message());
    // Written only after the move. If it cannot be created, this run still gets its package and
    // the next one fetches again.
    if (std::FILE* mark = std::fopen(complete.string().c_str(), "w"))
        std::fclose(mark);
    fs::remove_all(scratch, error);
    return unpacked;
}

}  // namespace

fs::path cache_folder()
{
    // A variable that is set but empty counts as unset, or the cache would land relative to the
    // current directory.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg)
        return fs::path(xdg) / "svgvopplet-bench";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".cache" / "svgvopplet-bench";
    return fs::temp_directory_path() / "svgvopplet-bench-cache";
}

fs::path npm_package(const std::string& name, const std::string& version, std::string& problem)
{
    // Package only borrows these pointers, which is enough because both strings outlive the call.
    // The folder is left empty, as unpacked_package does not read it.
    return unpacked_package(Package{name.c_str(), version.c_str(), ""}, problem);
}

std::string npm_spec(IconSet set)
{
    const Package package = package_of(set);
    return std::string(package.name) + "@" + package.version;
}

Corpus npm_icons(IconSet set, int count, const fs::path& into)
{
    const Package package = package_of(set);
    const std::string source = std::string(package.name) + " " + package.version + " (npm)";
    Corpus failed{source, {}, {}};
    const fs::path unpacked = unpacked_package(package, failed.problem);
    if (unpacked.empty())
        return failed;
    const fs::path folder = *package.folder ? unpacked / package.folder : unpacked;
    const std::vector<fs::path> all = drawings_in(folder, false);
    if (all.empty()) {
        failed.problem = "no .svg files in " + folder.string() + " (the package's layout has changed?)";
        return failed;
    }
    const std::vector<fs::path> picked = spread(all, count);
    return copy_flat(source + ", " + std::to_string(picked.size()) + " of " + std::to_string(all.size()) + " icons",
                     picked, into);
}

fs::path inkscape_examples_folder()
{
    return "/usr/share/inkscape/examples";
}

Corpus inkscape_examples(const fs::path& into)
{
    const fs::path folder = inkscape_examples_folder();
    std::string source = "Inkscape's examples in " + folder.string();
    // Single quotes keep the shell from expanding ${Version}, which is for dpkg-query. The status
    // is checked because output also holds error text; without a version the label just omits it.
    const Run version = run("dpkg-query -W -f='${Version}' inkscape");
    if (version.status == 0 && !version.output.empty())
        source += " (inkscape " + version.output + ")";
    const std::vector<fs::path> all = drawings_in(folder, true);
    if (all.empty())
        return {source, {}, "no drawings in " + folder.string() + " (Debian: apt-get install inkscape)"};
    return copy_flat(source, all, into);
}

}  // namespace corpus
