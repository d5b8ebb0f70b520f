#include "vdf/text_file.h"

#include "files/files.h"
#include "vdf/section_keys.h"

#include <filesystem>

namespace vdf {

file_error read_failure(const std::string& path, const file_error& failure)
{
    // Windows refuses to open a directory as a file and says only that access was denied.
    std::error_code error;
    if (failure.code() == std::errc::is_a_directory || (failure.code() == std::errc::permission_denied &&
                                                        std::filesystem::is_directory(files::native_path(path), error)))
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
