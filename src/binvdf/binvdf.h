// binvdf: the reader of Steam's binary caches appcache/packageinfo.vdf and appcache/appinfo.vdf.
//
// A parse returns a result that owns every record it holds; records and values are light
// views into that result and stay valid as long as the result (or a copy of it) lives.
#pragma once

#include "errors.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace binvdf {

/// The four kinds of value in a key-value record.
enum class kind : std::uint8_t { record, text, uint32, uint64 };

/// Package IDs or app IDs to keep; empty keeps every entry.
using id_set = std::set<std::int64_t>;

class record;
class value;

namespace detail {
struct storage;

// One stored entry: 16 bytes, so that a whole package cache fits in memory several times over.
struct entry {
    std::uint32_t name_and_kind;  // name index << 2 | kind
    std::uint32_t size;           // text length (all ones: measure it) or number of entries
    union {
        std::uint64_t number;
        const char* text;  // ends with a NUL
        const entry* entries;
    };
};

std::string_view name_of(const storage* store, const entry& item);
record make_record(const storage* store, const entry* entries, std::size_t size);
}  // namespace detail

/// One value of a record: a nested record, a text (UTF-8) or an unsigned integer.
class value {
public:
    /// The value's kind; throws nothing, as do the three tests below.
    kind type() const { return static_cast<kind>(item_->name_and_kind & 3u); }
    bool is_record() const { return type() == kind::record; }
    bool is_text() const { return type() == kind::text; }
    /// True for both integer kinds.
    bool is_integer() const { return type() == kind::uint32 || type() == kind::uint64; }

    /// The nested record; throws lookup_failure for any other kind.
    record as_record() const;
    /// The text as UTF-8; throws lookup_failure for any other kind.
    std::string_view as_text() const;
    /// The number of a 32-bit or 64-bit integer; throws lookup_failure for any other kind.
    std::uint64_t as_integer() const;

private:
    friend class record;
    value(const detail::storage* store, const detail::entry* item) : store_(store), item_(item) {}
    const detail::storage* store_;
    const detail::entry* item_;
};

/// One named value of a record, as the record's iteration yields it.
struct field {
    std::string_view name;
    binvdf::value value;
};

/// A key-value record: names mapped to values, in the order in which each name first occurred.
class record {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = field;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = field;

        field operator*() const { return {detail::name_of(store_, *item_), value(store_, item_)}; }
        iterator& operator++()
        {
            ++item_;
            return *this;
        }
        iterator operator++(int)
        {
            iterator old = *this;
            ++item_;
            return old;
        }
        bool operator==(const iterator& other) const { return item_ == other.item_; }
        bool operator!=(const iterator& other) const { return item_ != other.item_; }

    private:
        friend class record;
        iterator(const detail::storage* store, const detail::entry* item) : store_(store), item_(item) {}
        const detail::storage* store_;
        const detail::entry* item_;
    };

    /// An empty record.
    record() = default;

    /// The number of names; throws nothing, as do empty(), begin() and end().
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    /// Iteration over the entries in order, each yielded as a field.
    iterator begin() const { return {store_, entries_}; }
    iterator end() const { return {store_, entries_ + size_}; }

    /// The value under `name`, or nothing when the record lacks it.
    std::optional<value> find(std::string_view name) const;
    /// The value under `name`; throws lookup_failure when the record lacks it.
    value at(std::string_view name) const;
    /// The nested record under `name`, or nothing when it is missing or not a record.
    std::optional<record> find_record(std::string_view name) const;
    /// The text under `name`, or nothing when it is missing or not a text.
    std::optional<std::string_view> find_text(std::string_view name) const;
    /// The integer under `name`, or nothing when it is missing or not an integer.
    std::optional<std::uint64_t> find_integer(std::string_view name) const;

private:
    friend class value;
    friend record detail::make_record(const detail::storage*, const detail::entry*, std::size_t);
    record(const detail::storage* store, const detail::entry* entries, std::size_t size)
        : store_(store), entries_(entries), size_(size)
    {}
    const detail::storage* store_ = nullptr;
    const detail::entry* entries_ = nullptr;
    std::size_t size_ = 0;
};

/// What parsepkginfo returns. `version` and `universe` are "0x" and lower-case hex digits.
struct package_cache {
    std::string version;
    std::string universe;
    /// Package ID to package record: `sha1`, `change` (and `token` in the newer layout),
    /// then the entries of the package's key-value record.
    std::map<std::uint32_t, record> pkgs;
    std::shared_ptr<const detail::storage> storage;
};

/// What parseappinfo returns. `version` and `universe` are "0x" and lower-case hex digits.
struct app_cache {
    std::string version;
    std::string universe;
    /// App ID to app record: `data_size`, `data_pos`, `unknown1`, `last_updated`,
    /// `access_token`, `sha1`, `change` (and `binary_sha1` in the newer layouts), then the
    /// entries of the app's key-value record.
    std::map<std::uint32_t, record> apps;
    std::shared_ptr<const detail::storage> storage;
};

/// Reads the package cache at `filename`, keeping the packages in `limit` (all when it is
/// empty); every package is read either way. Diagnostics for an unknown type byte go to
/// `diagnostics`. Throws file_error when the file cannot be read, format_error when its bytes
/// do not fit the layout.
package_cache parsepkginfo(const std::string& filename, const id_set& limit = {},
                           std::ostream& diagnostics = std::cout);

/// The apps that `package`, the record of the package `id` as parsepkginfo gives it, grants: the
/// integers of its record `<id>` > `appids` that fit 32 bits, in order, up to the first entry
/// there that is a record.
std::vector<std::uint32_t> package_app_ids(std::uint32_t id, const record& package);

/// For each package, the apps asked for that it grants, in ascending order.
using package_apps = std::map<std::uint32_t, std::vector<std::uint32_t>>;

/// Reads the package cache at `filename` for the packages of `packages` that grant (as
/// package_app_ids tells) one or more of `apps`, each with those of `apps` that it grants.
/// The whole file is checked as parsepkginfo checks it, failing with the same errors and the
/// same diagnostics, but no other package is kept and only these are read into records.
package_apps find_package_apps(const std::string& filename, std::vector<std::uint32_t> packages,
                               std::vector<std::uint32_t> apps, std::ostream& diagnostics = std::cout);

/// As find_package_apps, with the apps asked for given by `apps` only once every package has
/// been checked, so that the pass over the file can go on while they are being found. `apps` is
/// called once a read in a layout gets that far; it is not to throw format_error.
package_apps find_package_apps_later(const std::string& filename, std::vector<std::uint32_t> packages,
                                     const std::function<std::vector<std::uint32_t>()>& apps,
                                     std::ostream& diagnostics = std::cout);

/// What find_package_grants returns: packages in ascending order, each with the apps it grants,
/// in ascending order, kept flat (a family holds tens of thousands of packages).
struct package_grants {
    std::vector<std::uint32_t> packages;
    /// The apps of packages[i] end at app_ends[i] in `apps`, and start where those of the
    /// package before end.
    std::vector<std::size_t> app_ends;
    std::vector<std::uint32_t> apps;
};

/// Reads the package cache at `filename` for the packages of `packages` that grant an app, each
/// with every app it grants (as package_app_ids tells); checked as find_package_apps checks it,
/// and failing alike. A package whose `<ID>` > `appids` is as Steam writes it (one of each, its
/// entries named 0, 1, 2 and so on, none a record) is not read into records.
package_grants find_package_grants(const std::string& filename, std::vector<std::uint32_t> packages,
                                   std::ostream& diagnostics = std::cout);

/// Reads the app cache at `filename`, parsing only the apps in `limit` (all when it is empty)
/// and passing over the others by their size. Diagnostics for an unknown type byte go to
/// `diagnostics`. Throws file_error when the file cannot be read, format_error when its bytes
/// do not fit the layout.
app_cache parseappinfo(const std::string& filename, const id_set& limit = {}, std::ostream& diagnostics = std::cout);

/// What an app goes by, from its record in the app cache.
struct app_label {
    std::uint32_t id = 0;
    /// appinfo > common > name: its text, or its integer in decimal.
    std::string name;
    /// appinfo > common > type ("Game", "DLC", ...) as the name is given, or empty when it is
    /// missing or a record.
    std::string type;
};

/// The label of the app `id` from `app`, its record as parseappinfo gives it; nothing when the
/// record has no appinfo > common > name or that is a record. Throws nothing but bad_alloc.
std::optional<app_label> label_of(std::uint32_t id, const record& app);

/// Whether an app's name is one that a search takes; it is given decoded (UTF-8).
using name_filter = std::function<bool(std::string_view name)>;

/// What find_apps returns.
struct app_search {
    /// The apps asked for by ID, as parseappinfo gives them.
    app_cache wanted;
    /// The apps whose label's name the filter took, one for each app ID, in ascending order.
    std::vector<app_label> named;
};

/// Reads the app cache at `filename` for the apps `wanted` (none when it is empty), as
/// parseappinfo reads those of its limit, and finds the apps whose names `take` takes in the
/// same pass. Each other app is looked into only as far as its name, so that faults after the
/// name (and a later entry that would replace it) go unnoticed, as they do in an app that is
/// passed over; an app whose name is taken is checked whole, as a wanted one is, and labelled
/// as label_of labels it, which `take` must take again. An app whose bytes do not fit a layout
/// as far as its name (or, having none, up to the end its size gives) fails the read in that
/// layout as a wanted one would, so that the layout is chosen as for a read by ID. Throws as
/// parseappinfo does.
app_search find_apps(const std::string& filename, const id_set& wanted, const name_filter& take,
                     std::ostream& diagnostics = std::cout);

/// What list_apps returns: a label for each app that has a name, kept in a few flat arrays (a
/// cache holds a hundred thousand names and more).
struct app_listing {
    /// Every app ID of the cache, ascending, each once.
    std::vector<std::uint32_t> ids;
    /// The IDs of the apps that have a name, ascending.
    std::vector<std::uint32_t> named;
    /// The names of the apps of `named`, in their order, one after another: the name of
    /// named[i] ends at name_ends[i], and starts where the one before it ends.
    std::string names;
    std::vector<std::size_t> name_ends;
    /// The type of each app of `named`, as its place in `types`, which holds each type once
    /// (empty for an app without one), in the order in which they first occur.
    std::vector<std::uint32_t> kinds;
    std::vector<std::string> types;

    /// The name and the type of named[i], as app_label gives them.
    std::string_view name(std::size_t i) const
    {
        const std::size_t start = i == 0 ? 0 : name_ends[i - 1];
        return std::string_view(names).substr(start, name_ends[i] - start);
    }
    std::string_view type(std::size_t i) const { return types[kinds[i]]; }
};

/// Reads the app cache at `filename` for every app's ID and label. Each app is looked into as
/// find_apps looks into an app whose name it does not take, only further: as far as its name
/// and its type, or the end of the common record that holds its name when it has no type
/// there, so that faults after them (and later entries that would replace them) go unnoticed;
/// no app is checked whole. An app whose bytes do not fit a layout that far (or, having no
/// name, up to the end its size gives) fails the read in that layout, so that the layout is
/// chosen as for find_apps. Throws as parseappinfo does.
app_listing list_apps(const std::string& filename, std::ostream& diagnostics = std::cout);

/// The bytes as a byte-string literal: b'...' with escapes, or b"..." when the bytes hold a
/// single quote and no double quote.
std::string byte_literal(std::string_view bytes);

}  // namespace binvdf
