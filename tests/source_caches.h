// Small package and app caches and settings for the tests of the source report and the game
// search, stated as the packages, apps and priority order they hold.
#pragma once

#include "binvdf_bytes.h"
#include "support/game_caches.h"
#include "support/zel_test.h"

#include <gtest/gtest.h>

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

// The worked example's Steam: lenders 101, 202 (disabled) and 303 in this order of priority.
// Packages 12 and 34 (lender A; 34 also B) grant 500 and 510; 56 (lender C) grants 600. The
// app cache is each test's own.
class worked_example : public ::testing::Test {
protected:
    worked_example()
        : tree(zel_test::config_vdf({{"101", 1}, {"303", 3}},
                                    {{"101", "Lender A"}, {"202", "Lender B"}, {"303", "Lender C"}}))
    {
        zel_test::write_file(tree.disabled(), zel_test::disabled_vdf({{"202", 2}}));
        zel_test::write_file(tree.settings(), settings_with_order({"101", "202", "303"}));
        licences("101", {"12", "34"});
        licences("202", {"34"});
        licences("303", {"56"});
        packages({{12, {500}}, {34, {500, 510}}, {56, {600}}});
    }

    void licences(const std::string& uid, const std::vector<std::string>& keys)
    {
        zel_test::write_file(tree.data() / "userdata" / uid / "config" / "localconfig.vdf",
                             zel_test::localconfig_vdf({}, keys));
    }
    void packages(const std::vector<package_spec>& specs) { write_packages(package_cache(specs)); }
    void apps(const std::vector<app_spec>& specs) { write_apps(app_cache(specs)); }
    void write_packages(const std::string& content)
    {
        zel_test::write_file(tree.data() / "appcache" / "packageinfo.vdf", content);
    }
    void write_apps(const std::string& content)
    {
        zel_test::write_file(tree.data() / "appcache" / "appinfo.vdf", content);
    }

    zel_test::steam_tree tree;
};

}  // namespace source_caches
