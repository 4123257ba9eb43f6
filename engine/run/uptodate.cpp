// SPDX-License-Identifier: MIT
#include "uptodate.h"

#include "fsutil.h"
#include "handles.h"
#include "jpegwriter.h"
#include "processes.h"
#include "protocol.h"
#include "text.h"
#include "webpwriter.h"
#include "zipwriter.h"

#include <cairo.h>
#include <gio/gio.h>
#include <libdeflate.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Always gives eight lower-case digits, padded with zeros: 0x1a2b becomes "00001a2b". parse
// refuses a record whose checksum field is any other length.
std::string hex8(std::uint32_t value)
{
    // Eight digits and the terminating null.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

std::uint32_t crc32_of(std::string_view bytes)
{
    // 0 is the starting value of a fresh CRC-32. Writing and parsing both come through here, so
    // their sums agree for the same bytes.
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

// Reads a number that must fill the whole text: "12x" gives nothing, and so does a value too large
// for Number. Twenty characters are enough for either 64-bit extreme, 18446744073709551615 or
// -9223372036854775808.
template <typename Number>
std::optional<Number> parse_number(std::string_view text, int base = 10)
{
    // Digits only (a sign for the times before 1970): from_chars takes no spaces or '+'.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A stamp's fields in the record: size, change time and identity (three more fields, empty when
// it has none).
std::vector<std::string> stamp_fields(const FileStamp& stamp)
{
    // The empty fields keep the count at five, so that parse can tell a line's layout by its
    // number of fields alone.
    if (!stamp.identity)
        return {std::to_string(stamp.size), std::to_string(stamp.changed_ns), "", "", ""};
    // The order is status change, device, file; parse_stamp reads the fields back by position, so
    // both must change together.
    return {std::to_string(stamp.size), std::to_string(stamp.changed_ns),
            std::to_string(stamp.identity->status_changed_ns), std::to_string(stamp.identity->device),
            std::to_string(stamp.identity->file)};
}

// The stamp in fields[at...]: two fields in a record of version 1, five in one of version 2.
std::optional<FileStamp> parse_stamp(const std::vector<std::string>& fields, std::size_t at, bool with_identity)
{
    // The indexes are not checked here: the caller has already matched the line's field count
    // against its version.
    const std::optional<std::uint64_t> size = parse_number<std::uint64_t>(fields[at]);
    const std::optional<std::int64_t> changed = parse_number<std::int64_t>(fields[at + 1]);
    if (!size || !changed)
        return std::nullopt;
    FileStamp stamp{*size, *changed};
    // All three empty means a stamp without identity. If only one or two are empty the numbers
    // below fail to parse, and the stamp is refused rather than half read.
    if (!with_identity || (fields[at + 2].empty() && fields[at + 3].empty() && fields[at + 4].empty()))
        return stamp;
    const std::optional<std::int64_t> entry_changed = parse_number<std::int64_t>(fields[at + 2]);
    const std::optional<std::uint64_t> device = parse_number<std::uint64_t>(fields[at + 3]);
    const std::optional<std::uint64_t> file = parse_number<std::uint64_t>(fields[at + 4]);
    if (!entry_changed || !device || !file)
        return std::nullopt;
    // FileIdentity takes device and file first and the time last, unlike the order of the fields
    // in the record.
    stamp.identity = FileIdentity{*device, *file, *entry_changed};
    return stamp;
}

}  // namespace

std::string program_version()
{
    // This text is part of every output's settings, so a new program version makes all recorded
    // outputs out of date.
    return "svgvopplet " VOPPLET_PROGRAM_VERSION;
}

std::string renderer_versions()
{
    // Joined as the program runs: a literal "deflate 1.14" in the binary is what package checkers
    // take for a copy of zlib built in.
    return "librsvg " + std::to_string(rsvg_major_version) + "." + std::to_string(rsvg_minor_version) + "." +
           std::to_string(rsvg_micro_version) + ", cairo " + cairo_version_string() + ", libpng " +
           png_get_libpng_ver(nullptr) + ", libdeflate " + std::string(LIBDEFLATE_VERSION_STRING);
}

namespace {

// A program file itself, not a script that starts another: what an executable format starts with
// (ELF, PE, Mach-O in either byte order or as a universal binary).
bool is_native_program(const fs::path& path)
{
    // A file that cannot be opened, or is shorter than four bytes, counts as no native program;
    // its version is then asked for again each run instead of being remembered.
    const UniqueFile file(open_file(path, "rb"));
    unsigned char start[4] = {};
    if (!file || std::fread(start, 1, sizeof start, file.get()) != sizeof start)
        return false;
    // Compares only as many bytes as the magic has: two for PE's "MZ", four for the others.
    const auto starts = [&start](std::initializer_list<unsigned char> magic) {
        return std::equal(magic.begin(), magic.end(), start);
    };
    return starts({0x7f, 'E', 'L', 'F'}) || starts({'M', 'Z'}) || starts({0xfe, 0xed, 0xfa, 0xce}) ||
           starts({0xfe, 0xed, 0xfa, 0xcf}) || starts({0xce, 0xfa, 0xed, 0xfe}) || starts({0xcf, 0xfa, 0xed, 0xfe}) ||
           starts({0xca, 0xfe, 0xba, 0xbe});
}

// Inkscape's own program, or an AppImage of it; not a launcher of something else (snap's).
bool named_like_inkscape(const fs::path& path)
{
    // Only ASCII letters are lowered, whatever the locale, and the bytes of other UTF-8 characters
    // pass unchanged. The name need only begin with "inkscape", so a version or an extension may
    // follow.
    std::string name = path_utf8(path.filename());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return name.rfind("inkscape", 0) == 0;
}

}  // namespace

// Gives Inkscape's version, from the remembered program if path and stamp are both unchanged, else
// by asking the program. The result's known part is what the next record should remember; it is
// empty when the program cannot be recognised reliably by its stamp or gave no version.
InkscapeLookup look_up_inkscape(const fs::path& location, const std::optional<KnownProgram>& remembered)
{
    std::error_code error;
    // Links are resolved first, so that name, stamp and file format are those of the program
    // really started. A link called inkscape that leads to a program of another name is not
    // remembered.
    const fs::path program = fs::canonical(location, error);
    std::optional<KnownProgram> known;
    if (!error && named_like_inkscape(program)) {
        // A script's own stamp says nothing of the program it starts, which may be updated while
        // the script stays the same. Only a native program's stamp can stand for its version.
        if (const std::optional<FileStamp> stamp = regular_file_stamp(program); stamp && is_native_program(program)) {
            // The version stays empty until the program has answered below.
            known = KnownProgram{path_utf8(program), *stamp, {}};
            if (remembered && remembered->path == known->path && remembered->stamp == known->stamp &&
                !remembered->version.empty())
                return {remembered->version, remembered};
        }
    }
    // Asked through the location as given, not the resolved path. No answer becomes an empty
    // version, which output_settings takes as unknown.
    InkscapeLookup lookup{inkscape_version(location).value_or(std::string()), std::nullopt};
    // A failed answer is not remembered, so the next run asks again.
    if (known && !lookup.version.empty()) {
        known->version = lookup.version;
        lookup.known = std::move(known);
    }
    return lookup;
}

namespace {

// The encoder of its own that a format's bytes depend on, if any.
std::string encoder_version(Step step, const MakerVersions& versions)
{
    // Empty for every other step, and output_settings then names no encoder.
    switch (step) {
    case Step::Jpg: return versions.jpeg;
    case Step::Webp: return versions.webp;
    case Step::Zip: return versions.zip;
    default: return {};
    }
}

}  // namespace

// Builds the text that stands for everything an output depends on: choices, program, makers'
// versions and the drawing's stamp. made records it and up_to_date compares it whole, so any
// difference means converting again. An empty text means that a needed version is unknown: such an
// output is neither recorded nor taken as up to date.
std::string output_settings(const OutputChoices& choices, PlannedOutput output, const MakerVersions& versions,
                            const FileStamp& input)
{
    std::string text = choices.record_settings(output) + "; " + versions.program;
    // A copy depends on no renderer, encoder or Inkscape, so new versions of those leave it up to
    // date.
    if (step_spec(output.step).maker != Maker::Copy) {
        std::string made_with;
        if (made_by_inkscape(output.step, choices.formats)) {
            if (versions.inkscape.empty())
                return {};
            made_with = versions.inkscape;
        } else if (step_spec(output.step).maker == Maker::Pixels || step_spec(output.step).maker == Maker::Bundle) {
            // The renderer's pixels, or a zip of what it and the others made, through an encoder
            // that the other formats do not use: only these outputs' settings name it, so records
            // of the others stay good whatever it is.
            const std::string encoder = encoder_version(output.step, versions);
            made_with = versions.renderer + (encoder.empty() ? "" : "; " + encoder);
        } else if (!versions.inkscape_found) {
            // Absence is recorded as well: once an Inkscape is found the text differs, and the
            // output is made again with it at hand.
            made_with = versions.renderer + "; no Inkscape";
        } else {
            if (versions.inkscape.empty())
                return {};
            made_with = versions.renderer + "; " + versions.inkscape;
        }
        text += "; " + made_with;
    }
    // For a drawing of 1200 bytes this adds "; input 1200 bytes changed at " and the time in
    // nanoseconds.
    text += "; input " + std::to_string(input.size) + " bytes changed at " + std::to_string(input.changed_ns);
    // A drawing put in place of another with its size and time (rsync skips such a file) is
    // another file, or the same file's entry changed since.
    if (input.identity)
        text += ", entry changed at " + std::to_string(input.identity->status_changed_ns) + ", file " +
                std::to_string(input.identity->file) + " on " + std::to_string(input.identity->device);
    return text;
}

// The name a drawing has in the record: for /a/pics/icons/x.svg and the folder /a/pics it is
// "icons/x.svg". Being relative, it stays the same when the whole folder is moved. The paths are
// compared as text, without looking at the disk.
std::string relative_key(const fs::path& path, const fs::path& folder)
{
    fs::path relative = path.lexically_relative(folder);
    // A path that is not below the folder, or cannot be related to it, is keyed by its file name
    // alone.
    if (relative.empty() || *relative.begin() == "..")
        relative = path.filename();
    std::string key;
    for (const fs::path& part : relative) {
        // A trailing separator yields an empty part and a folder related to itself yields ".";
        // neither belongs in a key.
        if (part.empty() || part == ".")
            continue;
        if (!key.empty())
            key += '/';
        key += path_utf8(part);
    }
    return key;
}

std::string output_key(std::string_view relative_output_text)
{
    std::string key(relative_output_text);
    // Only on Windows is a backslash a separator; elsewhere it may be part of a file's name and
    // must stay.
    if (host_platform() == Platform::Windows)
        std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// ---- the record ----------------------------------------------------------------------------------

std::optional<OutputRecord> OutputRecord::parse(std::string_view text)
{
    // A record is taken whole or not at all. The last byte must be a newline, so a file cut off
    // within its last line is refused at once.
    if (text.empty() || text.size() > record_limit || text.back() != '\n' || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Finds the newline that ends the line before the trailer, starting the search in front of the
    // final newline. In "h\ne\n", of size 4, it searches back from index 2 and finds index 1: the
    // body is "h\n" and the trailer "e".
    const std::size_t before_trailer = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2);
    if (before_trailer == std::string_view::npos)
        return std::nullopt;
    const std::string_view body = text.substr(0, before_trailer + 1);
    const std::vector<std::string> trailer = protocol::split(text.substr(body.size(), text.size() - body.size() - 1));
    if (trailer.size() != 3 || trailer[0] != "end" || trailer[2].size() != 8)
        return std::nullopt;
    // The sum covers the body with its last newline, exactly the bytes text() sums; the trailer
    // itself is outside it.
    const std::optional<std::uint32_t> sum = parse_number<std::uint32_t>(trailer[2], 16);
    const std::optional<std::size_t> count = parse_number<std::size_t>(trailer[1]);
    if (!sum || !count || *sum != crc32_of(body))
        return std::nullopt;

    OutputRecord record;
    // Pairs of input and output already read: an output listed twice for one drawing makes the
    // record ambiguous, and it is refused.
    std::set<std::pair<std::string, std::string>> seen;
    // Counts the output lines without the header, as the trailer's count does.
    std::size_t lines = 0;
    bool header = true;
    bool with_identity = true;  // version 2's; version 1 had none
    for (std::size_t start = 0; start < body.size();) {
        // Always found, since the body ends with a newline.
        const std::size_t end = body.find('\n', start);
        const std::vector<std::string> fields = protocol::split(body.substr(start, end - start));
        start = end + 1;
        if (header) {
            if (fields.size() < 2 || fields[0] != record_magic ||
                (fields[1] != std::to_string(record_version) && fields[1] != "1"))
                return std::nullopt;
            with_identity = fields[1] != "1";
            // Magic, version, "inkscape", path, size, change time and Inkscape's version make
            // seven fields; version 2 appends three for the identity.
            const std::size_t inkscape_fields = with_identity ? 10 : 7;
            if (fields.size() == inkscape_fields && fields[2] == "inkscape" && !fields[3].empty() && !fields[6].empty()) {
                // Inkscape's version stands between the two parts of the stamp, so they are
                // brought together here for parse_stamp.
                std::vector<std::string> stamp{fields[4], fields[5]};
                if (with_identity)
                    stamp.insert(stamp.end(), fields.begin() + 7, fields.end());
                const std::optional<FileStamp> program = parse_stamp(stamp, 0, with_identity);
                if (!program)
                    return std::nullopt;
                record.inkscape_ = KnownProgram{fields[3], *program, fields[6]};
            } else if (fields.size() != 2) {
                // Without a remembered Inkscape the header is just magic and version.
                return std::nullopt;
            }
            header = false;
            continue;
        }
        // Input, output and settings, then the stamp: 3 + 5 fields in version 2, 3 + 2 in version
        // 1.
        if (fields.size() != (with_identity ? 8u : 5u) || fields[0].empty() || fields[1].empty() || fields[2].empty())
            return std::nullopt;
        const std::optional<FileStamp> stamp = parse_stamp(fields, 3, with_identity);
        if (!stamp || !seen.emplace(fields[0], fields[1]).second)
            return std::nullopt;
        record.entries_[fields[0]].push_back({fields[1], fields[2], *stamp});
        ++lines;
    }
    if (header || lines != *count)
        return std::nullopt;
    return record;
}

// A missing, oversized, unreadable or damaged record reads as an empty one. Nothing then counts as
// up to date, and the drawings are simply converted.
OutputRecord OutputRecord::read(const FolderHandle& root)
{
    const std::optional<FileStamp> stamp = root.stamp(path_from_utf8(std::string(record_name)));
    if (!stamp || stamp->size > record_limit)
        return {};
    const UniqueFile file(root.open_for_reading(path_from_utf8(std::string(record_name))));
    if (!file)
        return {};
    // Read to one byte past the limit at most, whatever the file grew to since it was looked at.
    std::string text;
    char buffer[64 * 1024];
    while (text.size() <= record_limit) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, got);
        // A short read is the end of the file or an error; ferror tells which after the loop.
        if (got < sizeof buffer)
            break;
    }
    if (std::ferror(file.get()))
        return {};
    std::optional<OutputRecord> record = parse(text);
    return record ? std::move(*record) : OutputRecord{};
}

// The counterpart of parse, always in the current version's layout, even when the entries came
// from a record of version 1.
std::string OutputRecord::text() const
{
    std::vector<std::string> header{std::string(record_magic), std::to_string(record_version)};
    if (inkscape_) {
        const std::vector<std::string> stamp = stamp_fields(inkscape_->stamp);
        // Only the first two stamp fields go before Inkscape's version; the identity follows it.
        // The first seven fields thus stand where version 1 has them, which parse relies on.
        header.insert(header.end(), {"inkscape", inkscape_->path, stamp[0], stamp[1], inkscape_->version});
        header.insert(header.end(), stamp.begin() + 2, stamp.end());
    }
    std::string body = protocol::join(header);
    std::size_t count = 0;
    for (const auto& [input, outputs] : entries_) {
        for (const RecordedOutput& output : outputs) {
            std::vector<std::string> fields{input, output.output, output.settings};
            const std::vector<std::string> stamp = stamp_fields(output.stamp);
            fields.insert(fields.end(), stamp.begin(), stamp.end());
            body += protocol::join(fields);
            ++count;
        }
    }
    return body + protocol::join({"end", std::to_string(count), hex8(crc32_of(body))});
}

void OutputRecord::write(const std::shared_ptr<const FolderHandle>& root) const
{
    const std::string contents = text();
    TempFile file(OutputTarget(root, path_from_utf8(std::string(record_name))));
    // A short write need not set errno, so EIO stands in to keep the error from reading as
    // success.
    if (std::fwrite(contents.data(), 1, contents.size(), file.file()) != contents.size())
        throw_errno(errno ? errno : EIO, file.target());
    // Reached only once every byte was accepted, so that a failed write does not put a partial
    // record in place.
    file.commit();
}

// The list belongs to the record: copy it before changing that input's entry. Null means nothing
// is recorded for the input.
const std::vector<RecordedOutput>* OutputRecord::find(const std::string& input) const
{
    const auto found = entries_.find(input);
    return found == entries_.end() ? nullptr : &found->second;
}

// Replaces all that was recorded for the input. An empty list removes the entry, so find gives
// null rather than an empty list.
void OutputRecord::set(std::string input, std::vector<RecordedOutput> outputs)
{
    if (outputs.empty())
        entries_.erase(input);
    else
        entries_[std::move(input)] = std::move(outputs);
}

// ---- one run's check -----------------------------------------------------------------------------

UpToDateCheck::UpToDateCheck(const fs::path& output_root, OutputChoices choices, std::optional<fs::path> inkscape)
    : chosen_folder_(output_root.parent_path()), choices_(std::move(choices)), inkscape_(std::move(inkscape))
{
    // The folder above the output root is the user's choice, reached however it is; the root
    // itself is never a link.
    const FolderHandle above(chosen_folder_.empty() ? fs::path(".") : chosen_folder_);
    // root_ stays null if the folder above cannot be opened, and may be set but invalid if the
    // root itself cannot; later uses check for both. previous_ is then left without entries, and
    // every drawing counts as out of date.
    if (above.valid())
        root_ = std::make_shared<const FolderHandle>(above, output_root.filename(), false);
    if (root_ && root_->valid())
        previous_ = OutputRecord::read(*root_);
}

std::optional<FileStamp> UpToDateCheck::input_stamp(const fs::path& svg)
{
    return regular_file_stamp(svg);
}

const FolderHandle* UpToDateCheck::format_folder(Step step) const
{
    if (!root_ || !root_->valid())
        return nullptr;
    // Opened when first needed and again while missing: a first run's workers make them.
    std::unique_ptr<const FolderHandle>& held = folders_[step];
    // A handle is replaced only while it is invalid, so a pointer returned earlier stays good for
    // as long as this object lives.
    if (!held || !held->valid())
        held = std::make_unique<const FolderHandle>(*root_, path_from_utf8(std::string(step_spec(step).folder)), false);
    return held->valid() ? held.get() : nullptr;
}

// Settled once, on first use, because it may have to ask Inkscape for its version. It also sets
// the Inkscape that the next record remembers, which write relies on.
const MakerVersions& UpToDateCheck::versions()
{
    if (versions_)
        return *versions_;
    versions_ = MakerVersions{program_version(), renderer_versions(), {}, false,
                              jpeg_encoder_version(), webp_encoder_version(), zip_writer_version()};
    const bool inkscape_chosen = may_need_inkscape(choices_.formats);
    versions_->inkscape_found = inkscape_.has_value();
    if (inkscape_chosen && inkscape_) {
        InkscapeLookup lookup = look_up_inkscape(*inkscape_, previous_.inkscape());
        versions_->inkscape = std::move(lookup.version);
        // Empty when the program cannot be remembered, which also drops an earlier one from the
        // next record.
        next_.set_inkscape(std::move(lookup.known));
    } else {
        next_.set_inkscape(previous_.inkscape());  // not asked: what was remembered still holds
    }
    return *versions_;
}

// The folder one step's outputs go to, subfolder included, or null while it is missing. A miss is
// not cached, so a folder that a worker makes later is found by the next call.
const FolderHandle* UpToDateCheck::output_dir(Step step, const fs::path& subfolder) const
{
    const FolderHandle* folder = format_folder(step);
    if (!folder || subfolder.empty())
        return folder;
    std::unique_ptr<const FolderHandle>& held = mirrored_[{step, generic_subfolder(subfolder)}];
    if (!held || !held->valid()) {
        std::unique_ptr<const FolderHandle> level;
        for (const fs::path& part : subfolder) {
            // Each part is opened from the handle of the level above it. The new handle is
            // complete before the assignment lets go of the old one it was opened from.
            level = std::make_unique<const FolderHandle>(level ? *level : *folder, part, false);
            if (!level->valid())
                return nullptr;
        }
        held = std::move(level);
    }
    return held && held->valid() ? held.get() : nullptr;
}

// True only if every planned output passes; one that fails sends the whole drawing to be
// converted. The checks run from the drawing's stamp and the record to the outputs' files, and
// versions() comes last, so Inkscape is not asked when the earlier checks already decide.
bool UpToDateCheck::up_to_date(const fs::path& svg, const fs::path& subfolder)
{
    const std::optional<FileStamp> input = input_stamp(svg);
    if (!input)
        return false;
    const std::vector<RecordedOutput>* recorded = previous_.find(relative_key(svg, chosen_folder_));
    if (!recorded)
        return false;
    for (const PlannedOutput& output : choices_.planned()) {
        const std::string_view suffix = choices_.sizes[output.size].suffix;
        // A PDF the user left for this size's AI file is what that file is to be made from.
        if (output.step == Step::Ai && has_base_pdf(svg, suffix, subfolder))
            return false;
        const std::string key = output_key(relative_output(output.step, svg, suffix, host_platform(), subfolder));
        const auto entry = std::find_if(recorded->begin(), recorded->end(),
                                        [&key](const RecordedOutput& made) { return made.output == key; });
        if (entry == recorded->end())
            return false;
        const FolderHandle* folder = output_dir(output.step, subfolder);
        if (!folder)
            return false;
        // The very file recorded, not older than the drawing. File times tick coarsely (a few
        // milliseconds on Linux), so an icon saved and converted within one tick has its outputs'
        // time: equal counts as newer.
        const std::optional<FileStamp> stamp = folder->stamp(output_name(output.step, svg, suffix));
        // With the drawing changed at 1000, an output of 1000 passes and one of 999 does not, even
        // if it is the file recorded.
        if (!stamp || *stamp != entry->stamp || stamp->changed_ns < input->changed_ns)
            return false;
        const std::string settings = output_settings(choices_, output, versions(), *input);
        if (settings.empty() || settings != entry->settings)
            return false;
    }
    return true;
}

bool UpToDateCheck::has_base_pdf(const fs::path& svg, std::string_view suffix, const fs::path& subfolder) const
{
    const FolderHandle* folder = output_dir(Step::Ai, subfolder);
    // Looks in the AI format's own folder for the drawing's stem and the size's suffix with ".pdf"
    // added.
    return folder && folder->stamp(path_from_utf8(output_stem(svg) + std::string(suffix) + ".pdf"));
}

// Carries a drawing's entries over unchanged, without looking at its files again. They are copied,
// because write still compares the new record with previous_.
void UpToDateCheck::keep(const fs::path& svg)
{
    std::string key = relative_key(svg, chosen_folder_);
    if (const std::vector<RecordedOutput>* recorded = previous_.find(key))
        next_.set(std::move(key), *recorded);
}

// Records what a conversion made, in place of anything noted for the drawing. input must be its
// stamp from before the work: if the drawing was edited meanwhile, the next run sees another stamp
// in the settings and converts it again.
void UpToDateCheck::made(const fs::path& svg, const std::optional<FileStamp>& input,
                         const std::vector<StepOutcome>& outcomes, const fs::path& subfolder)
{
    std::vector<RecordedOutput> outputs;
    for (const StepOutcome& outcome : outcomes) {
        // What is passed over here gets no entry, so the next run finds that output missing from
        // the record and converts the drawing again.
        if (!input || !outcome.ok || outcome.up_to_date || outcome.size >= choices_.sizes.size())
            continue;
        const FolderHandle* folder = output_dir(outcome.step, subfolder);
        if (!folder)
            continue;
        // An output not made per size goes under size 0, whatever size its outcome names, so its
        // key and settings come out the same each time.
        const PlannedOutput output{outcome.step, step_spec(outcome.step).sized ? outcome.size : 0};
        const std::string_view suffix = choices_.sizes[output.size].suffix;
        std::string key = output_key(relative_output(output.step, svg, suffix, host_platform(), subfolder));
        // Taken after the work, so this is the finished file's stamp, the one up_to_date will look
        // for.
        const std::optional<FileStamp> stamp = folder->stamp(output_name(output.step, svg, suffix));
        std::string settings = output_settings(choices_, output, versions(), *input);
        if (stamp && !settings.empty())
            outputs.push_back({std::move(key), std::move(settings), *stamp});
    }
    next_.set(relative_key(svg, chosen_folder_), std::move(outputs));
}

void UpToDateCheck::write()
{
    // Without a usable output root there is nowhere to write. The error names the record's path,
    // through the chosen folder if the root was never opened.
    if (!root_ || !root_->valid())
        throw FsError(std::error_code(ENOENT, std::generic_category()),
                      (root_ ? root_->path() : chosen_folder_) / path_from_utf8(std::string(record_name)));
    if (!versions_)
        next_.set_inkscape(previous_.inkscape());  // not asked: what was remembered still holds
    // A re-run that changed nothing leaves the record as it was.
    if (next_ == previous_ && root_->stamp(path_from_utf8(std::string(record_name))))
        return;
    next_.write(root_);
}

}  // namespace vopplet
