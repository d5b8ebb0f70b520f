// Small package and app caches and settings for the tests of the source report and the game
// search, stated as the packages, apps and priority order they hold.
#pragma once

#include "binvdf_bytes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace source_caches {

namespace bytes = binvdf_bytes;

struct package_spec {
    std::uint32_t id;
    std::vector<std::uint32_t> apps;
};

struct app_spec {
    std::uint32_t id;
    std::string name;
    std::string type = "Game";
};

inline std::string package_cache(const std::vector<package_spec>& packages)
{
    std::string entries;
    for (const auto& package : packages) {
        std::string appids;
        for (std::size_t i = 0; i < package.apps.size(); ++i)
            appids += bytes::int32(std::to_string(i), package.apps[i]);
        const std::string details = bytes::int32("packageid", package.id) + bytes::int32("billingtype", 10) +
                                    bytes::section("appids", appids) +
                                    bytes::section("depotids", bytes::int32("0", package.id + 1));
        entries += bytes::package_entry(package.id,
                                        bytes::section(std::to_string(package.id), details) + bytes::end_of_record);
    }
    return bytes::package_cache(entries);
}

inline std::string app_cache(const std::vector<app_spec>& apps)
{
    std::string entries;
    for (const auto& app : apps) {
        const std::string common = bytes::text("name", app.name) + bytes::text("type", app.type);
        entries += bytes::app_entry(
            app.id, bytes::section("appinfo", bytes::int32("appid", app.id) + bytes::section("common", common)) +
                        bytes::end_of_record);
    }
    return bytes::app_cache(entries);
}

inline std::string settings_with_order(const std::vector<std::string>& order)
{
    std::string list;
    for (const auto& uid : order)
        list += (list.empty() ? "\"" : ", \"") + uid + "\"";
    return "{\"order\": [" + list + "], \"steampath\": \"../..\", \"steampath2\": \"../../steam\"}";
}

}  // namespace source_caches
