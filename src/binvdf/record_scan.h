// A pass over the key-value record of a package that checks its bytes as the parser reads them
// but builds nothing, for reads that keep only a few packages: most of a package cache is
// checked and passed over, and the scan is a tight loop over the buffered bytes.
#pragma once

#include "file_input.h"
#include "reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace binvdf::detail {

// The apps a scan looks out for, with a bit table that rules out nearly every other number at
// the cost of one load.
class app_watch_list {
public:
    explicit app_watch_list(const std::vector<std::uint32_t>& apps) : apps_(apps)
    {
        for (const std::uint32_t app : apps)
            bits_[slot(app) / 64] |= std::uint64_t{1} << (slot(app) % 64);
    }

    bool contains(std::uint64_t number) const
    {
        if (number > 0xFFFFFFFF)
            return false;
        const auto app = static_cast<std::uint32_t>(number);
        if ((bits_[slot(app) / 64] >> (slot(app) % 64) & 1) == 0)
            return false;
        return std::binary_search(apps_.begin(), apps_.end(), app);
    }

private:
    static constexpr int slot_bits = 12;
    static std::uint32_t slot(std::uint32_t app) { return (app * 0x9E3779B1u) >> (32 - slot_bits); }

    const std::vector<std::uint32_t>& apps_;  // sorted
    std::uint64_t bits_[(1 << slot_bits) / 64] = {};
};

namespace scan {

// The NUL that ends the text at `text`, or `end` or past it when there is none before `end`.
// Bytes past `end` may be loaded: the buffer has name_slack readable bytes after its end.
inline const unsigned char* find_nul(const unsigned char* text, const unsigned char* end)
{
    // Most names are list indexes of a few digits. Branching on each byte, rather than working
    // the length out of a loaded word, lets the processor guess where the next entry starts and
    // go on with it before the load arrives: lengths repeat, so the guesses mostly hold.
    if (text[0] == 0)
        return text;
    if (text[1] == 0)
        return text + 1;
    if (text[2] == 0)
        return text + 2;
    return find_nul_in_words(text, end);
}

inline bool named(const unsigned char* name, const unsigned char* nul, std::string_view expected)
{
    return static_cast<std::size_t>(nul - name) == expected.size() &&
           std::memcmp(name, expected.data(), expected.size()) == 0;
}

}  // namespace scan

// The name of an entry as a scan sees it: its bytes up to the NUL, or, where names are kept
// in a string table, its index there.
struct entry_name {
    const unsigned char* start;
    const unsigned char* end;  // the NUL
    std::uint32_t index;

    bool is(std::string_view expected) const { return scan::named(start, end, expected); }
};

// A scan that only checks the bytes.
struct no_watch {
    static constexpr bool indexed_names = false;
    static constexpr bool can_stop = false;
    std::uint32_t name_count() const { return 0; }
    bool done() const { return false; }
    void on_record(int, const entry_name&) {}
    void on_value(int, type_byte, const entry_name&, const unsigned char*, const unsigned char*) {}
    void on_end(int) {}
};

// What a package scan looks out for: the numbers listed directly in the record named by the
// package's ID > appids, which it checks against `apps`, notes in `listed`, or both. Earlier
// entries of a repeated name and entries after a nested record count too, so a package with
// none of the apps among them grants none of them; one with such a number is read again in
// full to tell. Where the record is as Steam writes it (`plain`: one record of each name, the
// entries of appids named 0, 1, 2 and so on, none of them a record), the numbers noted are
// exactly the apps that the package grants.
struct appids_watch : no_watch {
    appids_watch(std::string_view package_id, const app_watch_list* watched, std::vector<std::uint32_t>* noted)
        : package(package_id), apps(watched), listed(noted)
    {}

    void on_record(int depth, const entry_name& name)
    {
        if (depth == 1) {
            in_package = name.is(package);
            if (in_package && ++package_records > 1)
                plain = false;
        } else if (depth == 2) {
            in_appids = in_package && name.is("appids");
            if (in_appids && ++appids_records > 1)
                plain = false;
        } else if (depth == 3 && in_appids) {
            plain = false;
        }
    }
    void on_value(int depth, type_byte type, const entry_name& name, const unsigned char* value, const unsigned char*)
    {
        if (depth == 1) {
            if (name.is(package))
                plain = false;
            return;
        }
        if (depth == 2) {
            if (in_package && name.is("appids"))
                plain = false;
            return;
        }
        if (depth != 3 || !in_appids)
            return;
        if (plain) {
            char digits[10];
            const auto written = std::to_chars(digits, digits + sizeof digits, position++);
            plain = name.is(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
        }
        if (type == type_byte::text)
            return;
        const std::uint64_t number = type == type_byte::uint32 ? load_u32(value) : load_u64(value);
        if (number > 0xFFFFFFFF)
            return;
        if (apps != nullptr && apps->contains(number))
            found = true;
        if (listed != nullptr)
            listed->push_back(static_cast<std::uint32_t>(number));
    }

    std::string_view package;  // the package's ID in decimal
    const app_watch_list* apps;
    std::vector<std::uint32_t>* listed;
    // Whether the record at depth 2 is named by the package's ID, and the one at depth 3 in it
    // is its appids.
    bool in_package = false;
    bool in_appids = false;
    bool found = false;
    bool plain = true;
    int package_records = 0;
    int appids_records = 0;
    std::uint32_t position = 0;  // of the next entry of appids
};

// Whether the watch is done; the position then moves to `p`, after the entry that did it.
template <typename Watch>
bool stopped(file_input& in, const unsigned char* p, const Watch& watch)
{
    if constexpr (Watch::can_stop) {
        if (watch.done()) {
            in.advance(static_cast<std::size_t>(p - in.here()));
            return true;
        }
    }
    return false;
}

// Passes over the entries of a record whose first type byte is at the position, up to and
// including its end byte, where the position then stands, telling `watch` of each entry and
// each end byte as it goes (the depth is that of the record holding the entry or ended by the
// end byte: 1 for the outermost), or up to the entry after which the watch is done, if it can
// be. False when the bytes do not fit the layout (the parser would fail on them; it tells
// how), and the position is then anywhere. Throws file_error when reading fails.
template <typename Watch>
bool scan_record(file_input& in, Watch& watch)
{
    // The depth of the record whose entries are read, as parser::read_entries counts it.
    int depth = 1;
    const unsigned char* p = in.here();
    const unsigned char* end = p + in.buffered();
    for (;;) {
        // One entry, taken only when all of it is buffered; else more is read and it is taken again.
        if (p < end) {
            const unsigned char type = *p;
            if (type == static_cast<unsigned char>(type_byte::end)) {
                ++p;
                watch.on_end(depth);
                if (--depth == 0) {
                    in.advance(static_cast<std::size_t>(p - in.here()));
                    return true;
                }
                if (stopped(in, p, watch))
                    return true;
                continue;
            }
            entry_name name{p + 1, nullptr, 0};
            const unsigned char* value;
            if constexpr (Watch::indexed_names) {
                value = name.start + 4;
                if (value <= end) {
                    name.index = load_u32(name.start);
                    if (name.index >= watch.name_count())
                        return false;
                }
            } else {
                name.end = scan::find_nul(name.start, end);
                value = name.end + 1;
            }
            if (value <= end) {
                if (type == static_cast<unsigned char>(type_byte::uint32)) {
                    if (end - value >= 4) {
                        watch.on_value(depth, type_byte::uint32, name, value, value + 4);
                        p = value + 4;
                        if (stopped(in, p, watch))
                            return true;
                        continue;
                    }
                } else if (type == static_cast<unsigned char>(type_byte::record)) {
                    if (depth >= max_depth)
                        return false;
                    watch.on_record(depth, name);
                    ++depth;
                    p = value;
                    if (stopped(in, p, watch))
                        return true;
                    continue;
                } else if (type == static_cast<unsigned char>(type_byte::text)) {
                    const unsigned char* text_end = scan::find_nul(value, end);
                    if (text_end < end) {
                        watch.on_value(depth, type_byte::text, name, value, text_end);
                        p = text_end + 1;
                        if (stopped(in, p, watch))
                            return true;
                        continue;
                    }
                } else if (type == static_cast<unsigned char>(type_byte::uint64)) {
                    if (end - value >= 8) {
                        watch.on_value(depth, type_byte::uint64, name, value, value + 8);
                        p = value + 8;
                        if (stopped(in, p, watch))
                            return true;
                        continue;
                    }
                } else {
                    return false;
                }
            }
        }
        // The entry at p reaches past the buffered bytes: keep what was passed, read more.
        in.advance(static_cast<std::size_t>(p - in.here()));
        if (!in.ensure(in.buffered() + 1))
            return false;
        p = in.here();
        end = p + in.buffered();
    }
}

}  // namespace binvdf::detail
