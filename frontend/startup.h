// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

// The whole start-up: the application object, the renderer check and its box, the window, the
// event loop. The check is a parameter so tests can make it fail: it returns what the box tells
// the user to do (vopplet::renderer_problem()), empty when the renderer works.
int run_app(int& argc, char** argv, const std::function<std::string()>& renderer_problem);
