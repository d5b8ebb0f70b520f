// Fuzzes the reader of Steam's binary package cache: any bytes either read into a result
// whose records can be walked or fail with the reader's own error.
#include "binvdf_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = zel_fuzz::scratch_file("packageinfo.vdf");
    zel_fuzz::write_bytes(path, data, size);
    try {
        auto cache = binvdf::parsepkginfo(path, {}, zel_fuzz::discard());
        volatile std::size_t sum = 0;
        for (const auto& [id, package] : cache.pkgs)
            sum = sum + id + zel_fuzz::walk(package);
        // A limit keeps a subset of the same packages.
        if (!cache.pkgs.empty()) {
            const auto first = cache.pkgs.begin()->first;
            auto limited = binvdf::parsepkginfo(path, {first}, zel_fuzz::discard());
            ZEL_FUZZ_CHECK(limited.pkgs.size() == 1 && limited.pkgs.count(first) == 1,
                           "a limit did not keep exactly its package");
        }
    } catch (const binvdf::error&) {
    }
    return 0;
}
