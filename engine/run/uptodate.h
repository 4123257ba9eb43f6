// SPDX-License-Identifier: MIT
// Skipping drawings whose outputs are up to date: a drawing is not converted again when every
// output it is to have exists, is not older than the drawing, is the very file a run made, and was
// made from this drawing as it is now with the same settings.
//
// What each output was made with is kept in a record beside the format folders
// (converted/.svgvopplet-record), not in the outputs' own metadata: the SVG copy must stay the
// drawing's exact bytes and has no room for any; EPS and AI are Inkscape's files, which would have
// to be rewritten; outputs stay byte for byte what a run without skipping writes; and a re-run
// reads one file and looks at each output's entry instead of opening and parsing every output.
//
// The record, version 2: lines of fields separated by tabs, each field escaped as the worker
// protocol escapes them (backslash, tab, CR, LF), so that any name is one field:
//   svgvopplet-record  2  [inkscape  <program>  <its size>  <its change time in ns>  <its version>
//                          <its identity>]
//   <input key>  <output key>  <settings>  <output's size>  <output's change time in ns>  <its identity>
//   ...  (one line per output, sorted by input key, then in the order the outputs were made)
//   end  <number of output lines>  <CRC-32 of every byte before this line, 8 hex digits>
// An identity is three fields, the file's entry change time in ns, its device and its file number
// (FileIdentity), or three empty fields. It is what makes an output the very file a run made: a
// file of the same size and time put in its place by tar, cp -a or rsync, or by hand, has another.
// The input key is the drawing's path relative to the chosen folder, the output key the output's
// below the output root ("PNG Format/logo.png"), both with '/' between their parts on every
// system. The record is hostile input like every file in the folder: one that is not a regular
// file, is larger than record_limit, has another version, any line out of form, or a sum that does
// not match counts as no record at all, and every drawing is converted.
//
// A record of version 1, as earlier versions of the program wrote it (the same without the
// identities), is read too, for the Inkscape it remembers and the outputs it names; but as nothing
// in it tells its outputs from planted files, none of them is up to date, and each drawing is
// converted once more and recorded anew.
//
// Inkscape's version is asked once per run, and a start of Inkscape (0.3 s) is most of what a
// re-run of a thousand unchanged icons would cost; so the record also keeps which program file
// said which version, and a run takes the version from there while that file is unchanged (see
// look_up_inkscape).
#pragma once

#include "files.h"
#include "inkscape.h"  // inkscape_version
#include "choices.h"
#include "outcome.h"
#include "outputtree.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

inline constexpr std::string_view record_name = ".svgvopplet-record";
inline constexpr std::string_view record_magic = "svgvopplet-record";
inline constexpr int record_version = 2;
// Far above what a folder of a hundred thousand drawings needs (about 200 bytes an output), far
// below what would strain the memory a run has.
inline constexpr std::size_t record_limit = std::size_t{256} << 20;

// What made the outputs, each as a text; an empty inkscape is an Inkscape whose version could not
// be told, and nothing it made counts as up to date.
struct MakerVersions {
    std::string program;   // this program's version
    std::string renderer;  // librsvg, cairo, libpng and libdeflate, as loaded
    std::string inkscape;
    bool inkscape_found = false;  // the run's workers have an Inkscape
    // The encoders of the formats that have one beside the renderer, each named only in the
    // settings of the outputs it writes.
    std::string jpeg = {};  // libjpeg-turbo: JPEG
    std::string webp = {};  // libwebp: WebP
    std::string zip = {};   // libzip and zlib: the zips
};

// This program's and the loaded libraries' versions.
std::string program_version();
std::string renderer_versions();

// A program as the record remembers it: its file (links resolved), that file's stamp, and the
// version it told.
struct KnownProgram {
    std::string path;
    FileStamp stamp;
    std::string version;
    bool operator==(const KnownProgram&) const = default;
};

// Inkscape's version for a run: the remembered one when location leads to the very file that told
// it (the same path once links are resolved, its size and change time unchanged) and that file is
// a native program named like Inkscape's, not a script or a launcher such as snap's, behind which
// another Inkscape may have been put; else what inkscape_version says. `known` is what to remember
// next time, when the file may be trusted so; version is empty when it cannot be told.
struct InkscapeLookup {
    std::string version;
    std::optional<KnownProgram> known;
};
InkscapeLookup look_up_inkscape(const std::filesystem::path& location, const std::optional<KnownProgram>& remembered);

// Everything an output's bytes depend on, as one text: the choices' part of it
// (OutputChoices::record_settings), what made it, and the input's stamp as seen just before its conversion. The renderer's
// outputs name the Inkscape too (or that there is none): it draws those of the drawings the
// renderer cannot fully draw, and a drawing drawn without it is converted again once it is there. Empty when it cannot
// be told (Inkscape's version unknown for an output Inkscape makes).
std::string output_settings(const OutputChoices& choices, PlannedOutput output, const MakerVersions& versions,
                            const FileStamp& input);

// "a/b.svg": path relative to folder, '/' between its parts on every system.
std::string relative_key(const std::filesystem::path& path, const std::filesystem::path& folder);
// An output's key from its path below the output root as a success line names it.
std::string output_key(std::string_view relative_output_text);

struct RecordedOutput {
    std::string output;    // its key
    std::string settings;  // output_settings when it was made
    FileStamp stamp;       // the output's own, once it was made
    bool operator==(const RecordedOutput&) const = default;
};

class OutputRecord {
public:
    // The record's text parsed; none at any damage (see above).
    static std::optional<OutputRecord> parse(std::string_view text);
    // root/record_name, read through the held folder without following a link; empty when it is
    // missing, not a regular file, too large or damaged.
    static OutputRecord read(const FolderHandle& root);

    std::string text() const;
    // Written whole or not at all: under a temporary name in root, then renamed onto record_name.
    // FsError when it cannot be.
    void write(const std::shared_ptr<const FolderHandle>& root) const;

    // The outputs recorded for an input; null when there are none.
    const std::vector<RecordedOutput>* find(const std::string& input) const;
    void set(std::string input, std::vector<RecordedOutput> outputs);
    const std::optional<KnownProgram>& inkscape() const { return inkscape_; }
    void set_inkscape(std::optional<KnownProgram> inkscape) { inkscape_ = std::move(inkscape); }
    std::size_t inputs() const { return entries_.size(); }
    bool operator==(const OutputRecord&) const = default;

private:
    std::map<std::string, std::vector<RecordedOutput>> entries_;
    std::optional<KnownProgram> inkscape_;
};

// One run's view of its output tree and record: whether a drawing's outputs are up to date, and
// the record the run leaves. The output root and its format folders are held open without
// following links, so that a link put in their place leads nowhere; a folder that is a link counts
// as holding no output.
class UpToDateCheck {
public:
    // inkscape: the Inkscape the run's workers use, if any. The versions are looked up when first
    // needed, Inkscape's only when an output it makes is chosen (see look_up_inkscape).
    // choices: the run's; each output it plans, at its size, named with its suffix.
    UpToDateCheck(const std::filesystem::path& output_root, OutputChoices choices,
                  std::optional<std::filesystem::path> inkscape);

    // The drawing's stamp now, for the record; none when it is no regular file (a link is always
    // converted, and recorded never).
    static std::optional<FileStamp> input_stamp(const std::filesystem::path& svg);

    // Whether every output the choices plan for svg (an absolute path in the chosen folder) is up to date.
    // A PDF of the user's left in the AI folder under the drawing's stem is to become its AI file:
    // then the AI output is not up to date. (One made from such a PDF is recorded like any other,
    // so that a re-run keeps it.) subfolder: the drawing's below the chosen folder, when the run
    // mirrors subfolders (its outputs are that far below each format folder).
    bool up_to_date(const std::filesystem::path& svg, const std::filesystem::path& subfolder = {});

    // What the run's record is to say of a drawing: its outputs as recorded before (it was not
    // converted), or those of outcomes that were written, each at the size it carries (input: its
    // stamp just before its conversion; none records nothing). An output whose stamp cannot be taken is left out.
    void keep(const std::filesystem::path& svg);
    void made(const std::filesystem::path& svg, const std::optional<FileStamp>& input,
              const std::vector<StepOutcome>& outcomes, const std::filesystem::path& subfolder = {});

    // The run's record, written whole unless it says what the record there says; FsError when it
    // cannot be.
    void write();

    const OutputRecord& previous() const { return previous_; }

private:
    bool has_base_pdf(const std::filesystem::path& svg, std::string_view suffix,
                      const std::filesystem::path& subfolder) const;
    const FolderHandle* format_folder(Step step) const;
    // The format folder's mirror of subfolder, entered a level at a time without following links;
    // nullptr when a level is missing or is not a real folder.
    const FolderHandle* output_dir(Step step, const std::filesystem::path& subfolder) const;
    const MakerVersions& versions();

    std::filesystem::path chosen_folder_;
    std::shared_ptr<const FolderHandle> root_;
    mutable std::map<Step, std::unique_ptr<const FolderHandle>> folders_;
    mutable std::map<std::pair<Step, std::string>, std::unique_ptr<const FolderHandle>> mirrored_;
    OutputChoices choices_;
    std::optional<std::filesystem::path> inkscape_;
    std::optional<MakerVersions> versions_;
    OutputRecord previous_;
    OutputRecord next_;
};

}  // namespace vopplet
