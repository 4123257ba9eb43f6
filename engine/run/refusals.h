// SPDX-License-Identifier: MIT
// Why a folder cannot be converted, in the words the window's box and the command line both use.
#pragma once

#include "listing.h"

#include <string>

namespace vopplet {

// Who tells the user: the advice names the window's field or the command line's option.
enum class FrontEnd { Window, CommandLine };

struct RefusalText {
    std::string title;    // the box's title; the command line leaves it out
    std::string message;  // one or more sentences
    bool warning = true;  // else only information: a folder without drawings is no fault
};

// The plan's refusal told to the user; a plan without one gives an empty message. When the
// output root could not be made in the chosen folder itself (read-only media, a share), the
// message says where to choose an output folder.
RefusalText refusal_text(const RunPlan& plan, FrontEnd front_end);

}  // namespace vopplet
