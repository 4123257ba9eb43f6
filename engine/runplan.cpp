// SPDX-License-Identifier: MIT
// plan_run (listing.h), apart from the listing itself: it makes the output root with the exporter's
// ensure_subdir, and the listing is built and tried without the exporter where only the platform
// layer is (the Windows check).
#include "listing.h"

#include "export.h"
#include "outputtree.h"

namespace fs = std::filesystem;

namespace vopplet {

RunPlan plan_run(const fs::path& folder)
{
    RunPlan plan;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) {
        plan.refusal = RunPlan::Refusal::NotAFolder;
        return plan;
    }
    // A folder typed or chosen as "C:/art" would give paths of both separators on Windows, and
    // every path shown is made from this one.
    const fs::path native = fs::path(folder).make_preferred();
    plan.files = list_svg_files(native);
    if (plan.files.empty()) {
        plan.refusal = RunPlan::Refusal::NoSvgFiles;
        return plan;
    }
    try {
        plan.out_base = ensure_subdir(native, std::string(output_root_name));
    } catch (const std::exception& e) {
        plan.refusal = RunPlan::Refusal::NoOutputRoot;
        plan.reason = e.what();
        plan.files.clear();
    }
    return plan;
}

}  // namespace vopplet
