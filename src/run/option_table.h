// The options of zel-select: their names, values, groups and help lines, in the order the
// usage and the help show them. The parser matches arguments against this table; the texts
// describe it.
#pragma once

#include "run/command_line.h"

#include <string>
#include <string_view>

struct option_spec {
    char short_name;  // '\0' for an option that has only its long name
    std::string_view long_name;
    std::string_view metavar;  // empty for an option without values
    std::string_view group;
    std::string_view help;
    bool command_line::*flag;
    option_lists command_line::*lists;
    bool exclusive;  // the options so marked exclude each other

    bool has_short_name() const { return short_name != '\0'; }
    /// "-e"; empty for an option without a short name.
    std::string short_string() const { return has_short_name() ? std::string{'-', short_name} : std::string(); }
    /// "-e", or "--version" for an option that has only its long name: how the usage names it.
    std::string usage_string() const { return has_short_name() ? short_string() : long_string(); }
    /// "--enable"
    std::string long_string() const { return "--" + std::string(long_name); }
    bool takes_values() const { return !metavar.empty(); }
};

inline constexpr std::string_view no_group = "options";
inline constexpr std::string_view edit_group = "enable/disable shares";
inline constexpr std::string_view priority_group = "change share priority";
inline constexpr std::string_view special_group = "special features";
inline constexpr std::string_view experimental_group = "experimental features";

inline constexpr option_spec option_table[] = {
    {'h', "help", "", no_group, "show this help message and exit", &command_line::help, nullptr, false},
    {'\0', "version", "", no_group, "show program's version number and exit", &command_line::version, nullptr, false},
    {'l', "list", "", no_group, "show a textual list of all shares", &command_line::list, nullptr, false},
    {'g', "gui", "", no_group, "show graphical user interface", &command_line::gui, nullptr, false},
    {'e', "enable", "SHARE", edit_group, "shares to enable", nullptr, &command_line::enable, false},
    {'d', "disable", "SHARE", edit_group, "shares to disable", nullptr, &command_line::disable, false},
    {'E', "enable-others", "", edit_group, "enable all shares not explicitly disabled", &command_line::enable_others,
     nullptr, true},
    {'D', "disable-others", "", edit_group, "disable all shares not explicitly enabled", &command_line::disable_others,
     nullptr, true},
    {'H', "high-priority", "SHARE", priority_group, "shares to put on top of priority list", nullptr,
     &command_line::high_priority, false},
    {'L', "low-priority", "SHARE", priority_group, "shares to put on bottom of priority list", nullptr,
     &command_line::low_priority, false},
    {'f', "locate-source", "APPID|NAME", special_group, "show the sources of specific games", nullptr,
     &command_line::locate_source, false},
    {'Q', "quit-steam", "", experimental_group, "quit Steam before an edit or before the window opens",
     &command_line::quit_steam, nullptr, false},
    {'S', "start-steam", "", experimental_group, "start steam after zel-select is done", &command_line::start_steam,
     nullptr, false},
    {'R', "restart-steam", "", experimental_group, "as above but only if it was running", &command_line::restart_steam,
     nullptr, false},
    {'N', "no-auto-steam", "", experimental_group, "ignore autostart/quit settings in configfile",
     &command_line::no_auto_steam, nullptr, false},
};

inline constexpr std::string_view group_order[] = {no_group, edit_group, priority_group, special_group,
                                                   experimental_group};
