#include "files/files.h"
#include "files/platform.h"

#include <filesystem>
#include <system_error>

namespace files {

namespace fs = std::filesystem;

std::string resolve_links(const std::string& path)
{
    fs::path current = native_path(path);
    for (int followed = 0;; ++followed) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error)))
            return utf8_path(current);
        if (followed == 40)
            platform::fail(platform::link_loop_error(), path, "cannot follow the links of " + path);
        fs::path target = fs::read_symlink(current, error);
        if (error)
            platform::fail(error.value(), utf8_path(current), "cannot read the link " + utf8_path(current));
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
}

std::string directory_of(const std::string& file)
{
    auto directory = native_path(file).parent_path();
    return directory.empty() ? std::string(".") : utf8_path(directory);
}

}  // namespace files
