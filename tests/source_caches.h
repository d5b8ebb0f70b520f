// Small package and app caches and settings for the tests of the source report and the game
// search, stated as the packages, apps and priority order they hold.
#pragma once

#include "binvdf_bytes.h"
#include "support/game_caches.h"

#include <cstdint>
#include <string>
#include <vector>

namespace source_caches {

namespace bytes = binvdf_bytes;

// The same caches as the window's tests build.
using package_spec = zel_test::cached_package;
using app_spec = zel_test::cached_app;

inline std::string package_cache(const std::vector<package_spec>& packages)
{
    return zel_test::package_cache_bytes(packages);
}

inline std::string app_cache(const std::vector<app_spec>& apps)
{
    return zel_test::app_cache_bytes(apps);
}

inline std::string settings_with_order(const std::vector<std::string>& order)
{
    std::string list;
    for (const auto& uid : order)
        list += (list.empty() ? "\"" : ", \"") + uid + "\"";
    return "{\"order\": [" + list + "], \"steampath\": \"../..\", \"steampath2\": \"../../steam\"}";
}

}  // namespace source_caches
