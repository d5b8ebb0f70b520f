// Fuzzes the reader of Steam's binary package cache: any bytes either read into a result
// whose records can be walked or fail with the reader's own error.
#include "binvdf_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = zel_fuzz::scratch_file("packageinfo.vdf");
    zel_fuzz::write_bytes(path, data, size);
    binvdf::package_cache cache;
    try {
        cache = binvdf::parsepkginfo(path, {}, zel_fuzz::discard());
        volatile std::size_t sum = 0;
        for (const auto& [id, package] : cache.pkgs)
            sum = sum + id + zel_fuzz::walk(package);
    } catch (const format_error&) {
        return 0;
    }
    // A file that reads whole also reads with a limit, keeping just the package asked for.
    if (!cache.pkgs.empty()) {
        const auto first = cache.pkgs.begin()->first;
        try {
            auto limited = binvdf::parsepkginfo(path, {first}, zel_fuzz::discard());
            ZEL_FUZZ_CHECK(limited.pkgs.size() == 1 && limited.pkgs.count(first) == 1,
                           "a limit did not keep exactly its package");
        } catch (const format_error& error) {
            ZEL_FUZZ_CHECK(false, std::string("the whole file read, the limited read failed: ") + error.what());
        }
    }
    return 0;
}
