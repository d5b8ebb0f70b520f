// Where Steam usually lives on this platform, how a sandboxed Steam is run, and the home
// directory that a leading "~" in the settings stands for.
#pragma once

#include <string>
#include <vector>

/// The user's home directory; empty when the system does not say.
std::string home_directory();

/// `path` with a leading "~" (alone or before a separator) replaced by the home directory.
std::string expand_home(const std::string& path);

/// The directories that usually hold Steam, most likely first.
std::vector<std::string> usual_steam_directories();

/// A `steampath` entry of the settings file as a person would write it here, for messages.
std::string steampath_example();

/// The command that starts the Steam of `steam_directory` when a sandbox (Flatpak, Snap)
/// must run it, program name first; empty for a Steam whose own executable may be started.
std::vector<std::string> sandbox_steam_command(const std::string& steam_directory);
