#include "vdf/section_keys.h"

#include "errors.h"
#include "files/files.h"
#include "utf8/utf8.h"
#include "vdf/lexer.h"
#include "vdf/parser.h"
#include "vdf/text_file.h"

#include <cstring>
#include <memory>
#include <system_error>

namespace vdf {

namespace {

// Where a reader's bytes come from: a text in memory, or a file read in blocks.
class byte_source {
public:
    virtual ~byte_source() = default;
    // Appends the next bytes to `buffer`; false when there are none. Throws file_error.
    virtual bool read_more(std::string& buffer) = 0;
};

// A file read in blocks: a large list is never wholly in memory, so its pages are not all new
// to the process (on some machines each new page costs more than reading it).
class file_blocks : public byte_source {
public:
    file_blocks(const std::string& path, std::size_t block) : path_(path), file_(open(path)), block_(block) {}

    bool read_more(std::string& buffer) override
    {
        const std::size_t kept = buffer.size();
        buffer.resize(kept + block_);
        std::size_t count = 0;
        try {
            count = file_.read(buffer.data() + kept, block_);
        } catch (const file_error& failure) {
            throw read_failure(path_, failure);
        }
        buffer.resize(kept + count);
        return count > 0;
    }

private:
    static files::block_reader open(const std::string& path)
    {
        try {
            return files::block_reader(path);
        } catch (const file_error& failure) {
            throw read_failure(path, failure);
        }
    }

    const std::string& path_;
    files::block_reader file_;
    std::size_t block_;
};

// The parser's consumer that keeps the entries of `outer` > `inner`, with the value of `field`
// in each when a field is named, and no tree: only the keys of those sections are copied.
class section_reader {
public:
    static constexpr bool counts_lines = false;

    section_reader(std::string_view outer, std::string_view inner, std::string_view field)
        : outer_(outer), inner_(inner), field_(field)
    {}

    bool wants_key(std::size_t depth) const
    {
        return depth == 0 || (in_outer_ && depth == 1) || key_of_inner(depth) || key_of_entry(depth);
    }

    bool wants_value(std::size_t depth, std::string_view key) const { return is_field(depth, key); }

    void value(std::size_t depth, std::string_view key, std::string_view value, std::size_t, std::size_t)
    {
        entry(depth, key, value);
    }

    void open_section(std::size_t depth, std::string_view key, std::size_t, std::size_t)
    {
        entry(depth, key, std::nullopt);
        if (depth == 0)
            in_outer_ = lexer::same_key(key, outer_);
        else if (depth == 1 && in_outer_)
            in_inner_ = lexer::same_key(key, inner_);
        else if (key_of_inner(depth))
            in_entry_ = !field_.empty();
    }

    void close_section(std::size_t depth, std::size_t)
    {
        in_entry_ = in_entry_ && depth >= 3;
        in_inner_ = in_inner_ && depth >= 2;
        in_outer_ = in_outer_ && depth >= 1;
    }

    /// The entries, once the parser has read the whole text; nothing when either section is
    /// missing or a plain value.
    std::optional<std::vector<keyed_field>> entries() &&
    {
        if (last_outer_ != place::section || last_inner_ != place::section)
            return std::nullopt;
        return std::move(keys_);
    }

private:
    // Where the last entry of a key looked up is: missing, a plain value or a section.
    enum class place { missing, value, section };

    bool key_of_inner(std::size_t depth) const { return in_inner_ && depth == 2; }
    bool key_of_entry(std::size_t depth) const { return in_entry_ && depth == 3; }
    bool is_field(std::size_t depth, std::string_view key) const
    {
        return key_of_entry(depth) && lexer::same_key(key, field_);
    }

    // An entry read whole; `value` is nothing for a section.
    void entry(std::size_t depth, std::string_view key, std::optional<std::string_view> value)
    {
        const place kind = value ? place::value : place::section;
        // Of equal keys the last counts, as VdfFile looks keys up.
        if (depth == 0 && lexer::same_key(key, outer_)) {
            last_outer_ = kind;
            last_inner_ = place::missing;
            keys_.clear();
        } else if (in_outer_ && depth == 1 && lexer::same_key(key, inner_)) {
            last_inner_ = kind;
            keys_.clear();
        } else if (key_of_inner(depth)) {
            keys_.push_back({std::string(key), std::nullopt});
        } else if (is_field(depth, key)) {
            keys_.back().value = value ? std::optional<std::string>(*value) : std::nullopt;
        }
    }

    std::string_view outer_;
    std::string_view inner_;
    std::string_view field_;             // empty when only the keys are wanted
    place last_outer_ = place::missing;  // the last top-level `outer`
    place last_inner_ = place::missing;  // the last `inner` in it
    bool in_outer_ = false;              // the open section at depth 1 is an `outer`
    bool in_inner_ = false;              // the open section at depth 2 is an `inner` in it
    bool in_entry_ = false;              // the open section at depth 3 is an entry of that; a field is wanted
    std::vector<keyed_field> keys_;
};

// The bytes that the parser reads: a whole text, or those of a source, taken in blocks into a
// buffer that keeps only the entry that the parser has not read whole.
class bytes_at_hand {
public:
    explicit bytes_at_hand(std::string_view text) : text_(text) {}

    bytes_at_hand(byte_source& source, std::string& buffer) : source_(&source), buffer_(&buffer)
    {
        buffer.clear();
        final_ = !source.read_more(buffer);
        text_ = buffer;
    }

    std::string_view text() const { return text_; }
    // Whether they reach the end of the input.
    bool final() const { return final_; }

    // Drops the first `used` bytes and appends the next block.
    void take_more(std::size_t used)
    {
        buffer_->erase(0, used);
        final_ = !source_->read_more(*buffer_);
        text_ = *buffer_;
    }

private:
    byte_source* source_ = nullptr;
    std::string* buffer_ = nullptr;
    std::string_view text_;
    bool final_ = true;
};

// The entries that `reader` keeps of `input`; nothing where the document's parse fails or the
// bytes are not text as the document takes it (UTF-8 without NUL bytes).
std::optional<std::vector<keyed_field>> read_entries(section_reader reader, bytes_at_hand input)
{
    while (!input.final() && input.text().size() < byte_order_mark.size())
        input.take_more(0);
    std::size_t pos = input.text().substr(0, byte_order_mark.size()) == byte_order_mark ? byte_order_mark.size() : 0;
    std::size_t checked = pos;  // the bytes before this are known to be text
    parser<section_reader> entries(reader);
    try {
        for (;;) {
            // A UTF-8 sequence cut by the end of the block is looked at with the next block.
            const std::string_view text = input.text();
            std::size_t end = text.size();
            if (!input.final()) {
                std::size_t lead = end;
                while (lead > checked && lead + 4 > end && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
                    --lead;
                if (lead > checked && static_cast<unsigned char>(text[lead - 1]) >= 0xC0)
                    end = lead - 1;
            }
            const std::string_view fresh = text.substr(checked, end - checked);
            if (std::memchr(fresh.data(), 0, fresh.size()) != nullptr || !utf8::is_valid(fresh))
                return std::nullopt;
            checked = end;
            pos += entries.read(text.substr(pos), input.final());
            if (input.final())
                return std::move(reader).entries();
            input.take_more(pos);
            checked = checked > pos ? checked - pos : 0;
            pos = 0;
        }
    } catch (const not_a_document&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<keyed_field>> section_fields(std::string_view bytes, std::string_view outer,
                                                       std::string_view inner, std::string_view field)
{
    return read_entries(section_reader(outer, inner, field), bytes_at_hand(bytes));
}

std::optional<std::vector<keyed_field>> file_section_fields(const std::string& path, std::string& buffer,
                                                            std::string_view outer, std::string_view inner,
                                                            std::string_view field, std::size_t block)
{
    file_blocks source(path, block);
    return read_entries(section_reader(outer, inner, field), bytes_at_hand(source, buffer));
}

std::optional<std::vector<std::string>> section_keys(std::string_view bytes, std::string_view outer,
                                                     std::string_view inner)
{
    auto entries = section_fields(bytes, outer, inner, {});
    if (!entries)
        return std::nullopt;
    std::vector<std::string> keys;
    keys.reserve(entries->size());
    for (auto& entry : *entries)
        keys.push_back(std::move(entry.key));
    return keys;
}

}  // namespace vdf
