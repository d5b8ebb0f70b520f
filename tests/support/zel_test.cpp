#include "support/zel_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace zel_test {

temp_dir::temp_dir()
{
    std::random_device random;
    for (;;) {
        auto candidate = fs::temp_directory_path() / ("zel-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
}

temp_dir::~temp_dir()
{
    std::error_code error;
    // Tests may leave read-only directories behind; give write access back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink() && it->is_directory())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

void write_file(const fs::path& file, const std::string& content)
{
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << content;
    if (!stream)
        ADD_FAILURE() << "cannot write " << file;
}

std::string read_file(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

fs::path data_file(const std::string& name)
{
    const char* directory = std::getenv("ZEL_TEST_DATA");
    return fs::path(directory ? directory : "tests/data") / name;
}

std::string with_line_end(const std::string& text, const std::string& line_end)
{
    std::string out;
    for (const char character : text)
        out += character == '\n' ? line_end : std::string(1, character);
    return out;
}

file_state stamp(const fs::path& file)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
    return state_of(file);
}

file_state state_of(const fs::path& file)
{
    return {read_file(file), fs::last_write_time(file)};
}

std::vector<char*> argument_array(std::vector<std::string>& texts)
{
    std::vector<char*> array;
    for (auto& text : texts)
        array.push_back(text.data());
    array.push_back(nullptr);
    return array;
}

run_result run_zel(const fs::path& working_directory, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment, int timeout_seconds,
                   const std::vector<std::string>& unset_environment)
{
    const char* binary = std::getenv("ZEL_SELECT");
    if (!binary) {
        ADD_FAILURE() << "ZEL_SELECT is not set";
        return {};
    }
    std::vector<std::string> command{binary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_command(command, working_directory, environment, timeout_seconds, unset_environment);
}

run_result run_command(const std::vector<std::string>& command, const fs::path& working_directory,
                       const std::map<std::string, std::string>& environment, int timeout_seconds,
                       const std::vector<std::string>& unset_environment)
{
    run_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (command.empty() || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    std::vector<std::string> argument_texts = command;
    const std::vector<char*> argv = argument_array(argument_texts);

    pid_t child = fork();
    if (child == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[1]);
        int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, 0);
        if (chdir(working_directory.c_str()) != 0)
            _exit(126);
        setenv("TZ", "UTC", 1);
        for (const auto& name : unset_environment)
            unsetenv(name.c_str());
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    bool killed = false;
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    waitpid(child, &status, 0);
    if (killed)
        ADD_FAILURE() << fs::path(command[0]).filename().string() << " did not end within " << timeout_seconds << " s";
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

int start_program(const fs::path& working_directory, const std::vector<std::string>& arguments,
                  const fs::path& error_file, const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> texts = arguments;
    const std::vector<char*> argv = argument_array(texts);
    pid_t child = fork();
    if (child == 0) {
        int null_device = open("/dev/null", O_RDWR);
        int errors = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_device < 0 || errors < 0 || chdir(working_directory.c_str()) != 0)
            _exit(126);
        dup2(null_device, 0);
        dup2(null_device, 1);
        dup2(errors, 2);
        setenv("TZ", "UTC", 1);
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait_program(int process_id)
{
    int status = 0;
    while (waitpid(process_id, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string zel_select_binary()
{
    const char* binary = std::getenv("ZEL_SELECT");
    if (!binary)
        ADD_FAILURE() << "ZEL_SELECT is not set";
    return binary ? binary : "zel-select";
}

std::string default_settings_text(const std::string& steampath2)
{
    return "{\n    \"autoquit\": false,\n    \"autorestart\": false,\n    \"autostart\": false,\n"
           "    \"namecache\": {\n        \"content\": {},\n        \"fallback\": {},\n        \"time\": 0\n    },\n"
           "    \"order\": [],\n    \"steampath\": \"../..\",\n    \"steampath2\": \"" +
           steampath2 + "\"\n}";
}

namespace {

std::string device_entry(const device& share)
{
    std::ostringstream text;
    text << "\t\t\"" << share.uid << "\"\n"
         << "\t\t{\n"
         << "\t\t\t\"timeused\"\t\t\"" << share.timeused << "\"\n"
         << "\t\t\t\"description\"\t\t\"Computer of " << share.uid << "\"\n"
         << "\t\t\t\"tokenid\"\t\t\"7" << share.uid << "42\"\n"
         << "\t\t}\n";
    return text.str();
}

}  // namespace

std::string config_vdf(const std::vector<device>& devices,
                       const std::vector<std::pair<std::string, std::string>>& lenders)
{
    std::ostringstream text;
    text << "\"InstallConfigStore\"\n{\n"
         << "\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
         << "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n"
         << "\t\t\t}\n\t\t}\n\t}\n"
         << "\t\"AuthorizedDevice\"\n\t{\n";
    for (const auto& share : devices)
        text << device_entry(share);
    text << "\t}\n\t\"AuthorizedLender\"\n\t{\n";
    for (const auto& [uid, name] : lenders)
        text << "\t\t\"" << uid << "\"\t\t\"" << name << "\"\n";
    text << "\t}\n\t\"Music\"\n\t{\n\t\t\"LocalLibraryRoots\"\t\t\"\"\n\t}\n}\n";
    return text.str();
}

namespace {

/// Where config_vdf() puts AuthorizedDevice: from its key line up to AuthorizedLender's.
std::pair<std::size_t, std::size_t> devices_span(const std::string& config)
{
    const auto begin = config.find("\t\"AuthorizedDevice\"\n");
    return {begin, config.find("\t\"AuthorizedLender\"\n") - begin};
}

}  // namespace

std::string config_vdf_without_devices(const std::vector<std::pair<std::string, std::string>>& lenders)
{
    std::string text = config_vdf({}, lenders);
    const auto [begin, length] = devices_span(text);
    return text.erase(begin, length);
}

std::string config_vdf_with_devices_last(const std::vector<device>& devices,
                                         const std::vector<std::pair<std::string, std::string>>& lenders)
{
    std::string text = config_vdf(devices, lenders);
    const auto [begin, length] = devices_span(text);
    const std::string section = text.substr(begin, length);
    text.erase(begin, length);
    return text.insert(text.rfind("}\n"), section);
}

std::string disabled_vdf(const std::vector<device>& devices)
{
    std::ostringstream text;
    text << "\"InstallConfigStore\"\n{\n\t\"AuthorizedDevice\"\n\t{\n";
    for (const auto& share : devices)
        text << device_entry(share);
    text << "\t}\n}\n";
    return text.str();
}

std::string localconfig_vdf(const std::vector<std::pair<std::string, std::string>>& friends,
                            const std::vector<std::string>& licences)
{
    std::ostringstream text;
    text << "\"UserLocalConfigStore\"\n{\n\t\"friends\"\n\t{\n\t\t\"PersonaName\"\t\t\"me\"\n";
    for (const auto& [uid, name] : friends)
        text << "\t\t\"" << uid << "\"\n\t\t{\n\t\t\t\"name\"\t\t\"" << name << "\"\n\t\t\t\"tag\"\t\t\"\"\n\t\t}\n";
    text << "\t}\n\t\"Licenses\"\n\t{\n";
    for (const auto& package : licences)
        text << "\t\t\"" << package << "\"\n\t\t{\n\t\t\t\"TimeCreated\"\t\t\"1500000000\"\n\t\t}\n";
    text << "\t}\n}\n";
    return text.str();
}

steam_tree::steam_tree(const std::string& config_text)
{
    write_file(config(), config_text);
    auto script = steam() / "steam.sh";
    write_file(script, "#!/bin/sh\necho \"$@\" >> \"" + (root() / "steam.log").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(work());
}

std::string steam_tree::steam_log() const
{
    auto log = root() / "steam.log";
    return fs::exists(log) ? read_file(log) : std::string();
}

}  // namespace zel_test
