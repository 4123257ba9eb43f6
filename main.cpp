// SPDX-License-Identifier: MIT
#include "render.h"
#include "startup.h"

int main(int argc, char** argv)
{
    // run_app's result becomes the exit status; renderer_problem is handed over, not called here.
    return run_app(argc, argv, vopplet::renderer_problem);
}
