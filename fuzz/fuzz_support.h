// Helpers shared by the fuzz targets: most code under test takes file names, so inputs are
// written to scratch files first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zel_fuzz {

/// A directory of this process's own for scratch files, on a memory file system where there
/// is one (the writers flush to disk on every call, which a disk would make slow).
inline const std::filesystem::path& scratch_directory()
{
    // Never destroyed, so that the clean-up at exit still knows the path.
    static const std::filesystem::path* const directory = [] {
        std::error_code error;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, error))
            base = std::filesystem::temp_directory_path();
        auto* path = new std::filesystem::path(base / ("zel-fuzz-" + std::to_string(::getpid())));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_directory(), ignored);
        });
        return path;
    }();
    return *directory;
}

/// The path of the scratch file `name`.
inline std::string scratch_file(const std::string& name)
{
    return (scratch_directory() / name).string();
}

/// Writes the bytes to `path`, replacing what was there; aborts when that fails, since every
/// later check would be meaningless.
inline void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

inline void write_text(const std::string& path, const std::string& text)
{
    write_bytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

/// The bytes of the file at `path`, or nothing when there is no such file.
inline std::optional<std::string> read_text(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

/// The input cut at its first `count - 1` NUL bytes: at most `count` parts, the last keeping
/// any further NUL bytes. Texts that hold a NUL byte are refused by every reader anyway.
inline std::vector<std::string> split_input(const std::uint8_t* data, std::size_t size, std::size_t count)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < count)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

/// Runs in the scratch directory while it lives and then goes back, so that the code under
/// test finds its files in the working directory and the fuzzer's relative paths (corpus,
/// crash files) keep working.
class in_scratch_directory {
public:
    in_scratch_directory() : previous_(::open(".", O_RDONLY | O_DIRECTORY))
    {
        if (previous_ < 0 || ::chdir(scratch_directory().c_str()) != 0) {
            std::perror("chdir");
            std::abort();
        }
    }
    ~in_scratch_directory()
    {
        if (::fchdir(previous_) != 0)
            std::abort();
        ::close(previous_);
    }
    in_scratch_directory(const in_scratch_directory&) = delete;
    in_scratch_directory& operator=(const in_scratch_directory&) = delete;

private:
    int previous_;
};

/// Stops the run with a message when a property of the code under test does not hold.
#define ZEL_FUZZ_CHECK(condition, what)                                                                                \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #condition,                      \
                         std::string(what).c_str());                                                                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

}  // namespace zel_fuzz
