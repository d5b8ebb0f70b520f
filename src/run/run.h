#pragma once

/// Runs zel-select once with the process's arguments; returns the exit status.
int run(int argc, char** argv);
