// Times the binary cache reader on large generated caches against plain reads of the same bytes,
// and measures the peak memory of a package cache parse in a process of its own.
//
//   binvdf_bench [--dir DIR] [--packages N] [--apps N] [--runs N] [--generate]
//   binvdf_bench --time RUNS [--out FILE] -- COMMAND... [-- COMMAND...]
//
// Without --dir the caches go to a fresh temporary directory that is removed afterwards. With
// --generate only the caches are written, with the licence lists of 20 lenders (licences.txt:
// one "lender package" a line) and five apps to look up (targets.txt, their names in
// names.txt), for an end-to-end run.
// --time runs the commands in turns, RUNS rounds, and prints for each its median wall time in
// milliseconds and its peak memory in KiB, one command a line; the first one's standard output
// goes to FILE, the others' to /dev/null.
#include "binvdf/binvdf.h"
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
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    bool generate = false;
};

// The family of the end-to-end run: 20 lenders with 3,000 licences each.
constexpr std::size_t lenders = 20;
constexpr std::size_t licences_each = 3000;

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
    std::printf("package cache, %s layout: %zu packages, %.1f MB\n", layout, file.ids.size(), megabytes(file.bytes));
    std::size_t packages = 0;
    const double plain = best_time(runs, [&] { plain_read(file.path); });
    const double loaded = best_time(runs, [&] { plain_read_into_memory(file.path); });
    const double parse =
        best_time(runs, [&] { packages = binvdf::parsepkginfo(file.path, {}, std::cout).pkgs.size(); });
    if (packages != file.ids.size())
        throw std::runtime_error(file.path + ": parsepkginfo found " + std::to_string(packages) + " packages");
    print_line("plain read, 1 MiB blocks", plain, file.bytes);
    print_line("plain read into a buffer of its size", loaded, file.bytes);
    print_line("parsepkginfo", parse, file.bytes,
               times(parse / plain, "the block read, ") + times(parse / loaded, "the read into memory (aim: 4x)"));
}

// The lookup of -f: the packages that the lenders hold and that grant one of the targets, in one
// pass that checks the whole file; it should cost little more than a read of the file.
void bench_lookup(const package_cache_file& file, const char* layout, const std::vector<std::uint32_t>& held,
                  const std::vector<std::uint32_t>& targets, int runs)
{
    const double loaded = best_time(runs, [&] { plain_read_into_memory(file.path); });
    binvdf::package_apps found;
    const double lookup =
        best_time(runs, [&] { found = binvdf::find_package_apps(file.path, held, targets, std::cout); });
    // The answer of the whole parse, as a check of the lookup.
    const auto whole = binvdf::parsepkginfo(file.path, {}, std::cout);
    binvdf::package_apps expected;
    const binvdf::id_set held_set(held.begin(), held.end());
    for (const auto& [id, package] : whole.pkgs) {
        if (held_set.count(id) == 0)
            continue;
        for (const std::uint32_t app : binvdf::package_app_ids(id, package)) {
            if (std::find(targets.begin(), targets.end(), app) != targets.end())
                expected[id].push_back(app);
        }
    }
    for (auto& [id, apps] : expected) {
        std::sort(apps.begin(), apps.end());
        apps.erase(std::unique(apps.begin(), apps.end()), apps.end());
    }
    if (found != expected)
        throw std::runtime_error(file.path + ": find_package_apps disagrees with parsepkginfo");
    std::printf("package lookup, %s layout: %zu licences of %zu packages, %zu targets, %zu packages found\n", layout,
                held.size(), held_set.size(), targets.size(), found.size());
    print_line("plain read into a buffer of its size", loaded, file.bytes);
    print_line("find_package_apps", lookup, file.bytes, times(lookup / loaded, "the read into memory (aim: 5x)"));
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
    const double selective = best_time(runs, [&] { selected = binvdf::parseappinfo(file.path, targets, std::cout); });
    for (const auto& target : file.targets) {
        const auto found =
            selected.apps.at(target.id).at("appinfo").as_record().at("common").as_record().at("name").as_text();
        if (found != target.name)
            throw std::runtime_error(file.path + ": app " + std::to_string(target.id) + " has the wrong name");
    }
    std::size_t parsed = 0;
    const double whole = best_time(1, [&] { parsed = binvdf::parseappinfo(file.path, {}, std::cout).apps.size(); });
    if (parsed != apps)
        throw std::runtime_error(file.path + ": parseappinfo found " + std::to_string(parsed) + " apps");

    print_line("plain read, 1 MiB blocks", plain, file.bytes);
    print_line("plain read of the 5 target entries", plain_entries, target_bytes);
    print_line("parseappinfo, 5 targets", selective, file.bytes,
               times(selective / plain, "the block read of the file (aim: at most 1x)"));
    print_line("parseappinfo, every app (one run)", whole, file.bytes, times(whole / plain, "the block read"));
}

// Passes over the app entries by their sizes, as the selective parse does, reading the bytes
// in one of the ways tried for it; returns a sum of the IDs, so that the passes stay.
struct app_walk {
    const char* what;
    std::size_t block;   // bytes read at the next entry, or 0 for a mapping
    std::size_t window;  // bytes mapped at a time, or 0 for the whole file
    int advice;
};

std::uint64_t walk_apps(const std::string& path, std::uint64_t first_entry, const app_walk& how)
{
    const int fd = open_file(path);
    struct stat status {};
    ::fstat(fd, &status);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    std::uint64_t sum = 0;
    std::uint64_t offset = first_entry;
    std::vector<unsigned char> buffer(how.block);
    const unsigned char* bytes = nullptr;  // the bytes of the file from `base` on, `length` of them
    std::uint64_t base = 0;
    std::size_t length = 0;
    void* mapped = nullptr;
    if (how.block != 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    while (offset + 8 <= size) {
        if (bytes == nullptr || offset < base || offset + 8 > base + length) {
            if (how.block != 0) {
                const ssize_t got = ::pread(fd, buffer.data(), how.block, static_cast<off_t>(offset));
                if (got < 8)
                    throw std::runtime_error(path + ": cannot read");
                bytes = buffer.data();
                base = offset;
                length = static_cast<std::size_t>(got);
            } else {
                if (mapped != nullptr)
                    ::munmap(mapped, length);
                base = how.window == 0 ? 0 : offset & ~std::uint64_t{4095};
                length =
                    static_cast<std::size_t>(how.window == 0 ? size : std::min<std::uint64_t>(how.window, size - base));
                mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(base));
                if (mapped == MAP_FAILED)
                    throw std::runtime_error(path + ": cannot map");
                ::madvise(mapped, length, how.advice);
                bytes = static_cast<const unsigned char*>(mapped);
            }
        }
        std::uint32_t id = 0;
        std::uint32_t entry_size = 0;
        std::memcpy(&id, bytes + (offset - base), 4);
        std::memcpy(&entry_size, bytes + (offset - base) + 4, 4);
        if (id == 0)
            break;
        sum += id;
        offset += 8 + entry_size;
    }
    if (mapped != nullptr)
        ::munmap(mapped, length);
    ::close(fd);
    return sum;
}

// The ways of reading tried for the selective parse, next to the parse and a plain read.
void bench_app_walks(const app_cache_file& file, std::uint64_t first_entry, int runs)
{
    const app_walk walks[] = {
        {"pread at the next entry, 64 KiB", 64 << 10, 0, 0},
        {"pread at the next entry, 256 KiB", 256 << 10, 0, 0},
        {"pread at the next entry, 1 MiB", 1 << 20, 0, 0},
        {"pread at the next entry, 4 MiB", 4 << 20, 0, 0},
        {"file mapped whole, sequential", 0, 0, MADV_SEQUENTIAL},
        {"file mapped whole, will need", 0, 0, MADV_WILLNEED},
        {"8 MiB windows mapped, will need", 0, 8 << 20, MADV_WILLNEED},
    };
    const double plain = best_time(runs, [&] { plain_read(file.path); });
    std::printf("  passing over the apps by their sizes (the parse's reading alone):\n");
    std::uint64_t expected = 0;
    for (const app_walk& how : walks) {
        std::uint64_t sum = 0;
        const double taken = best_time(runs, [&] { sum = walk_apps(file.path, first_entry, how); });
        if (expected == 0)
            expected = sum;
        if (sum != expected)
            throw std::runtime_error(file.path + ": the passes over the apps disagree");
        print_line(std::string("  ") + how.what, taken, file.bytes, times(taken / plain, "the block read"));
    }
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

// Runs each command RUNS times, in turns, and prints its median wall time and its peak memory.
int time_commands(int argc, char** argv)
{
    const int runs = std::max(1, std::stoi(argv[2]));
    int next = 3;
    std::string out_file = "/dev/null";
    if (next + 1 < argc && std::string(argv[next]) == "--out") {
        out_file = argv[next + 1];
        next += 2;
    }
    std::vector<std::vector<char*>> commands;
    for (; next < argc; ++next) {
        if (std::string(argv[next]) == "--")
            commands.emplace_back();
        else if (!commands.empty())
            commands.back().push_back(argv[next]);
    }
    if (commands.empty() || commands.front().empty())
        throw std::runtime_error("--time: no command after --");
    std::vector<std::vector<double>> taken(commands.size());
    std::vector<std::uint64_t> peak(commands.size(), 0);
    for (int round = 0; round < runs; ++round) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            std::vector<char*> command = commands[c];
            command.push_back(nullptr);
            const char* output = c == 0 ? out_file.c_str() : "/dev/null";
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = ::fork();
            if (child < 0)
                throw std::runtime_error(std::string("cannot start a process: ") + std::strerror(errno));
            if (child == 0) {
                const int fd = ::open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::dup2(fd, 1) < 0)
                    ::_exit(126);
                ::execvp(command[0], command.data());
                ::_exit(127);
            }
            int status = 0;
            struct rusage usage {};
            if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                throw std::runtime_error(std::string(command[0]) + " failed");
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
            taken[c].push_back(wall.count());
            peak[c] = std::max(peak[c], static_cast<std::uint64_t>(usage.ru_maxrss));  // KiB on Linux
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::sort(taken[c].begin(), taken[c].end());
        std::printf("%.1f %llu\n", taken[c][taken[c].size() / 2] * 1e3, static_cast<unsigned long long>(peak[c]));
    }
    return 0;
}

// Writes the licence lists and the targets of the end-to-end run beside the caches.
void write_lookup_inputs(const fs::path& dir, const std::vector<std::vector<std::uint32_t>>& licences,
                         const app_cache_file& apps)
{
    std::FILE* held = std::fopen((dir / "licences.txt").string().c_str(), "w");
    std::FILE* targets = std::fopen((dir / "targets.txt").string().c_str(), "w");
    std::FILE* names = std::fopen((dir / "names.txt").string().c_str(), "w");
    if (held == nullptr || targets == nullptr || names == nullptr)
        throw std::runtime_error(dir.string() + ": cannot write the licence lists");
    for (std::size_t lender = 0; lender < licences.size(); ++lender) {
        for (const std::uint32_t package : licences[lender])
            std::fprintf(held, "%zu %u\n", 1001 + lender, package);
    }
    for (const auto& target : apps.targets) {
        std::fprintf(targets, "%u\n", target.id);
        std::fprintf(names, "%s\n", target.name.c_str());
    }
    std::fclose(held);
    std::fclose(targets);
    std::fclose(names);
}

options parse_options(int argc, char** argv)
{
    options chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--generate") {
            chosen.generate = true;
            continue;
        }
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
        const bool empty = binvdf::parsepkginfo(argv[2], {}, std::cout).pkgs.empty();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        std::printf("  %-34s %9.1f ms\n", "first parse in a fresh process", taken.count() * 1e3);
        return empty ? 1 : 0;
    }
    try {
        if (argc >= 3 && std::string(argv[1]) == "--time")
            return time_commands(argc, argv);
        const options chosen = parse_options(argc, argv);
        if (chosen.generate && chosen.dir.empty())
            throw std::runtime_error("--generate needs --dir");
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
        const auto licences = cache_generator::pick_licences(packages_old.ids, lenders, licences_each);
        if (!chosen.generate) {
            // A child's peak memory includes what it inherits at fork, so measure while this process is small.
            bench_memory(self, packages_old, "older");
            bench_memory(self, packages_new, "token");
        }
        const auto apps_old =
            cache_generator::write_app_cache((dir / "appinfo_v27.vdf").string(), chosen.apps, 0x07564427);
        const auto apps_new =
            cache_generator::write_app_cache((dir / "appinfo_v29.vdf").string(), chosen.apps, 0x07564429);
        if (chosen.generate) {
            write_lookup_inputs(dir, licences, apps_old);
            return 0;
        }
        std::vector<std::uint32_t> held;
        for (const auto& list : licences)
            held.insert(held.end(), list.begin(), list.end());
        std::vector<std::uint32_t> targets;
        for (const auto& target : apps_old.targets)
            targets.push_back(target.id);

        std::printf("timings with a warm page cache, best of %d runs\n", chosen.runs);
        bench_packages(packages_old, "older", chosen.runs);
        bench_packages(packages_new, "token", chosen.runs);
        bench_lookup(packages_old, "older", held, targets, chosen.runs);
        bench_lookup(packages_new, "token", held, targets, chosen.runs);
        bench_apps(apps_old, "older", chosen.apps, chosen.runs);
        bench_app_walks(apps_old, 8, chosen.runs);
        bench_apps(apps_new, "string-table", chosen.apps, chosen.runs);
        bench_app_walks(apps_new, 16, chosen.runs);

        if (temporary)
            fs::remove_all(dir);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "binvdf_bench: %s\n", error.what());
        return 1;
    }
}
