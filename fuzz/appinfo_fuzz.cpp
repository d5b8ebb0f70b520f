// Fuzzes the reader of Steam's binary app cache, reading every app and then only a few
// chosen apps: any bytes either read into a result whose records can be walked or fail with
// the reader's own error. The listing of every app's label, which reads less of each app than
// a whole read, reads what reads whole, and in the older layout (the only one tried for its
// version) lists the same apps.
#include "binvdf/layouts.h"
#include "binvdf_walk.h"

#include <algorithm>
#include <cstring>
#include <sstream>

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

    try {
        const binvdf::app_listing listing = binvdf::list_apps(path, zel_fuzz::discard());
        ZEL_FUZZ_CHECK(std::adjacent_find(listing.ids.begin(), listing.ids.end(),
                                          [](std::uint32_t a, std::uint32_t b) { return a >= b; }) == listing.ids.end(),
                       "the listing's IDs do not ascend");
        ZEL_FUZZ_CHECK(
            std::includes(listing.ids.begin(), listing.ids.end(), listing.named.begin(), listing.named.end()),
            "the listing names apps it does not list");
        ZEL_FUZZ_CHECK(listing.name_ends.size() == listing.named.size() &&
                           listing.kinds.size() == listing.named.size() &&
                           (listing.named.empty() || listing.name_ends.back() == listing.names.size()),
                       "the listing's names do not fit its apps");
        for (std::size_t i = 0; i < listing.named.size(); ++i)
            sum = sum + listing.name(i).size() + listing.type(i).size();
        std::uint32_t version = 0;
        if (size >= 4)
            std::memcpy(&version, data, 4);
        if (whole_read && !binvdf::detail::newer_app_layout(version))
            ZEL_FUZZ_CHECK(std::vector<std::uint32_t>(read_whole.begin(), read_whole.end()) == listing.ids,
                           "the listing lists other apps than the whole read");
    } catch (const format_error& error) {
        ZEL_FUZZ_CHECK(!whole_read, std::string("only the listing failed: ") + error.what());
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
