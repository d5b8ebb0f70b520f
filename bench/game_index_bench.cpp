// Times the window's game index on a Steam tree, run in a zel-select working directory whose
// settings name that tree (as scripts/bench-finder.sh sets it up):
//
//   game_index_bench [--runs N]   the read (median of N, 7 by default), the peak memory it adds
//                                 (in a fresh process), and find at each keystroke while 20
//                                 names of the app cache are typed one character at a time
//   game_index_bench --once [FILE]  one read, for timing the whole process next to zel-select;
//                                 its time in milliseconds is added to FILE as a line
//   game_index_bench --memory     one read, then what it added to the peak memory, in KiB
#include "binvdf/binvdf.h"
#include "zel-virura/game_index.h"
#include "zel-virura/name_search.h"
#include "zel-virura/zel-virura.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// How many apps the window shows for a text typed.
constexpr std::size_t shown_apps = 50;
constexpr std::size_t typed_names = 20;

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The shares of the tree, as a run reads them, without writing anything.
share_map read_shares(zel_virura& zel)
{
    zel.read_shares();
    return zel.share;
}

game_index read_index(const share_map& shares, const std::string& steam_data)
{
    std::ostringstream diagnostics;
    return game_index::read(shares, steam_data, diagnostics);
}

// The peak resident set size of this process so far, in KiB.
long peak_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    throw std::runtime_error("/proc/self/status has no VmHWM");
}

// Runs this program again with `--memory` and returns what the index added to its peak, in KiB.
long added_peak_kib(const std::string& self)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        throw std::runtime_error("cannot make a pipe");
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start a process");
    if (child == 0) {
        ::dup2(pipe_ends[1], 1);
        ::execl(self.c_str(), self.c_str(), "--memory", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    char text[64] = {};
    const ssize_t got = ::read(pipe_ends[0], text, sizeof text - 1);
    ::close(pipe_ends[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        throw std::runtime_error("the memory measuring process failed");
    return std::strtol(text, nullptr, 10);
}

int bench(const std::string& self, int runs)
{
    zel_virura zel(file_access::read_only);
    const share_map shares = read_shares(zel);
    const std::string steam_data = zel.steam_data_directory();

    std::vector<double> reads;
    std::size_t apps = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const game_index index = read_index(shares, steam_data);
        reads.push_back(milliseconds_since(start));
        apps = index.app_count();
    }
    std::printf("game_index::read, %zu shares, %zu apps: median %.1f ms of %d, best %.1f ms\n", shares.size(), apps,
                median(reads), runs, *std::min_element(reads.begin(), reads.end()));
    std::printf("peak memory added by the index: %.1f MiB (aim: at most 64 MiB)\n",
                static_cast<double>(added_peak_kib(self)) / 1024);

    // Names spread over the app cache.
    std::ostringstream ignored;
    const binvdf::app_listing listing = binvdf::list_apps(steam_data + "/appcache/appinfo.vdf", ignored);
    std::vector<std::size_t> typed;
    for (std::size_t i = 0; i < typed_names && !listing.named.empty(); ++i)
        typed.push_back((i * 2 + 1) * listing.named.size() / (2 * typed_names));

    const game_index index = read_index(shares, steam_data);
    std::vector<double> keystrokes;
    std::size_t most_found = 0;
    for (const std::size_t app : typed) {
        const std::uint32_t id = listing.named[app];
        // As a person types it: in lower case, without the signs that are not on a keyboard.
        const std::string name = search_form(listing.name(app));
        game_index::found found;
        for (std::size_t length = 1; length <= name.size(); ++length) {
            const auto start = std::chrono::steady_clock::now();
            found = index.find(std::string_view(name).substr(0, length), shown_apps);
            keystrokes.push_back(milliseconds_since(start));
            most_found = std::max(most_found, found.apps.size() + found.more);
        }
        const auto shown = [&found, id] {
            return std::any_of(found.apps.begin(), found.apps.end(),
                               [id](const game_index::app& one) { return one.id == id; });
        };
        if (!shown())
            throw std::runtime_error("'" + name + "' does not show app " + std::to_string(id));
    }
    std::printf("find at each of %zu keystrokes (%zu names typed, up to %zu apps found): median %.3f ms, worst %.3f "
                "ms (aim: at most 16 ms)\n",
                keystrokes.size(), typed.size(), most_found, median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "--once" || mode == "--memory") {
            zel_virura zel(file_access::read_only);
            const share_map shares = read_shares(zel);
            const long before = peak_kib();
            const auto start = std::chrono::steady_clock::now();
            const game_index index = read_index(shares, zel.steam_data_directory());
            const double taken = milliseconds_since(start);
            if (mode == "--memory")
                std::printf("%ld\n", peak_kib() - before);
            if (mode == "--once" && argc > 2)
                std::ofstream(argv[2], std::ios::app) << taken << "\n";
            return index.app_count() == 0 ? 1 : 0;
        }
        int runs = 7;
        if (mode == "--runs" && argc > 2)
            runs = std::max(1, std::atoi(argv[2]));
        else if (!mode.empty())
            throw std::runtime_error("unknown option " + mode);
        return bench("/proc/self/exe", runs);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "game_index_bench: %s\n", error.what());
        return 1;
    }
}
