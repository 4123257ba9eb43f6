// SPDX-License-Identifier: MIT
// EPS files, and the PDF behind the AI output when no fresh one is at hand, come from Inkscape:
// through one long-lived `inkscape --shell` where it offers one, else one process per export.
#pragma once

#include "formats.h"  // ends_with_eof_trailer: what makes an EPS or PDF whole
#include "fsutil.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vopplet {

// Scale 1 in Inkscape's terms; a size's resolution is this times its factor, fractions and all.
inline constexpr int base_dpi = 96;

// "192", "61.44": how a resolution is written on Inkscape's command line.
std::string dpi_text(double dpi);

// How long one export may take before Inkscape is killed and the export counts as failed. Big
// drawings at 960 dpi take a while; a hung Inkscape must still not hold up the batch for good.
inline constexpr std::chrono::minutes inkscape_wait_limit{10};

// How long Inkscape may take to open its shell. Its first start on a machine builds font caches.
inline constexpr std::chrono::seconds inkscape_shell_start_limit{60};

// Inkscape could be found but not started (not "not found": that is simply a failed export).
class InkscapeStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where Inkscape writes its exports before they are copied into the output tree: a worker's private
// folder (0700, outside the output tree). Without one, a process makes its own on first need.
void set_inkscape_private_folder(std::filesystem::path folder);

// Looked up afresh on every call: the Windows install folders, then PATH.
std::optional<std::filesystem::path> find_inkscape();

// The first line of `location --version` that names Inkscape ("Inkscape 1.2.2 (b0a8486541,
// 2022-12-01)"); none when it cannot be run, fails, names no Inkscape or takes longer than limit.
std::optional<std::string> inkscape_version(const std::filesystem::path& location,
                                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// An export in the renderer's place, for a drawing it cannot fully draw (undrawn.h): the page, as the
// renderer frames it, rather than what is drawn. A PNG gets the renderer's pixel size and a
// transparent background, whatever the drawing's own page colour; a PDF must come out with the
// renderer's page size (Inkscape's page is the drawing's at 96 dpi, the dpi only sets how finely
// effects are rasterised), else the export fails.
struct PageExport {
    int width = 0;  // PNG: its pixels
    int height = 0;
    double page_width = 0;  // PDF: its page in points
    double page_height = 0;
    // PDF: how finely Inkscape rasterises its effects, as the resolution on its own page (the
    // drawing's at 96 dpi, enlarged afterwards to the size's page); 0: the size's own resolution.
    double effects_dpi = 0;
};

// DXF comes from Inkscape's R14 writer, which writes outlines (its R12 writer, the one the type "dxf"
// picks by itself, wrote no entities of ordinary drawings), after text and strokes are made
// outlines too, so that a cutter follows what the drawing shows.
inline constexpr std::string_view dxf_extension_id = "org.ekips.output.dxf_outlines";
inline constexpr std::string_view outline_actions = "select-all:all;object-stroke-to-path;object-to-path";

// location, src, "--export-filename=dst", "--export-type=ext", "--export-area-drawing", and only
// when dpi (a page PDF's effects_dpi, when it has one) is not 96, "--export-dpi" and the number. With page: "--export-area-page" instead, and
// for PNG "--export-width=", "--export-height=" and "--export-background-opacity=0" in place of the dpi.
// For DXF: location, src, "--export-filename=dst", "--export-extension=" dxf_extension_id and
// "--actions=" outline_actions (Inkscape runs the actions before the export).
std::vector<std::string> inkscape_arguments(const std::filesystem::path& location, const std::filesystem::path& src,
                                            const std::filesystem::path& dst, std::string_view ext, double dpi,
                                            const PageExport* page = nullptr);

// Runs Inkscape on src and moves its output onto dst. True only when Inkscape exited with 0 within
// wait_limit and wrote a whole file (the format's whole-file check, formats.h); otherwise dst is left as it was. False when Inkscape is
// not found; InkscapeStartError when it is there but cannot be started, FsError when dst's folder
// cannot take the output.
// check_input, when given, is called before Inkscape starts and before its output is put in place,
// and throws when the input is no longer what was checked.
bool inkscape_export(const std::filesystem::path& src, const OutputTarget& dst, std::string_view ext,
                     double dpi = base_dpi, std::chrono::milliseconds wait_limit = inkscape_wait_limit,
                     const std::function<void()>& check_input = {});

// "--shell", and for the DXF writer's shell "--export-extension=" dxf_extension_id too.
std::vector<std::string> shell_arguments(const std::filesystem::path& location, bool for_dxf);

// Whether `location --shell` opens Inkscape's interactive shell (its prompt) within limit. An
// older Inkscape, a wrapper script or a stand-in that does not is run once per export instead.
bool offers_shell(const std::filesystem::path& location, std::chrono::milliseconds limit = inkscape_shell_start_limit);

// The shell's command for one export: the same source, type, area and resolution rule as
// inkscape_arguments. None when a path cannot travel in a shell command (a ';' or a control
// character, or not UTF-8): such a file is exported by a process of its own. The shell keeps
// export settings from one command to the next, so a page export puts the page area and pixel size
// back to unset after its export, for the exports of what is drawn that follow it. A DXF's command
// runs outline_actions first and is sent to a shell started with the DXF writer (shell_arguments):
// Inkscape 1.2's shell has no action that picks an output extension, and a shell started with one
// refuses every other type. The drawing is closed unsaved.
std::optional<std::string> shell_command(const std::filesystem::path& src, const std::filesystem::path& dst,
                                         std::string_view ext, double dpi, const PageExport* page = nullptr);

// Every Inkscape export of one worker, with Inkscape located once. Through the shell, one Inkscape
// serves export after export; it is started on first need (or by warm_up), and again after one that
// hung (killed once the wait limit passes) or died. When the first shell shows no prompt within
// shell_start_limit, every export from then on runs one process with inkscape_arguments, as do an
// export whose paths the shell cannot take and every export when use_shell is off.
class InkscapeExporter {
public:
    InkscapeExporter(std::optional<std::filesystem::path> location, bool use_shell,
                     std::chrono::milliseconds wait_limit = inkscape_wait_limit,
                     std::chrono::milliseconds shell_start_limit = inkscape_shell_start_limit);
    ~InkscapeExporter();
    InkscapeExporter(const InkscapeExporter&) = delete;
    InkscapeExporter& operator=(const InkscapeExporter&) = delete;

    // As inkscape_export, without looking Inkscape up again; with page, a page export (PageExport).
    bool export_file(const std::filesystem::path& src, const OutputTarget& dst, std::string_view ext,
                     double dpi, const PageExport* page = nullptr, const std::function<void()>& check_input = {});
    // A DXF in millimetres (dxfunits.h): Inkscape writes it in the unit of the drawing's width,
    // millimetres_per_unit of which make a millimetre. True only for a whole DXF. The DXF writer
    // has a shell of its own, started on first need. check_input as for export_file.
    bool export_dxf(const std::filesystem::path& src, const OutputTarget& dst, double millimetres_per_unit,
                    const std::function<void()>& check_input = {});

    // Whether an Inkscape was found to run.
    bool found() const { return location_.has_value(); }

    // Starts the shell now, so that Inkscape's start-up overlaps the work before the first export.
    void warm_up();
    // Whether an export here would start no Inkscape shell: one is started (or running), or every
    // export runs a process of its own, or there is no Inkscape.
    bool started() const { return shell_ != nullptr || !use_shell_ || !location_; }

    // How Inkscape ended when the last export failed because it crashed ("signal SIGTRAP"), as it
    // does when it runs out of memory under the worker's limit; empty otherwise.
    const std::string& last_crash() const { return last_crash_; }

    // Called once, when the first export meant for a shell finds it ready (or finds there is none
    // and runs a process of its own): from then on this exporter's Inkscape exports, no longer
    // starts.
    void on_shell_ready(std::function<void()> notice) { shell_ready_notice_ = std::move(notice); }

private:
    std::optional<std::filesystem::path> location_;
    bool use_shell_;
    std::chrono::milliseconds wait_limit_;
    std::chrono::milliseconds shell_start_limit_;
    std::unique_ptr<class InkscapeShell> shell_;
    std::unique_ptr<class InkscapeShell> dxf_shell_;
    bool dxf_use_shell_;
    std::string last_crash_;
    std::function<void()> shell_ready_notice_;
};

}  // namespace vopplet
