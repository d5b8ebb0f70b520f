#include "files/files.h"

namespace files {

std::uint64_t text_hash(const std::string& bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

fingerprint fingerprint_of(const std::string& path)
{
    fingerprint result = status_of(path);
    if (!result.exists)
        return result;
    result.hash = text_hash(read_file(path));
    return result;
}

}  // namespace files
