// The layouts of the two caches, one file each: which newer layout a version number names,
// and how the entry list of a cache is read.
#pragma once

#include "parser.h"
#include "reader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace binvdf::detail {

// The newer layout that a package cache's version number names, or nothing for the older one.
std::optional<layout> newer_package_layout(std::uint32_t version);
// The package cache, read in the reader's layout; throws format_error when the bytes do not
// fit it, file_error when reading fails.
package_cache read_packages(parser& reader);
// The packages that the reader wants and that grant one or more of `apps` (sorted), each with
// those apps; every package is checked as read_packages checks it, and throws alike.
package_apps read_package_apps(parser& reader, const std::vector<std::uint32_t>& apps);
// The same, with the apps given by `apps` once every package has been checked; about
// `packages` packages are wanted.
package_apps read_package_apps_later(parser& reader, std::size_t packages,
                                     const std::function<std::vector<std::uint32_t>()>& apps);
// The packages that the reader wants, each with every app it grants, checked alike; about
// `packages` packages are wanted.
package_grants read_package_grants(parser& reader, std::size_t packages);

// The newer layout that an app cache's version number names, or nothing for the older one.
std::optional<layout> newer_app_layout(std::uint32_t version);
// The app cache, read in the reader's layout; throws format_error when the bytes do not fit
// it, file_error when reading fails.
app_cache read_apps(parser& reader);
// The app cache as read_apps reads it, and the apps whose names `take` takes.
app_search search_apps(parser& reader, const name_filter& take);
// Every app of the app cache, and the labels of those that have names, as far as a probe sees
// them.
app_listing list_labels(parser& reader);

}  // namespace binvdf::detail
