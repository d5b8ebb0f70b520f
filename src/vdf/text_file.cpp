#include "vdf/text_file.h"

#include "files/files.h"
#include "vdf/section_keys.h"

namespace vdf {

file_error read_failure(const std::string& path, const file_error& failure)
{
    if (failure.code() == std::errc::is_a_directory)
        return file_error(path, "cannot read " + path + ": it is a directory");
    if (failure.code() == std::errc::no_such_device)
        return file_error(path, "cannot read " + path + ": it is not a regular file");
    return file_error(path, "cannot read " + path + ": " + failure.code().message());
}

std::string file_bytes(const std::string& path)
{
    try {
        return files::read_file(path);
    } catch (const file_error& failure) {
        throw read_failure(path, failure);
    }
}

}  // namespace vdf
