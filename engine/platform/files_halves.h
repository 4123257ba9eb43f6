// SPDX-License-Identifier: MIT
// What the two systems' halves of files.h share with files.cpp.
#pragma once

#include <chrono>

namespace vopplet {

// Waits before the next try of an operation on a file another program holds open: as
// set_busy_pause says, else by sleeping.
void pause_while_busy(std::chrono::milliseconds wait);

}  // namespace vopplet
