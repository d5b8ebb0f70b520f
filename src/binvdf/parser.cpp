#include "parser.h"

#include "text_decoding.h"

#include <algorithm>

namespace binvdf::detail {

namespace {

// The number as "0x" and lower-case hex digits without leading zeros, without allocating.
struct hex_text {
    explicit hex_text(std::uint64_t number)
    {
        std::size_t count = 0;
        do {
            ++count;
        } while (count < 16 && (number >> (4 * count)) != 0);
        digits[0] = '0';
        digits[1] = 'x';
        size = count + 2;
        for (std::size_t i = size; i > 2; --i, number >>= 4)
            digits[i - 1] = "0123456789abcdef"[number & 0xF];
    }
    std::string_view view() const { return {digits, size}; }

    char digits[18];
    std::size_t size;
};

}  // namespace

id_filter::id_filter(const id_set& limit) : everything_(limit.empty())
{
    // IDs outside the 32-bit range can match no entry.
    for (const std::int64_t id : limit) {
        if (id >= 0 && id <= 0xFFFFFFFF)
            ids_.push_back(static_cast<std::uint32_t>(id));
    }
}

id_filter::id_filter(std::vector<std::uint32_t> ids) : everything_(false), ids_(std::move(ids))
{
    const std::uint32_t largest = ids_.empty() ? 0 : *std::max_element(ids_.begin(), ids_.end());
    // As many words as the list has IDs, and a little more for short lists.
    if (!ids_.empty() && largest / 64 < ids_.size() + 4096) {
        bits_.resize(largest / 64 + 1);
        for (const std::uint32_t id : ids_)
            bits_[id / 64] |= std::uint64_t{1} << (id % 64);
        ids_ = {};
        return;
    }
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

parser::parser(const std::string& filename, file_input& input, const layout& form, const id_filter& wanted,
               std::ostream* diagnostics)
    : filename_(filename), in_(input), form_(form), diagnostics_(diagnostics), store_(std::make_shared<storage>()),
      memory_(*store_), names_(*store_, memory_), records_(memory_), wanted_(wanted)
{
    in_.set_end(in_.size());
    in_.seek(0);
}

void parser::read_header(std::string& version, std::string& universe)
{
    version = hex_text(read_uint32("the version")).view();
    universe = hex_text(read_uint32("the universe")).view();
}

std::uint32_t parser::fixed_name(std::string_view name)
{
    // The name table loads whole words past a name's start.
    std::string padded(name);
    padded.append(name_slack, '\0');
    // No byte of the file is to blame should it be one name too many: report offset 0.
    return intern(std::string_view(padded).substr(0, name.size()), in_.offset());
}

void parser::add_hex(const open_record& rec, std::uint32_t name, std::uint32_t number)
{
    add_ascii(rec, name, hex_text(number).view());
}

void parser::add_sha1(const open_record& rec, std::uint32_t name, std::string_view bytes)
{
    char digits[2 * sha1_size];
    char* out = digits;
    for (const char byte : bytes.substr(0, sha1_size)) {
        const auto number = static_cast<unsigned char>(byte);
        *out++ = "0123456789ABCDEF"[number >> 4];
        *out++ = "0123456789ABCDEF"[number & 0xF];
    }
    add_ascii(rec, name, std::string_view(digits, sizeof digits));
}

// Adds a text made here, of ASCII characters, which needs no decoding.
void parser::add_ascii(const open_record& rec, std::uint32_t name, std::string_view text)
{
    records_.add(rec, text_entry(name, memory_.copy_text(text), text.size()));
}

record parser::close(const open_record& rec)
{
    if (records_.size(rec) > 0xFFFFFFFFu)
        fail(in_.offset(), "a record holds too many entries");
    const auto [entries, count] = records_.close(rec);
    return make_record(store_.get(), entries, count);
}

// The steps of reading a record are used in this file only; those marked inline are folded
// into the loop below, which keeps the hot path as fast as one long function.
void parser::read_entries(const open_record* rec, int depth)
{
    const bool keep = rec != nullptr;
    for (;;) {
        const type_byte type = read_type();
        if (type == type_byte::end)
            return;
        std::string_view raw_name;
        const std::uint32_t name = read_name(keep, raw_name);
        const entry item = read_value(type, name, raw_name, keep, depth);
        if (keep)
            records_.add(*rec, item);
    }
}

inline type_byte parser::read_type()
{
    if (!in_.ensure(1))
        fail_before_type();
    const auto type = static_cast<type_byte>(*in_.here());
    in_.advance(1);
    return type;
}

// The name of an entry, interned when the entry is kept; `raw` gets its bytes for messages,
// valid until the next read.
inline std::uint32_t parser::read_name(bool keep, std::string_view& raw)
{
    if (form_.string_table)
        return read_table_name(keep, raw);
    raw = read_text();
    if (!keep)
        return 0;
    return intern(raw, raw.size() + 1);
}

inline std::uint32_t parser::read_table_name(bool keep, std::string_view& raw)
{
    const std::uint32_t index = read_uint32("a name index");
    if (index >= table_.names.size())
        fail(in_.offset() - 4, "name index " + std::to_string(index) + " is out of range (the string table has " +
                                   std::to_string(table_.names.size()) + " names)");
    std::uint32_t& name = table_.names[index];
    if ((name & string_table::resolved) != 0) {
        raw = store_->names[name & ~string_table::resolved];
        return name & ~string_table::resolved;
    }
    raw = std::string_view(table_.texts.data() + name);
    if (!keep)
        return 0;
    const std::uint32_t interned = intern(raw, 4);
    name = interned | string_table::resolved;
    return interned;
}

// The index of a name whose bytes were read `back` bytes before the position.
inline std::uint32_t parser::intern(std::string_view raw, std::uint64_t back)
{
    const std::size_t index = names_.intern(raw);
    if (index >= max_names)
        fail(in_.offset() - back, "too many distinct names");
    return static_cast<std::uint32_t>(index);
}

// The value after an entry's name; an entry that is not kept gives an empty one.
inline entry parser::read_value(type_byte type, std::uint32_t name, std::string_view raw_name, bool keep, int depth)
{
    switch (type) {
    case type_byte::record: return read_nested_record(name, raw_name, keep, depth);
    case type_byte::text: return read_text_value(name, keep);
    case type_byte::uint32: return number_entry(name, kind::uint32, read_uint32("a 32-bit integer"));
    case type_byte::uint64: return number_entry(name, kind::uint64, read_uint64("a 64-bit integer"));
    default: unknown_type(type, raw_name);
    }
}

entry parser::read_nested_record(std::uint32_t name, std::string_view raw_name, bool keep, int depth)
{
    const std::uint64_t record_offset = type_offset(raw_name);
    if (depth >= max_depth)
        fail(record_offset, "records nest more than " + std::to_string(max_depth) + " levels deep");
    if (!keep) {
        read_entries(nullptr, depth + 1);
        return {};
    }
    const open_record child = records_.open();
    read_entries(&child, depth + 1);
    if (records_.size(child) > 0xFFFFFFFFu)
        fail(record_offset, "a record holds too many entries");
    const auto [entries, count] = records_.close(child);
    return record_entry(name, entries, count);
}

inline entry parser::read_text_value(std::uint32_t name, bool keep)
{
    const std::string_view raw = read_text();
    if (!keep)
        return {};
    const std::size_t size = decoded_size(raw);
    char* text = memory_.allocate_text(size + 1);
    decode_into(raw, size, text);
    text[size] = '\0';
    return text_entry(name, text, size);
}

// The raw bytes of a text, without its NUL; valid until the next read.
inline std::string_view parser::read_text()
{
    const std::optional<std::size_t> length = in_.find_nul();
    if (!length)
        fail_inside(in_.offset(), "a text");
    const auto* start = reinterpret_cast<const char*>(in_.here());
    in_.advance(*length + 1);
    return {start, *length};
}

// The offset of the type byte of the entry whose name was just read.
inline std::uint64_t parser::type_offset(std::string_view raw_name) const
{
    return in_.offset() - (form_.string_table ? 4 : raw_name.size() + 1) - 1;
}

void parser::unknown_type(type_byte type, std::string_view raw_name)
{
    const auto byte = static_cast<char>(type);
    const std::string shown_type = byte_literal(std::string_view(&byte, 1));
    // Before the input moves: the name's bytes lie in its buffer.
    const std::string name = decode_text(raw_name);
    const std::uint64_t offset = type_offset(raw_name);
    if (diagnostics_ != nullptr) {
        in_.ensure(static_cast<std::size_t>(std::min<std::uint64_t>(50, in_.remaining())));
        const std::size_t shown = std::min<std::size_t>(50, in_.buffered());
        *diagnostics_ << "unknown\t " << shown_type << ' ' << name << '\n'
                      << byte_literal(std::string_view(reinterpret_cast<const char*>(in_.here()), shown)) << '\n';
    }
    fail(offset, "unknown type byte " + shown_type + " of the entry '" + name + "'");
}

void parser::fail(std::uint64_t offset, const std::string& what) const
{
    throw format_error(filename_, format_error::at_offset{offset}, what);
}

// A message for bytes that end too early, naming the entry being read.
void parser::fail_inside(std::uint64_t offset, const char* what) const
{
    fail(offset, ending() + " inside " + what + entry_label("of"));
}

void parser::fail_before_type() const
{
    fail(in_.offset(), ending() + " where a type byte is expected" + entry_label("in"));
}

void parser::fail_unended(const char* list) const
{
    fail(in_.offset(), std::string("file ends before the end of the ") + list);
}

// " <preposition> <kind> <id>" while an entry is read, else nothing.
std::string parser::entry_label(const char* preposition) const
{
    if (entry_kind_ == nullptr)
        return {};
    return std::string(" ") + preposition + " " + entry_kind_ + " " + std::to_string(entry_id_);
}

std::string parser::ending() const
{
    return in_.end() == in_.size() ? "file ends" : "app list ends at the string table";
}

std::uint32_t file_version(file_input& input)
{
    input.seek(0);
    return input.ensure(4) ? load_u32(input.here()) : 0;
}

}  // namespace binvdf::detail
