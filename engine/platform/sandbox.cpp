// SPDX-License-Identifier: MIT
#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef __linux__
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vopplet {

namespace {

bool sandbox_switched_off()
{
    const char* value = std::getenv(no_sandbox_variable);
    return value && *value && std::string_view(value) != "0";
}

}  // namespace

std::optional<std::string> sandbox_notice(Platform platform)
{
    const SandboxSupport support = sandbox_support(platform);
    if (support.available())
        return std::nullopt;
    return "sandbox not available (" + support.missing +
           "): drawings are kept inside their folder by the program's own checks only";
}

#ifdef __linux__

namespace {

// The kernel's header on the build machine may be older than the kernel the program runs on: what
// later ABIs added is spelled here, as the kernel defines it.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

// struct landlock_ruleset_attr as of ABI 6; an older kernel is given only the fields it knows.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t fs_read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr std::uint64_t fs_write = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                   LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_DIR |
                                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                                   LANDLOCK_ACCESS_FS_REFER;
// Rights a rule on a file (not a folder) may carry.
constexpr std::uint64_t fs_file_rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                         LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                         LANDLOCK_ACCESS_FS_IOCTL_DEV;

// Everything ABI `abi` can refuse on the file system. Whatever is handled and not granted by a
// rule is refused: making links, FIFOs, sockets and devices anywhere, and from ABI 5 on, device
// controls (but through the descriptors the worker already holds, such as its pipes).
std::uint64_t handled_fs(int abi)
{
    std::uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: execute .. make links
    if (abi >= 2)
        handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3)
        handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5)
        handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    return handled;
}

long landlock_abi()
{
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
}

class RulesetBuilder {
public:
    RulesetBuilder(int fd, std::uint64_t handled) : fd_(fd), handled_(handled) {}

    // Allows access below (or on) the folder or file that fd holds; what the ABI does not know is
    // dropped, and a file gets only the rights a file can have.
    bool allow(int fd, std::uint64_t access)
    {
        struct stat status {};
        if (fstat(fd, &status) != 0)
            return false;
        if (!S_ISDIR(status.st_mode))
            access &= fs_file_rights;
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access & handled_;
        rule.parent_fd = fd;
        if (rule.allowed_access == 0)
            return true;
        return syscall(SYS_landlock_add_rule, fd_, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    }

    // As allow, for a path this process opens itself; one that is not there is no rule.
    bool allow(const fs::path& path, std::uint64_t access)
    {
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP;
        const bool added = allow(fd, access);
        close(fd);
        return added;
    }

private:
    int fd_;
    std::uint64_t handled_;
};

// The files of the system a worker and Inkscape read, whatever the drawing: shared libraries,
// fonts and their configuration and caches, Inkscape's own data (in /usr/share), GLib's modules,
// the locale, time zones and MIME types. None of it is the user's own.
const std::vector<fs::path>& system_read_folders()
{
    static const std::vector<fs::path> folders{
        "/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin",
        // Configuration the libraries read: fonts.conf, ld.so.cache, locale settings, the MIME
        // database's aliases. Nothing there is written.
        "/etc",
        // The system's font caches; without them every start of Inkscape would scan every font.
        "/var/cache/fontconfig",
        // Software installed outside the package manager (Inkscape itself, its fonts).
        "/opt", "/usr/local",
        // Nix and Guix keep libraries, fonts and programs here.
        "/nix/store", "/gnu/store",
    };
    return folders;
}

// Where programs that the worker may start lie: Inkscape from the package, and Python and the
// other helpers Inkscape itself starts.
const std::vector<fs::path>& system_program_folders()
{
    static const std::vector<fs::path> folders{"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt", "/nix/store",
                                               "/gnu/store"};
    return folders;
}

// The user's own fonts and their settings, read by fontconfig in the worker and in Inkscape so that
// a drawing's text is set in the same fonts as anywhere else on the desktop. Fonts, not documents.
std::vector<fs::path> user_font_folders()
{
    std::vector<fs::path> folders;
    const char* home = std::getenv("HOME");
    const auto from = [](const char* variable, const char* fallback, const char* home) -> std::optional<fs::path> {
        if (const char* value = std::getenv(variable); value && *value == '/')
            return fs::path(value);
        if (home && *home == '/')
            return fs::path(home) / fallback;
        return std::nullopt;
    };
    if (const auto data = from("XDG_DATA_HOME", ".local/share", home))
        folders.push_back(*data / "fonts");
    if (const auto config = from("XDG_CONFIG_HOME", ".config", home))
        folders.push_back(*config / "fontconfig");
    if (const auto cache = from("XDG_CACHE_HOME", ".cache", home))
        folders.push_back(*cache / "fontconfig");
    if (home && *home == '/') {
        folders.push_back(fs::path(home) / ".fonts");
        folders.push_back(fs::path(home) / ".fonts.conf");
    }
    return folders;
}

std::string errno_text(const char* what, int number)
{
    return std::string(what) + ": " + std::strerror(number);
}

}  // namespace

SandboxSupport sandbox_support(Platform platform)
{
    SandboxSupport support;
    if (platform != Platform::Linux) {
        support.missing = "this system has no Landlock";
        return support;
    }
    if (sandbox_switched_off()) {
        support.missing = std::string(no_sandbox_variable) + " is set";
        return support;
    }
    const long abi = landlock_abi();
    if (abi > 0) {
        support.abi = static_cast<int>(abi);
        return support;
    }
    // ENOSYS: a kernel before 5.13; EOPNOTSUPP: built with Landlock but not enabled at boot.
    support.missing = errno == EOPNOTSUPP ? "Landlock is not enabled in this kernel"
                                          : "this kernel has no Landlock";
    return support;
}

HeldFolders::HeldFolders(const std::vector<fs::path>& read, const fs::path& write)
{
    for (const fs::path& folder : read)
        if (const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); fd >= 0)
            read_.push_back(fd);
    write_ = open(write.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

HeldFolders::~HeldFolders()
{
    for (int fd : read_)
        close(fd);
    if (write_ >= 0)
        close(write_);
}

SandboxOutcome enter_sandbox(const SandboxRules& rules, Platform platform)
{
    SandboxOutcome outcome;
    if (platform != Platform::Linux)
        return outcome;
    // Nothing started from here on gains privileges by running a set-user-ID program; Landlock
    // requires it of a process without privileges, and it holds without Landlock too.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        outcome.state = SandboxOutcome::State::Failed;
        outcome.reason = errno_text("no_new_privs", errno);
        return outcome;
    }
    const SandboxSupport support = sandbox_support(platform);
    if (!support.available())
        return outcome;
    outcome.abi = support.abi;

    RulesetAttr attr;
    attr.handled_access_fs = handled_fs(support.abi);
    std::size_t attr_size = sizeof attr.handled_access_fs;
    if (support.abi >= 4) {
        // No TCP connection and no listening port: nothing a drawing names is fetched from the
        // network, and nothing read can be sent anywhere. Unix sockets (D-Bus) are left alone by this.
        attr.handled_access_net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        attr_size = sizeof attr.handled_access_fs + sizeof attr.handled_access_net;
    }
    if (support.abi >= 6) {
        // No signal to a process outside the sandbox, and no abstract Unix socket outside it (the
        // session's D-Bus and X server are reached through these): a worker or Inkscape taken over
        // by a drawing can neither disturb the user's other programs nor ask them to read for it.
        attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        attr_size = sizeof attr;
    }
    const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, attr_size, 0));
    if (ruleset < 0) {
        outcome.state = SandboxOutcome::State::Failed;
        outcome.reason = errno_text("landlock_create_ruleset", errno);
        return outcome;
    }
    RulesetBuilder builder(ruleset, attr.handled_access_fs);
    bool added = true;
    // The drawings and the images they name, in the folder the user chose; held since the run
    // began, so a link put in its place later leads nowhere new.
    for (int fd : rules.read_folders)
        added = builder.allow(fd, fs_read) && added;
    // The outputs: made under temporary names, renamed into place, stale ones removed; no links,
    // FIFOs or devices are made (the rights to make them are never granted).
    for (int fd : rules.write_folders)
        added = builder.allow(fd, fs_read | fs_write) && added;
    // The worker's own temporary folder, where Inkscape keeps its profile and writes its exports
    // before the worker copies them into the output root.
    if (!rules.private_folder.empty())
        added = builder.allow(rules.private_folder, fs_read | fs_write) && added;
    // Only for runs that make EPS: cairo writes a PostScript file's pages to a file of tmpfile(),
    // which the C library makes in /tmp whatever TMPDIR says. Landlock cannot allow that one file
    // without the rest of /tmp's files (never its listing, and no folder, link or device).
    if (rules.system_temp_files)
        added = builder.allow(fs::path("/tmp"), LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                                    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                                    LANDLOCK_ACCESS_FS_REMOVE_FILE) &&
                added;
    for (const fs::path& folder : system_read_folders())
        added = builder.allow(folder, fs_read) && added;
    // Starting Inkscape (and what Inkscape starts) needs the right to run programs there.
    for (const fs::path& folder : system_program_folders())
        added = builder.allow(folder, LANDLOCK_ACCESS_FS_EXECUTE) && added;
    for (const fs::path& folder : rules.program_folders)
        added = builder.allow(folder, fs_read | LANDLOCK_ACCESS_FS_EXECUTE) && added;
    for (const fs::path& folder : user_font_folders())
        added = builder.allow(folder, fs_read) && added;
    // Where GLib sends what a child would print that nobody reads.
    added = builder.allow(fs::path("/dev/null"), LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE) && added;
    // Randomness for GLib's hash tables and the temporary names.
    added = builder.allow(fs::path("/dev/urandom"), LANDLOCK_ACCESS_FS_READ_FILE) && added;
    added = builder.allow(fs::path("/dev/random"), LANDLOCK_ACCESS_FS_READ_FILE) && added;
    // What the worker reads of itself (its memory map and limits). Only its own: the rest of /proc
    // tells of the user's other programs, their command lines and environments.
    added = builder.allow(fs::path("/proc/self"), fs_read) && added;
#if defined(__SANITIZE_ADDRESS__)
    // An AddressSanitizer build's children (the test's stand-in Inkscape) read their own memory map
    // at start-up, and /proc/self above names the worker's entry only: such a build reads /proc.
    added = builder.allow(fs::path("/proc"), fs_read) && added;
#endif
    // The number of processors, as GLib and the libraries read it.
    added = builder.allow(fs::path("/sys/devices/system/cpu"), fs_read) && added;
    if (!added) {
        outcome.state = SandboxOutcome::State::Failed;
        outcome.reason = errno_text("landlock_add_rule", errno);
        close(ruleset);
        return outcome;
    }
    const long restricted = syscall(SYS_landlock_restrict_self, ruleset, 0);
    const int error = errno;
    close(ruleset);
    if (restricted != 0) {
        outcome.state = SandboxOutcome::State::Failed;
        outcome.reason = errno_text("landlock_restrict_self", error);
        return outcome;
    }
    outcome.state = SandboxOutcome::State::Enforced;
    return outcome;
}

#else  // no Landlock on this system

SandboxSupport sandbox_support(Platform platform)
{
    (void)platform;
    SandboxSupport support;
    support.missing = sandbox_switched_off() ? std::string(no_sandbox_variable) + " is set"
                                             : "this system has no Landlock";
    return support;
}

HeldFolders::HeldFolders(const std::vector<fs::path>& read, const fs::path& write)
{
    (void)read;
    (void)write;
}

HeldFolders::~HeldFolders() = default;

SandboxOutcome enter_sandbox(const SandboxRules& rules, Platform platform)
{
    (void)rules;
    (void)platform;
    return {};
}

#endif

}  // namespace vopplet
