// Times how long zel-select takes from its start to its window shown: each command is started
// in turns, RUNS rounds, with window_shown_hook loaded into it, which says when the window has
// painted its first frame and then closes it. Prints each command's median, in milliseconds,
// one a line, and the median time until it had ended.
//
//   window_start_bench RUNS HOOK -- COMMAND... [-- COMMAND...]
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long monotonic_ns()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

struct timing {
    double shown_ms;
    double ended_ms;
};

timing time_once(std::vector<char*> command, const std::string& hook)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    command.push_back(nullptr);
    const long long start = monotonic_ns();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::setenv("LD_PRELOAD", hook.c_str(), 1);
        ::setenv("ZEL_BENCH_SHOWN_FD", std::to_string(pipe_ends[1]).c_str(), 1);
        ::execvp(command[0], command.data());
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char buffer[64];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(std::string(command[0]) + " failed");
    const long long ended = monotonic_ns();
    if (said.empty())
        throw std::runtime_error(std::string(command[0]) + " showed no window");
    return {static_cast<double>(std::stoll(said) - start) / 1e6, static_cast<double>(ended - start) / 1e6};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 5 || std::string(argv[3]) != "--")
            throw std::runtime_error("usage: window_start_bench RUNS HOOK -- COMMAND... [-- COMMAND...]");
        const int runs = std::max(1, std::atoi(argv[1]));
        const std::string hook = argv[2];
        std::vector<std::vector<char*>> commands;
        for (int next = 3; next < argc; ++next) {
            if (std::string(argv[next]) == "--")
                commands.emplace_back();
            else
                commands.back().push_back(argv[next]);
        }
        std::vector<std::vector<double>> shown(commands.size()), ended(commands.size());
        for (int round = 0; round < runs; ++round)
            for (std::size_t c = 0; c < commands.size(); ++c) {
                const timing taken = time_once(commands[c], hook);
                shown[c].push_back(taken.shown_ms);
                ended[c].push_back(taken.ended_ms);
            }
        for (std::size_t c = 0; c < commands.size(); ++c)
            std::printf("%.1f %.1f\n", median(shown[c]), median(ended[c]));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_start_bench: %s\n", error.what());
        return 1;
    }
}
