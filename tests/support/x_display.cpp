#include "support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace zel_test {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

namespace {

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream directories(path ? path : "");
    std::string directory;
    while (std::getline(directories, directory, ':'))
        if (!directory.empty() && access((fs::path(directory) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace

std::string missing_x_tool()
{
    for (const char* program : {"Xvfb", "xdotool", "import"})
        if (!on_path(program))
            return program;
    return "";
}

std::string capture(const std::string& command)
{
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

int shell_value(const std::string& output, const std::string& name)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + "=", 0) == 0)
            return std::atoi(line.c_str() + name.size() + 1);
    return -1;
}

x_server::x_server(const std::string& screen)
{
    for (int number = 91; number < 130 && pid_ < 0; ++number) {
        std::error_code error;
        if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock", error) ||
            fs::exists("/tmp/.X11-unix/X" + std::to_string(number), error))
            continue;
        start(number, screen);
    }
}

void x_server::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

/// Starts Xvfb on `number` and waits until it accepts clients; it tells so by writing the
/// display number to the pipe given with -displayfd, and closes the pipe when it gives up.
/// -noreset: by default the server resets when its last client leaves, and a program
/// connecting meanwhile finds no display.
void x_server::start(int number, const std::string& screen)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    std::vector<std::string> texts{
        "Xvfb",       ":" + std::to_string(number), "-nolisten", "tcp", "-noreset", "-screen", "0", screen,
        "-displayfd", std::to_string(ready[1])};
    const std::vector<char*> argv = argument_array(texts);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        int null_device = open("/dev/null", O_RDWR);
        dup2(null_device, 0);
        dup2(null_device, 1);
        dup2(null_device, 2);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(ready[1]);
    std::string answer;
    pollfd waiting{ready[0], POLLIN, 0};
    auto deadline = steady_clock::now() + seconds(20);
    while (answer.find('\n') == std::string::npos && steady_clock::now() < deadline) {
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        char buffer[64];
        ssize_t count = read(ready[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    close(ready[0]);
    if (child > 0 && answer.find('\n') != std::string::npos) {
        pid_ = child;
        number_ = number;
    } else if (child > 0) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
}

program_run::program_run(std::function<run_result()> job)
    : thread_([this, job = std::move(job)] {
          result_ = job();
          finished_ = true;
      })
{}

program_run::~program_run()
{
    if (thread_.joinable())
        thread_.join();
}

bool program_run::wait(steady_clock::duration limit) const
{
    auto deadline = steady_clock::now() + limit;
    while (!finished_ && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    return finished_;
}

const run_result& program_run::result()
{
    if (thread_.joinable())
        thread_.join();
    return result_;
}

std::string window_of(const x_server& x, const program_run& program, const std::string& title, seconds patience)
{
    std::string window;
    auto deadline = steady_clock::now() + patience;
    while (window.empty() && !program.finished() && steady_clock::now() < deadline) {
        std::istringstream found(
            capture(x.prefix() + "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null"));
        std::getline(found, window);
        if (window.empty())
            std::this_thread::sleep_for(milliseconds(100));
    }
    return window;
}

std::vector<std::string> windows_named(const x_server& x, const std::string& title)
{
    std::istringstream found(capture(x.prefix() + "xdotool search --onlyvisible --name '" + title + "' 2>/dev/null"));
    std::vector<std::string> windows;
    for (std::string window; std::getline(found, window);)
        if (!window.empty())
            windows.push_back(window);
    return windows;
}

bool stands_above(const x_server& x, const std::string& upper, const std::string& lower)
{
    // xwininfo lists the root's children from the top one down, each line starting with its ID.
    std::istringstream lines(capture(x.prefix() + "xwininfo -root -children 2>/dev/null"));
    std::vector<unsigned long> top_down;
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 2, "0x") == 0)
            top_down.push_back(std::stoul(line.substr(start), nullptr, 16));
    }
    const auto upper_place = std::find(top_down.begin(), top_down.end(), std::stoul(upper));
    const auto lower_place = std::find(top_down.begin(), top_down.end(), std::stoul(lower));
    return upper_place != top_down.end() && lower_place != top_down.end() && upper_place < lower_place;
}

bool comes_above(const x_server& x, const std::string& upper, const std::string& lower)
{
    for (int wait = 0; wait < 100; ++wait) {
        if (stands_above(x, upper, lower))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace zel_test
