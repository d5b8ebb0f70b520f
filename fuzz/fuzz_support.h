// Helpers shared by the fuzz targets: the readers under test take file names, so each input
// is written to a scratch file first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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

/// Stops the run with a message when a property of the code under test does not hold.
#define ZEL_FUZZ_CHECK(condition, what)                                                        \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", __FILE__, __LINE__, #condition, \
                         std::string(what).c_str());                                           \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

}  // namespace zel_fuzz
