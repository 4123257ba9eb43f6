// SPDX-License-Identifier: MIT
// svgvopplet-worker: parses and renders drawings for the window and the command line, in a process
// of its own, so that a drawing that crashes or exhausts the renderer costs only that file.
#include "workerloop.h"

int main(int argc, char** argv)
{
    return vopplet::run_worker(argc, argv);
}
