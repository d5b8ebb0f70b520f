// Steam's package and app caches and the lenders' licence lists for the tests of the window's
// game search, written from what they hold.
#pragma once

#include "binvdf_bytes.h"
#include "support/zel_test.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zel_test {

struct cached_package {
    std::uint32_t id;
    std::vector<std::uint32_t> apps;
};

struct cached_app {
    std::uint32_t id;
    std::string name;
    std::string type = "Game";
};

/// packageinfo.vdf (the older layout) holding `packages`, each with the apps it grants.
inline std::string package_cache_bytes(const std::vector<cached_package>& packages)
{
    namespace bytes = binvdf_bytes;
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

/// appinfo.vdf (the older layout) holding `apps`, each with its name and kind.
inline std::string app_cache_bytes(const std::vector<cached_app>& apps)
{
    namespace bytes = binvdf_bytes;
    std::string entries;
    for (const auto& app : apps) {
        const std::string common = bytes::text("name", app.name) + bytes::text("type", app.type);
        entries += bytes::app_entry(
            app.id, bytes::section("appinfo", bytes::int32("appid", app.id) + bytes::section("common", common)) +
                        bytes::end_of_record);
    }
    return bytes::app_cache(entries);
}

/// Writes the two caches below the Steam data folder `steam_data`, and each lender's licence
/// list (lender ID to the package IDs it holds), with `line_end` ending the list's lines.
inline void write_game_caches(const fs::path& steam_data, const std::vector<cached_package>& packages,
                              const std::vector<cached_app>& apps,
                              const std::map<std::string, std::vector<std::string>>& licences,
                              const std::string& line_end = "\n")
{
    write_file(steam_data / "appcache" / "packageinfo.vdf", package_cache_bytes(packages));
    write_file(steam_data / "appcache" / "appinfo.vdf", app_cache_bytes(apps));
    for (const auto& [uid, held] : licences)
        write_file(steam_data / "userdata" / uid / "config" / "localconfig.vdf",
                   with_line_end(localconfig_vdf({}, held), line_end));
}

}  // namespace zel_test
