// The command line: what the arguments ask for, and the usage and help texts. The parser is
// command_line.cpp; the texts are argparse_texts.cpp.
#pragma once

#include "core/option_lists.h"
#include "errors.h"

#include <string>
#include <vector>

struct command_line {
    bool help = false;
    bool version = false;
    bool list = false;
    bool gui = false;
    bool enable_others = false;
    bool disable_others = false;
    bool quit_steam = false;
    bool start_steam = false;
    bool restart_steam = false;
    bool no_auto_steam = false;
    option_lists enable;
    option_lists disable;
    option_lists high_priority;
    option_lists low_priority;
    option_lists locate_source;
};

/// Parses the arguments (without the program name). With `help` or `version` set, parsing
/// stopped at -h/--help or --version and the other members hold only what came before it.
/// Throws usage_error.
command_line parse_command_line(const std::vector<std::string>& arguments);
/// The usage lines, each ended by a line feed.
std::string usage_text();
/// The whole help text printed by -h.
std::string help_text();
/// What --version prints: the program's name and version, and a line feed.
std::string version_text();
