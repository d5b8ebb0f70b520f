// One parse of a cache: reads the fields and the key-value records of its entries into a
// storage and words its failures. The layout files read the entry lists with it.
#pragma once

#include "binvdf/binvdf.h"
#include "file_input.h"
#include "key_names.h"
#include "reader.h"
#include "record_builder.h"
#include "storage.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace binvdf::detail {

// The names of the app layout that keeps them at the end of the file, named by their index.
struct string_table {
    // Marks an element of `names` that holds a name index.
    static constexpr std::uint32_t resolved = 0x80000000;
    // The texts, each ended by a NUL, then name_slack zero bytes.
    memory_block texts{0};
    // By index: where the text starts in `texts`, or, once an entry that is kept used it, its
    // name index with the resolved bit.
    std::vector<std::uint32_t, huge_block_allocator<std::uint32_t>> names;
};

// The IDs of the entries that a parse keeps: every one, or those of a list.
class id_filter {
public:
    // The IDs of `limit` that fit 32 bits; every ID when `limit` is empty.
    explicit id_filter(const id_set& limit);
    // The IDs of the list, which need not be sorted; none when it is empty.
    explicit id_filter(std::vector<std::uint32_t> ids);

    bool contains(std::uint32_t id) const
    {
        if (everything_)
            return true;
        if (!bits_.empty())
            return id < bits_.size() * 64 && (bits_[id / 64] >> (id % 64) & 1) != 0;
        if (!step_to(id))
            cursor_ = static_cast<std::size_t>(std::lower_bound(ids_.begin(), ids_.end(), id) - ids_.begin());
        return cursor_ < ids_.size() && ids_[cursor_] == id;
    }

private:
    bool everything_;
    // Many IDs below a bound that is not much larger than their number, as a family's licences
    // are, are held as one bit each: no sorting, one load to look one up. Others are sorted.
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> ids_;  // sorted, each once
    mutable std::size_t cursor_ = 0;  // where the last ID asked for lies or would lie

    // IDs mostly ascend through a cache, so the place of the next one is usually the last
    // one's or the one after it: whether moving the cursor by at most one place finds it.
    bool step_to(std::uint32_t id) const
    {
        if (cursor_ < ids_.size() && ids_[cursor_] < id) {
            if (cursor_ + 1 < ids_.size() && ids_[cursor_ + 1] < id)
                return false;
            ++cursor_;
            return true;
        }
        return cursor_ == 0 || ids_[cursor_ - 1] < id;
    }
};

class parser {
public:
    // A parse of `input` from its first byte, keeping the entries whose IDs `wanted` holds;
    // a null `diagnostics` prints nothing.
    parser(const std::string& filename, file_input& input, const layout& form, const id_filter& wanted,
           std::ostream* diagnostics);

    const layout& form() const { return form_; }
    file_input& input() { return in_; }
    // The storage of the records built, for the result.
    std::shared_ptr<const storage> stored() const { return store_; }

    // Whether the entry with this ID is kept.
    bool wanted(std::uint32_t id) const { return wanted_.contains(id); }
    // The string table that the names of the records are indexes into.
    void use_string_table(string_table table) { table_ = std::move(table); }

    // The fields before an entry's record. Each throws format_error, naming `what`, when the
    // readable bytes end first, and file_error when reading fails.
    std::uint32_t read_uint32(const char* what) { return load_u32(take(4, what)); }
    std::uint64_t read_uint64(const char* what) { return load_u64(take(8, what)); }
    // The 20 bytes of a SHA-1, valid until the next read.
    std::string_view read_sha1(const char* what)
    {
        return {reinterpret_cast<const char*>(take(sha1_size, what)), sha1_size};
    }
    // The ID that starts the next entry of a list, or nothing when it is `list_end`; `list`
    // and `id` name the list and the ID in messages.
    std::optional<std::uint32_t> read_id(std::uint32_t list_end, const char* list, const char* id)
    {
        if (in_.remaining() == 0)
            fail_unended(list);
        const std::uint32_t number = read_uint32(id);
        return number == list_end ? std::nullopt : std::optional<std::uint32_t>(number);
    }
    // Reads the version and the universe that start the file, as "0x" and lower-case hex
    // digits.
    void read_header(std::string& version, std::string& universe);

    // Reads an entry list into `kept`: `list.next_id()` gives the ID of each entry, or nothing
    // at the list's end, and `list.read_entry(id)` reads the entry and gives its record if it
    // is kept. Messages name the entry being read as "<kind> <ID>".
    template <typename List>
    void read_list(std::map<std::uint32_t, record>& kept, const char* kind, List& list)
    {
        for (;;) {
            entry_kind_ = nullptr;
            const std::optional<std::uint32_t> id = list.next_id();
            if (!id)
                return;
            entry_kind_ = kind;
            entry_id_ = *id;
            // IDs mostly ascend, so the end is the usual place of a new one.
            if (const std::optional<record> entry = list.read_entry(*id))
                kept.insert_or_assign(kept.end(), *id, *entry);
        }
    }

    // The index of a name that the parse itself gives an entry.
    std::uint32_t fixed_name(std::string_view name);
    // A new record, nested in the records open before it.
    open_record open() { return records_.open(); }
    void add_number(const open_record& rec, std::uint32_t name, kind type, std::uint64_t number)
    {
        records_.add(rec, number_entry(name, type, number));
    }
    // Adds a 32-bit number as a text of "0x" and lower-case hex digits.
    void add_hex(const open_record& rec, std::uint32_t name, std::uint32_t number);
    // Adds a SHA-1 as a text of 40 upper-case hex digits.
    void add_sha1(const open_record& rec, std::uint32_t name, std::string_view bytes);
    // Reads the entries of a key-value record up to and including its end byte: into `rec`,
    // or past them when it is null. Throws format_error when they do not fit the layout.
    void read_record(const open_record* rec)
    {
        read_entries(rec, 1);
        ++records_read_;
    }
    // Counts a record whose bytes were checked without read_record, whole or as far as a
    // search needs.
    void count_record() { ++records_read_; }
    // How many records were read or checked: a measure of how far the bytes fit the layout.
    std::uint64_t records_read() const { return records_read_; }
    // The record `rec`, closed.
    record close(const open_record& rec);

    // Throws format_error with the file, the offset and `what`.
    [[noreturn]] void fail(std::uint64_t offset, const std::string& what) const;
    // How the end of the readable bytes is called in messages.
    std::string ending() const;

private:
    // `count` bytes at the position, valid until the next read; moves past them.
    const unsigned char* take(std::size_t count, const char* what)
    {
        if (!in_.ensure(count))
            fail_inside(in_.offset(), what);
        const unsigned char* bytes = in_.here();
        in_.advance(count);
        return bytes;
    }
    [[noreturn]] void fail_inside(std::uint64_t offset, const char* what) const;
    [[noreturn]] void fail_before_type() const;
    [[noreturn]] void fail_unended(const char* list) const;
    std::string entry_label(const char* preposition) const;

    void read_entries(const open_record* rec, int depth);
    type_byte read_type();
    std::uint32_t read_name(bool keep, std::string_view& raw);
    std::uint32_t read_table_name(bool keep, std::string_view& raw);
    std::uint32_t intern(std::string_view raw, std::uint64_t back);
    entry read_value(type_byte type, std::uint32_t name, std::string_view raw_name, bool keep, int depth);
    entry read_nested_record(std::uint32_t name, std::string_view raw_name, bool keep, int depth);
    entry read_text_value(std::uint32_t name, bool keep);
    std::string_view read_text();
    std::uint64_t type_offset(std::string_view raw_name) const;
    [[noreturn]] void unknown_type(type_byte type, std::string_view raw_name);
    void add_ascii(const open_record& rec, std::uint32_t name, std::string_view text);

    const std::string& filename_;
    file_input& in_;
    layout form_;
    std::ostream* diagnostics_;
    std::shared_ptr<storage> store_;
    arena memory_;
    name_table names_;
    record_builder records_;
    const id_filter& wanted_;
    string_table table_;
    const char* entry_kind_ = nullptr;  // "package" or "app" while an entry is read
    std::uint32_t entry_id_ = 0;
    std::uint64_t records_read_ = 0;
};

// The version number at the start of the file, or 0 when the file is too short to hold one;
// throws file_error when reading fails.
std::uint32_t file_version(file_input& input);

}  // namespace binvdf::detail
