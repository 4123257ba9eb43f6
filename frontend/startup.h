// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

// The whole start-up: the application object, the renderer check and its box, the window, the
// event loop. The check is a parameter so tests can make it fail.
int run_app(int& argc, char** argv, const std::function<bool()>& renderer_check);
