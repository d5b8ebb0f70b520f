// A real X server for the tests that drive a program's window: Xvfb on a free display, the X
// tools run as shell commands, and a program run on a thread of its own meanwhile.
#pragma once

#include "support/zel_test.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zel_test {

/// The first of the X tools these tests need (Xvfb, xdotool, ImageMagick's import) that is not
/// installed, or "".
std::string missing_x_tool();

/// The standard output of a shell command.
std::string capture(const std::string& command);

/// The value of NAME=value in xdotool's --shell output, or -1.
int shell_value(const std::string& output, const std::string& name);

/// An Xvfb server on the first free display from :91 on, with one screen of `screen` (width x
/// height x depth), stopped when this goes.
class x_server {
public:
    explicit x_server(const std::string& screen = "1024x768x24");
    ~x_server() { stop(); }
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    bool running() const { return pid_ > 0; }
    std::string display() const { return ":" + std::to_string(number_); }
    /// "DISPLAY=<display> ", to put before a shell command.
    std::string prefix() const { return "DISPLAY=" + display() + " "; }
    void stop();

private:
    void start(int number, const std::string& screen);

    pid_t pid_ = -1;
    int number_ = 0;
};

/// A program run on a thread of its own (`job` runs it and returns its result); the X server
/// going away ends a program with a window, and the job's own time-out is the last resort.
class program_run {
public:
    explicit program_run(std::function<run_result()> job);
    ~program_run();
    program_run(const program_run&) = delete;
    program_run& operator=(const program_run&) = delete;

    bool finished() const { return finished_; }
    /// Waits until the program ended or `limit` passed; true when it ended.
    bool wait(std::chrono::steady_clock::duration limit) const;
    /// The result, once finished() is true.
    const run_result& result();

private:
    std::atomic<bool> finished_{false};
    run_result result_;
    std::thread thread_;
};

/// The X window whose title matches `title` (a pattern) once it shows, or "" when the program
/// ended first or `patience` passed.
std::string window_of(const x_server& x, const program_run& program, const std::string& title,
                      std::chrono::seconds patience = std::chrono::seconds(30));

/// The shown windows whose titles match `title` (a pattern), as xdotool names them.
std::vector<std::string> windows_named(const x_server& x, const std::string& title);

/// Whether the top-level window `upper` stands above `lower` (both as xdotool names them), as
/// xwininfo tells the stacking order; false when either is not there.
bool stands_above(const x_server& x, const std::string& upper, const std::string& lower);
/// Waits up to ten seconds for `upper` to stand above `lower` (a window raised by another
/// program shows a little later); true once it does.
bool comes_above(const x_server& x, const std::string& upper, const std::string& lower);

/// Stops the X server when it goes, whatever a test did before: that ends its programs too.
struct stop_at_end {
    x_server& server;
    ~stop_at_end() { server.stop(); }
};

/// Where the tests leave their pictures: the build directory that ctest names, else here.
inline std::string picture_directory()
{
    const char* build_directory = std::getenv("ZEL_BUILD_DIR");
    return build_directory ? build_directory : ".";
}

/// Ends the program by stopping the X server, when a failed assertion leaves it running.
struct stop_if_running {
    x_server& server;
    const program_run& program;
    ~stop_if_running()
    {
        if (!program.finished())
            server.stop();
    }
};

}  // namespace zel_test
