#include "support/fake_steam.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>

extern char** environ;

namespace zel_test {

std::string process_name(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<pid_t> processes_named(const std::string& name)
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") == std::string::npos && process_name(std::stoi(file)) == name)
            pids.push_back(std::stoi(file));
    }
    return pids;
}

std::vector<pid_t> read_pids(const fs::path& file)
{
    std::ifstream stream(file);
    std::vector<pid_t> pids;
    for (pid_t pid = 0; stream >> pid;)
        pids.push_back(pid);
    return pids;
}

pid_t spawn(const fs::path& program, std::vector<std::string> arguments)
{
    std::vector<char*> argv = argument_array(arguments);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        ADD_FAILURE() << "cannot start " << program << ": error " << error;
    return error == 0 ? pid : 0;
}

std::vector<std::string> as_user(const account& user, const std::string& ids)
{
    const std::string group = ids == "--reuid" ? "--regid=" : ids == "--ruid" ? "--rgid=" : "--egid=";
    return {"setpriv", ids + "=" + std::to_string(user.uid), group + std::to_string(user.gid), "--clear-groups"};
}

std::optional<account> other_account()
{
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr || entry->pw_uid == getuid())
        return std::nullopt;
    const account nobody{entry->pw_uid, entry->pw_gid};
    auto arguments = as_user(nobody);
    arguments.push_back("true");
    std::vector<char*> argv = argument_array(arguments);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "setpriv", &quiet, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&quiet);
    return status == 0 ? std::optional<account>(nobody) : std::nullopt;
}

bool other_steam_running(const std::string& name)
{
    return !processes_named(name).empty();
}

std::string refusal(pid_t pid)
{
    return "Steam (PID " + std::to_string(pid) + ") could not be ended: Operation not permitted";
}

double seconds_since(steady_clock::time_point start)
{
    return std::chrono::duration<double>(steady_clock::now() - start).count();
}

}  // namespace zel_test
