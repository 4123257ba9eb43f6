// SPDX-License-Identifier: MIT
#include "drawingbytes.h"
#include "heldinput.h"
#include "filejob.h"

#include "files.h"
#include "fsutil.h"
#include "inkscape.h"
#include "outputtree.h"
#include "references.h"

#include <functional>
#include <system_error>
#include <new>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

// Keeps what the steps of one file share, so that the drawing is parsed, scanned for Inkscape and
// scanned for undrawn parts once, with each result held in an optional member. An Inkscape export
// first calls scanned_for_inkscape(), which fills held; handed() and still_scanned() depend on it
// and would otherwise fall back to the bare path with no check. In the same way undrawn() has to
// run before instead_of_renderer(), which reads undrawn_scan without filling it. Names, targets
// and resolution follow size_index, which must be set before a step starts.
const Drawing& LazyDrawing::get()
{
    // A kept failure is repeated to later steps without parsing again, as a RenderError whatever
    // type the first one had.
    if (failure_)
        throw RenderError(*failure_);
    if (!drawing_) {
        try {
            if (std::optional<std::string> refusal = renderer_refusal(svg_)) {
                failure_ = std::move(refusal);
                throw RenderError(*failure_);
            }
            drawing_.emplace(svg_);
        } catch (const std::bad_alloc&) {
            // Not kept: each step reports its own lack of memory, as an out-of-memory failure.
            throw;
        } catch (const std::exception& e) {
            // The text is kept for later calls, while the first caller gets the original exception
            // with its own type.
            failure_ = e.what();
            throw;
        }
    }
    return *drawing_;
}

FileJob::~FileJob() = default;

double FileJob::inkscape_dpi()
{
    const Size& wanted = size().size;
    // A scale of 2 gives twice base_dpi, and returns before drawing.get() can throw.
    if (wanted.kind() == Size::Kind::Scale)
        return wanted.value() * base_dpi;
    const ResolvedSize resolved = resolve_size(wanted, drawing.get().size(), false);
    // A refused size is thrown as an error, so its factor is never used for an export.
    if (!resolved.refusal.empty())
        throw RenderError(resolved.refusal);
    return resolved.factor * base_dpi;
}

bool FileJob::inkscape_to(const OutputTarget& target, Step type)
{
    // A refusal is thrown, not returned as false, so its own reason is reported in place of the
    // caller's general line for a failed export.
    if (const std::optional<std::string>& refusal = scanned_for_inkscape())
        throw std::runtime_error(*refusal);
    const double dpi = inkscape_dpi();
    const std::string_view ext = inkscape_type(type);
    const std::function<void()> check = still_scanned();
    return inkscape ? inkscape->export_file(handed(), target, ext, dpi, nullptr, check)
                    : inkscape_export(handed(), target, ext, dpi, inkscape_wait_limit, check);
}

// The drawing read once, held open, for every Inkscape step of the file, and scanned from those very
// bytes: Inkscape is handed the file they came from (HeldInput), never its name again. A drawing this
// process cannot open itself (a path past the system's length limit) is scanned and handed over by
// its path, as before: Inkscape, in the same sandbox, fares no better with it.
const std::optional<std::string>& FileJob::scanned_for_inkscape()
{
    // The outer optional says whether the scan was done, the inner one whether it found a reason
    // to refuse; testing the inner one here would scan an accepted drawing again at each step.
    if (!inkscape_refusal) {
        try {
            held = std::make_shared<HeldInput>(svg, max_drawing_bytes);
        } catch (const std::system_error&) {
            // With held empty, handed() gives the plain path and the check from still_scanned()
            // passes.
            held.reset();
        }
        // The qualified name is needed: inside the class, inkscape_refusal alone means the member.
        inkscape_refusal = held ? vopplet::inkscape_refusal(svg, held->bytes()) : vopplet::inkscape_refusal(svg);
    }
    return *inkscape_refusal;
}

std::filesystem::path FileJob::handed() const
{
    return held ? held->handed_path() : svg;
}

// Asked before Inkscape starts and before its output is used: a drawing renamed over the one
// scanned, or written to since, fails the step instead of passing unscanned.
std::function<void()> FileJob::still_scanned() const
{
    // The held file and the path are captured by value, so the check does not depend on this job
    // and keeps the held input alive while it exists.
    return [held = held, svg = svg] {
        if (held && !held->unchanged())
            throw std::runtime_error("the drawing was replaced or changed after it was checked, so Inkscape's "
                                     "export of it is not used: '" + shown_path(svg) + "'");
    };
}

// As inkscape_to: Inkscape reads the very file that was scanned, checked again before its DXF is used.
bool FileJob::inkscape_dxf(const OutputTarget& target, double millimetres_per_unit)
{
    if (const std::optional<std::string>& refusal = scanned_for_inkscape())
        throw std::runtime_error(*refusal);
    InkscapeExporter* exporter = inkscape;
    // Without a worker's exporter, one is made on first need and kept for the job;
    // instead_of_renderer() uses the same one.
    if (!exporter) {
        if (!own_inkscape)
            own_inkscape = std::make_unique<InkscapeExporter>(find_inkscape(), false);
        exporter = own_inkscape.get();
    }
    return exporter->export_dxf(handed(), target, millimetres_per_unit, still_scanned());
}

std::string FileJob::undrawn_note()
{
    const UndrawnScan& scan = undrawn();
    // The note starts with a space because done() appends it directly to the output's name.
    return scan.parts.empty() ? std::string() : " (" + undrawn_list(scan.parts) + " not drawn)";
}

void FileJob::note_for_zip(Step step, const StepOutcome& outcome)
{
    if (step == Step::Zip)
        return;
    const StepSpec& spec = step_spec(step);
    // The name and the target both follow size_index, so an outcome must be noted before the job
    // moves to another size.
    const std::string name = std::string(spec.folder) + "/" + path_utf8(output_name(step, svg, suffix(step)));
    if (outcome.ok)
        zip_members.push_back({name, target(step), !spec.packed});
    else
        zip_missing.push_back(name);
}

const UndrawnScan& FileJob::undrawn()
{
    if (!undrawn_scan) {
        // Set before the file is opened, so a file that cannot be read leaves an empty scan and is
        // not tried again.
        undrawn_scan.emplace();
        bool not_regular = false;
        UniqueFile file(open_regular_file(svg, not_regular));
        std::string read;
        char buffer[65536];
        for (std::size_t got; file && (got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
            read.append(buffer, got);
        // After a read error the bytes gathered so far are dropped, as a scan of part of a drawing
        // could miss what the rest holds.
        if (file && !std::ferror(file.get()))
            *undrawn_scan = scan_for_undrawn(read);
    }
    return *undrawn_scan;
}

bool FileJob::renderer_steps_need_inkscape()
{
    if (!choices.formats[Step::Png] && !choices.formats[Step::Pdf])
        return false;
    const UndrawnScan& scan = undrawn();
    // The Inkscape scan comes last, so the drawing is opened and held for it only when the first
    // two conditions hold. The negation is true when there is no refusal.
    return !scan.parts.empty() && scan.own_page && !scanned_for_inkscape();
}

std::string FileJob::instead_of_renderer(const OutputTarget& target, Step type, const PageExport& page)
{
    // The bracket is left open here; each return below adds its reason and closes it.
    const std::string missing = " (" + undrawn_list(undrawn_scan->parts) + " not drawn: ";
    if (const std::optional<std::string>& refusal = scanned_for_inkscape())
        return missing + "kept from Inkscape, as it " + *refusal + ")";
    if (!undrawn_scan->own_page)
        return missing + "it sets no page size of its own, which Inkscape would frame differently)";
    InkscapeExporter* exporter = inkscape;
    if (!exporter) {
        if (!own_inkscape)
            own_inkscape = std::make_unique<InkscapeExporter>(find_inkscape(), false);
        exporter = own_inkscape.get();
    }
    if (!exporter->found())
        return missing + "install Inkscape)";
    // The flag covers the whole file: a failure at one size spares the other sizes and the other
    // format the attempt.
    if (!inkscape_failed) {
        try {
            inkscape_failed =
                !exporter->export_file(handed(), target, inkscape_type(type), inkscape_dpi(), &page, still_scanned());
        } catch (const InkscapeStartError&) {
            // Inkscape not starting counts as a failed export, so the renderer's output can still
            // be made. Other exceptions leave the method and fail the step.
            inkscape_failed = true;
        }
    }
    return inkscape_failed ? missing + "Inkscape failed)" : std::string();
}

StepOutcome FileJob::inkscape_failure(Step step, std::string reason) const
{
    if (!inkscape || inkscape->last_crash().empty())
        return failed(step, std::move(reason));
    return failed_for_memory(step, std::move(reason));
}

// The view points into the run's choices, not into a temporary, so it outlives a change of
// size_index.
std::string_view FileJob::suffix(Step step) const
{
    return step_spec(step).sized ? std::string_view(size().suffix) : std::string_view();
}

OutputTarget FileJob::target(Step step) const
{
    return OutputTarget(output_folder(out_base, std::string(step_spec(step).folder), subfolder),
                        output_name(step, svg, suffix(step)));
}

StepOutcome FileJob::done(Step step, const std::string& note) const
{
    // Built from the same suffix and subfolder as target(), so the name reported is that of the
    // file written.
    return succeeded(step, relative_output(step, svg, suffix(step), host_platform(), subfolder) + note);
}

void refuse_if_input(const OutputTarget& target, const fs::path& input)
{
    std::error_code error;
    // Compares the files themselves, not their names. A target that does not exist yet gives false
    // with error set, which rightly lets a first output through; the test has to come before
    // anything is written.
    if (fs::equivalent(target.path(), input, error))
        throw std::runtime_error("refused to write over the input file itself: '" + shown_path(target.path()) + "'");
}

}  // namespace vopplet
