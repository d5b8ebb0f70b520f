// Fuzzes the reader of Steam's binary app cache, reading every app and then only a few
// chosen apps: any bytes either read into a result whose records can be walked or fail with
// the reader's own error.
#include "binvdf_walk.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = zel_fuzz::scratch_file("appinfo.vdf");
    zel_fuzz::write_bytes(path, data, size);
    volatile std::size_t sum = 0;
    binvdf::id_set read_whole;
    bool whole_read = false;
    try {
        auto cache = binvdf::parseappinfo(path, {}, zel_fuzz::discard());
        for (const auto& [id, app] : cache.apps) {
            sum = sum + zel_fuzz::walk(app);
            read_whole.insert(id);
        }
        whole_read = true;
    } catch (const format_error&) {
    }

    // The limit: the ID that the first app entry would have in the plainest layout, and one
    // taken from the input's last bytes, so both read and skipped entries occur.
    binvdf::id_set limit;
    std::uint32_t id = 0;
    if (size >= 12) {
        std::memcpy(&id, data + 8, 4);
        limit.insert(id);
    }
    if (size >= 4) {
        std::memcpy(&id, data + size - 4, 4);
        limit.insert(id);
    }
    limit.insert(0xFFFFFFFF);
    try {
        auto cache = binvdf::parseappinfo(path, limit, zel_fuzz::discard());
        for (const auto& [app_id, app] : cache.apps) {
            ZEL_FUZZ_CHECK(limit.count(app_id) == 1, "an app outside the limit was kept");
            sum = sum + zel_fuzz::walk(app);
        }
        if (whole_read)
            for (const auto wanted : limit)
                ZEL_FUZZ_CHECK(cache.apps.count(static_cast<std::uint32_t>(wanted)) == read_whole.count(wanted),
                               "a limited read kept other apps than the whole read");
    } catch (const format_error& error) {
        // Skipping an entry reads less than parsing it, so what read whole also reads limited.
        ZEL_FUZZ_CHECK(!whole_read, std::string("only the limited read failed: ") + error.what());
    }
    return 0;
}
