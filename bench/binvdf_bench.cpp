// Times the binary cache reader on large generated caches against plain reads of the same bytes,
// and measures the peak memory of a package cache parse in a process of its own.
//
//   binvdf_bench [--dir DIR] [--packages N] [--apps N] [--runs N]
//
// Without --dir the caches go to a fresh temporary directory that is removed afterwards.
#include "binvdf.h"
#include "cache_generator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using cache_generator::app_cache_file;
using cache_generator::package_cache_file;

namespace {

struct options {
    std::string dir;
    std::size_t packages = 60000;
    std::size_t apps = 150000;
    int runs = 5;
};

double megabytes(std::uint64_t bytes)
{
    return static_cast<double>(bytes) / 1e6;
}

// The best time of `runs` calls, in seconds.
double best_time(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        best = std::min(best, taken.count());
    }
    return best;
}

int open_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    return fd;
}

// Reads the whole file in large blocks, as a program that only wants the bytes would.
void plain_read(const std::string& path)
{
    static std::vector<char> block(1 << 20);
    const int fd = open_file(path);
    while (::read(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// Reads the whole file into one buffer of its size, as a reader that loads the file first would.
void plain_read_into_memory(const std::string& path)
{
    const int fd = open_file(path);
    const auto size = static_cast<std::size_t>(fs::file_size(path));
    std::vector<char> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, bytes.data() + done, size - done);
        if (count <= 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    ::close(fd);
}

// Reads only the bytes of the given app entries, knowing where they lie.
void plain_read_entries(const app_cache_file& file)
{
    static std::vector<char> buffer;
    const int fd = open_file(file.path);
    for (const auto& target : file.targets) {
        buffer.resize(target.size);
        if (::pread(fd, buffer.data(), target.size, static_cast<off_t>(target.offset)) < 0)
            throw std::runtime_error(file.path + ": cannot read");
    }
    ::close(fd);
}

void print_line(const std::string& what, double seconds, std::uint64_t bytes, const std::string& note = "")
{
    std::printf("  %-34s %9.1f ms %9.0f MB/s  %s\n", what.c_str(), seconds * 1e3, megabytes(bytes) / seconds,
                note.c_str());
}

std::string times(double ratio, const char* what)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.2fx %s", ratio, what);
    return text;
}

void bench_packages(const package_cache_file& file, const char* layout, int runs)
{
    std::printf("package cache, %s layout: %zu packages, %.1f MB\n", layout, file.packages, megabytes(file.bytes));
    std::size_t packages = 0;
    const double plain = best_time(runs, [&] { plain_read(file.path); });
    const double loaded = best_time(runs, [&] { plain_read_into_memory(file.path); });
    const double parse = best_time(runs, [&] { packages = binvdf::parsepkginfo(file.path).pkgs.size(); });
    if (packages != file.packages)
        throw std::runtime_error(file.path + ": parsepkginfo found " + std::to_string(packages) + " packages");
    print_line("plain read, 1 MiB blocks", plain, file.bytes);
    print_line("plain read into a buffer of its size", loaded, file.bytes);
    print_line("parsepkginfo", parse, file.bytes,
               times(parse / plain, "the block read, ") + times(parse / loaded, "the read into memory (aim: 4x)"));
}

void bench_apps(const app_cache_file& file, const char* layout, std::size_t apps, int runs)
{
    std::printf("app cache, %s layout: %zu apps, %.1f MB\n", layout, apps, megabytes(file.bytes));
    binvdf::id_set targets;
    std::uint64_t target_bytes = 0;
    for (const auto& target : file.targets) {
        targets.insert(target.id);
        target_bytes += target.size;
    }
    const double plain = best_time(runs, [&] { plain_read(file.path); });
    const double plain_entries = best_time(runs, [&] { plain_read_entries(file); });
    binvdf::app_cache selected;
    const double selective = best_time(runs, [&] { selected = binvdf::parseappinfo(file.path, targets); });
    for (const auto& target : file.targets) {
        const auto found = selected.apps.at(target.id)
                               .at("appinfo")
                               .as_record()
                               .at("common")
                               .as_record()
                               .at("name")
                               .as_text();
        if (found != target.name)
            throw std::runtime_error(file.path + ": app " + std::to_string(target.id) + " has the wrong name");
    }
    std::size_t parsed = 0;
    const double whole = best_time(1, [&] { parsed = binvdf::parseappinfo(file.path).apps.size(); });
    if (parsed != apps)
        throw std::runtime_error(file.path + ": parseappinfo found " + std::to_string(parsed) + " apps");

    print_line("plain read, 1 MiB blocks", plain, file.bytes);
    print_line("plain read of the 5 target entries", plain_entries, target_bytes);
    print_line("parseappinfo, 5 targets", selective, file.bytes,
               times(selective / plain, "the block read of the file (aim: at most 1x)"));
    print_line("parseappinfo, every app (one run)", whole, file.bytes, times(whole / plain, "the block read"));
}

// Runs this program again to parse `cache` alone (or nothing, for an empty path) and returns
// the child's peak resident set size in bytes.
std::uint64_t child_peak_memory(const std::string& self, const std::string& cache)
{
    std::fflush(stdout);  // the child prints too
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
    if (child == 0) {
        ::execl(self.c_str(), self.c_str(), "--peak-memory", cache.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the memory measuring process failed");
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// The first parse of a process pays for taking its memory from the system, which the best of
// several runs in one process hides: the child that measures memory times that parse.
void bench_memory(const std::string& self, const package_cache_file& file, const char* layout)
{
    const std::uint64_t idle = child_peak_memory(self, "");
    std::printf("peak memory of parsepkginfo, %s layout (%.1f MB file):\n", layout, megabytes(file.bytes));
    const std::uint64_t peak = child_peak_memory(self, file.path);
    std::printf("  %-34s %9.1f MB   %.2fx the file (aim: under 3x)\n", "maxrss of a process that parses it",
                megabytes(peak), static_cast<double>(peak) / static_cast<double>(file.bytes));
    std::printf("  %-34s %9.1f MB   %.2fx the file\n", "less the same process idle", megabytes(peak - idle),
                static_cast<double>(peak - idle) / static_cast<double>(file.bytes));
}

options parse_options(int argc, char** argv)
{
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value after " + option);
        const std::string value = argv[++i];
        if (option == "--dir")
            chosen.dir = value;
        else if (option == "--packages")
            chosen.packages = std::stoul(value);
        else if (option == "--apps")
            chosen.apps = std::stoul(value);
        else if (option == "--runs")
            chosen.runs = std::max(1, std::stoi(value));
        else
            throw std::runtime_error("unknown option " + option);
    }
    return chosen;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--peak-memory") {
        if (argv[2][0] == '\0')
            return 0;
        const auto start = std::chrono::steady_clock::now();
        const bool empty = binvdf::parsepkginfo(argv[2]).pkgs.empty();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        std::printf("  %-34s %9.1f ms\n", "first parse in a fresh process", taken.count() * 1e3);
        return empty ? 1 : 0;
    }
    try {
        const options chosen = parse_options(argc, argv);
        const bool temporary = chosen.dir.empty();
        fs::path dir = chosen.dir;
        if (temporary) {
            std::string pattern = (fs::temp_directory_path() / "binvdf-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr)
                throw std::runtime_error("cannot make a temporary directory");
            dir = pattern;
        }
        fs::create_directories(dir);
        std::error_code no_proc;
        std::string self = fs::canonical("/proc/self/exe", no_proc).string();
        if (no_proc)
            self = fs::absolute(argv[0]).string();

        std::printf("generating caches in %s ...\n", dir.string().c_str());
        std::fflush(stdout);
        const auto packages_old =
            cache_generator::write_package_cache((dir / "packageinfo_v39.vdf").string(), chosen.packages, false);
        const auto packages_new =
            cache_generator::write_package_cache((dir / "packageinfo_v40.vdf").string(), chosen.packages, true);
        // A child's peak memory includes what it inherits at fork, so measure while this process is small.
        bench_memory(self, packages_old, "older");
        bench_memory(self, packages_new, "token");
        const auto apps_old = cache_generator::write_app_cache((dir / "appinfo_v27.vdf").string(), chosen.apps,
                                                               0x07564427);
        const auto apps_new = cache_generator::write_app_cache((dir / "appinfo_v29.vdf").string(), chosen.apps,
                                                               0x07564429);

        std::printf("timings with a warm page cache, best of %d runs\n", chosen.runs);
        bench_packages(packages_old, "older", chosen.runs);
        bench_packages(packages_new, "token", chosen.runs);
        bench_apps(apps_old, "older", chosen.apps, chosen.runs);
        bench_apps(apps_new, "string-table", chosen.apps, chosen.runs);

        if (temporary)
            fs::remove_all(dir);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "binvdf_bench: %s\n", error.what());
        return 1;
    }
}
