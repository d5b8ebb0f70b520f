// Helpers shared by the tests: temporary trees, files, and running the real zel-select.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel_test {

namespace fs = std::filesystem;

/// A fresh directory below the system's temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

/// Sets or removes an environment variable for as long as it lives, then puts it back.
class environment_variable {
public:
    environment_variable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        apply(value);
    }
    ~environment_variable() { apply(old_); }
    environment_variable(const environment_variable&) = delete;
    environment_variable& operator=(const environment_variable&) = delete;

private:
    void apply(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }

    const char* name_;
    std::optional<std::string> old_;
};

/// A Steam that runs in a sandbox: where in the home directory it lives, and the runner (found
/// along the PATH) that starts it, with the arguments the runner is given before Steam's own.
struct sandboxed_steam {
    const char* runner;
    std::string place;
    std::string arguments;
};
inline const std::vector<sandboxed_steam>& sandboxed_steams()
{
    static const std::vector<sandboxed_steam> steams = {
        {"flatpak", ".var/app/com.valvesoftware.Steam/.local/share/Steam", "run com.valvesoftware.Steam"},
        {"snap", "snap/steam/common/.local/share/Steam", "run steam"},
    };
    return steams;
}

/// Changes the working directory for as long as it lives, and back also when a test fails.
class working_directory {
public:
    explicit working_directory(const fs::path& directory) : previous_(fs::current_path())
    {
        fs::current_path(directory);
    }
    ~working_directory() { fs::current_path(previous_); }
    working_directory(const working_directory&) = delete;
    working_directory& operator=(const working_directory&) = delete;

private:
    fs::path previous_;
};

/// `text` with each line end "\n" made `line_end` (such as Windows' "\r\n").
std::string with_line_end(const std::string& text, const std::string& line_end);

/// A file's bytes and modification time, to tell whether anything rewrote it.
struct file_state {
    std::string content;
    fs::file_time_type modified;
    bool operator==(const file_state& other) const { return content == other.content && modified == other.modified; }
};
/// The file's state after stamping it a year old, so that any rewrite shows.
file_state stamp(const fs::path& file);
/// The file's state now.
file_state state_of(const fs::path& file);

/// Writes `content` to `file` as bytes, creating parent directories.
void write_file(const fs::path& file, const std::string& content);
/// The bytes of `file`; fails the test when it cannot be read.
std::string read_file(const fs::path& file);
/// A file of the tests' data directory.
fs::path data_file(const std::string& name);

struct run_result {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

/// `texts` as the null-ended argument array that exec and main take; it points into `texts`.
std::vector<char*> argument_array(std::vector<std::string>& texts);

/// Runs `command` (a program's path, then its arguments) in `working_directory`, with TZ=UTC, the
/// variables named in `unset_environment` removed and the overrides in `environment`; kills it
/// after `timeout_seconds`.
run_result run_command(const std::vector<std::string>& command, const fs::path& working_directory,
                       const std::map<std::string, std::string>& environment = {}, int timeout_seconds = 60,
                       const std::vector<std::string>& unset_environment = {});

/// Runs the built zel-select with `arguments` in `working_directory`, with TZ=UTC, the
/// variables named in `unset_environment` removed and the overrides in `environment`;
/// kills it after `timeout_seconds`.
run_result run_zel(const fs::path& working_directory, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {}, int timeout_seconds = 60,
                   const std::vector<std::string>& unset_environment = {});

/// Starts `arguments` (the program first, looked up on PATH) in `working_directory` in the
/// background, with TZ=UTC, standard input and output on the null device and standard error
/// into `error_file`; `environment` is set on top. Returns the process ID.
int start_program(const fs::path& working_directory, const std::vector<std::string>& arguments,
                  const fs::path& error_file, const std::map<std::string, std::string>& environment = {});
/// Waits for a program that start_program started: its exit status, or 128 + the signal that
/// ended it.
int wait_program(int process_id);
/// The path of the built zel-select.
std::string zel_select_binary();

/// The settings file that a first run writes on Linux, with `steampath2` as given.
std::string default_settings_text(const std::string& steampath2 = "../../steam");

/// One share of a fixture config.vdf: the lender ID and the time of last use.
struct device {
    std::string uid;
    long long timeused = 0;
};

/// The text of a Steam config.vdf with these AuthorizedDevice entries and AuthorizedLender names.
std::string config_vdf(const std::vector<device>& devices,
                       const std::vector<std::pair<std::string, std::string>>& lenders = {});
/// config_vdf() as Steam may leave it once no share is left in it: without AuthorizedDevice.
std::string config_vdf_without_devices(const std::vector<std::pair<std::string, std::string>>& lenders = {});
/// config_vdf() as an enable leaves config_vdf_without_devices(): AuthorizedDevice, holding
/// these entries, back as the last section of InstallConfigStore.
std::string config_vdf_with_devices_last(const std::vector<device>& devices,
                                         const std::vector<std::pair<std::string, std::string>>& lenders = {});
/// The text of a zel-disabled.vdf with these AuthorizedDevice entries.
std::string disabled_vdf(const std::vector<device>& devices);
/// The text of a localconfig.vdf with these friends (ID, name) and licences (package IDs).
std::string localconfig_vdf(const std::vector<std::pair<std::string, std::string>>& friends,
                            const std::vector<std::string>& licences = {});

/// A Steam installation for one test:
///   root/Steam/steam.sh            a fake Steam that appends its arguments to root/steam.log
///   root/Steam/steam/config/config.vdf
///   root/Steam/zel/select/         the working directory (the default steampath ../.. finds Steam)
class steam_tree {
public:
    explicit steam_tree(const std::string& config_text = config_vdf({}));
    fs::path root() const { return dir_.path(); }
    fs::path steam() const { return root() / "Steam"; }
    fs::path data() const { return steam() / "steam"; }
    fs::path config() const { return data() / "config" / "config.vdf"; }
    fs::path work() const { return steam() / "zel" / "select"; }
    fs::path disabled() const { return work() / "zel-disabled.vdf"; }
    fs::path settings() const { return work() / "zel-settings.json"; }
    /// What the fake steam.sh recorded, one line per call.
    std::string steam_log() const;
    run_result run(const std::vector<std::string>& arguments) const { return run_zel(work(), arguments); }

private:
    temp_dir dir_;
};

}  // namespace zel_test
