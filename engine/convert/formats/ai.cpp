// SPDX-License-Identifier: MIT
// The AI file: a PDF under another name.
#include "filejob.h"

#include "files.h"
#include "fsutil.h"
#include "outputtree.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vopplet {

namespace {

// Whether a file is a whole PDF: its header at the start and the %%EOF trailer at the end. A text
// file or a PDF cut short by a full disk is not one, whatever its name says.
bool is_whole_pdf(std::FILE* file)
{
    char header[5] = {};
    return std::fread(header, 1, sizeof header, file) == sizeof header && std::memcmp(header, "%PDF-", 5) == 0 &&
           ends_with_eof_trailer(file);
}

// A base PDF the user left in the AI folder under the output's stem is taken as it is, as long as it
// is a whole PDF inside the chosen folder.
void check_base_pdf(const fs::path& base_pdf, const fs::path& input_folder)
{
    if (const std::optional<std::string> refusal = not_a_regular_file(base_pdf))
        throw std::runtime_error(*refusal);
    if (const std::optional<std::string> refusal = link_leading_outside(base_pdf, input_folder))
        throw std::runtime_error(*refusal);
    bool not_regular = false;
    UniqueFile file(open_regular_file(base_pdf, not_regular));
    if (not_regular)
        throw std::runtime_error("not a regular file, so it is not read: '" + shown_path(base_pdf) + "'");
    if (!file)
        throw_errno(errno, base_pdf);
    if (!is_whole_pdf(file.get()))
        throw std::runtime_error("'" + shown_path(base_pdf) +
                                 "' is not a whole PDF (no %PDF- header or no %%EOF trailer), so it is not used");
}

}  // namespace

// A PDF the user put in the folder under the output's stem when there is one, else this call's own
// PDF, else Inkscape's. The program's own PDF never lies there under that name, even for a moment:
// Inkscape writes it under a temporary name that becomes the AI file, so a base PDF found there is
// always the user's.
StepOutcome make_ai(FileJob& job)
{
    const OutputTarget target = job.target(Step::Ai);
    refuse_if_input(target, job.svg);
    const OutputTarget base_pdf =
        target.sibling(path_from_utf8(output_stem(job.svg) + job.size().suffix + std::string(step_spec(Step::Pdf).extension)));
    refuse_if_input(base_pdf, job.svg);

    std::error_code error;
    if (fs::exists(fs::symlink_status(base_pdf.path(), error))) {
        check_base_pdf(base_pdf.path(), job.chosen);
        copy_file_with_mode(base_pdf.path(), target);
        remove_existing_file(base_pdf.path());
    } else if (const std::optional<fs::path>& fresh = job.fresh_pdf[job.size_index]; fresh && fs::exists(*fresh, error)) {
        copy_file_with_mode(*fresh, target);
    } else if (!job.inkscape_to(target, Step::Pdf)) {
        return job.inkscape_failure(Step::Ai, "gagal membuat PDF dasar");
    }
    return job.done(Step::Ai);
}

}  // namespace vopplet
