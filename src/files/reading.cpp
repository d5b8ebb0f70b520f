#include "files/files.h"

namespace files {

std::string block_reader::read_rest()
{
    std::string bytes;
    if (next_ < size_)
        bytes.reserve(static_cast<std::size_t>(size_ - next_));
    char block[1 << 16];
    while (const std::size_t count = read(block, sizeof block))
        bytes.append(block, count);
    return bytes;
}

std::string read_file(const std::string& path)
{
    return block_reader(path).read_rest();
}

}  // namespace files
