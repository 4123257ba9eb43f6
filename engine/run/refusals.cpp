// SPDX-License-Identifier: MIT
#include "refusals.h"

namespace vopplet {

RefusalText refusal_text(const RunPlan& plan, FrontEnd front_end)
{
    const std::string wrong_folder = "Folder salah";
    switch (plan.refusal) {
    case RunPlan::Refusal::NotAFolder:
        return {wrong_folder, "Pilih folder yang valid!"};
    case RunPlan::Refusal::NoSvgFiles:
        // The false clears warning; the other refusals leave it out and keep the default of true.
        return {"Tidak ada SVG", "Folder tidak berisi file .svg", false};
    case RunPlan::Refusal::NoOutputRoot: {
        std::string message = plan.reason;
        // Advice to choose an output folder is added only when the user had not chosen one;
        // otherwise plan.reason stands alone.
        if (!plan.output_folder_chosen)
            message += front_end == FrontEnd::Window
                           ? "\n\nTo convert this folder, choose an output folder under More options."
                           : "\nTo convert this folder, choose an output folder with --output DIR.";
        return {wrong_folder, message};
    }
    case RunPlan::Refusal::OutputHoldsInput:
        return {wrong_folder, "The output folder holds the SVG folder, so the outputs would be written among the "
                              "drawings. Choose another output folder."};
    case RunPlan::Refusal::None:
        break;
    }
    // For Refusal::None the title and message are empty but warning is still true, so a caller
    // must test the message.
    return {};
}

}  // namespace vopplet
