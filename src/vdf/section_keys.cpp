#include "vdf/section_keys.h"

#include "errors.h"
#include "files/files.h"
#include "utf8/utf8.h"
#include "vdf/lexer.h"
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
        } catch (const std::system_error& failure) {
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
        } catch (const std::system_error& failure) {
            throw read_failure(path, failure);
        }
    }

    const std::string& path_;
    files::block_reader file_;
    std::size_t block_;
};

// Thrown by the reader's steps when they reach the end of the bytes at hand before the end of
// the input: the step is taken again once more bytes are there.
struct more_bytes_needed {};

// The grammar of the document's parser (entries of a key and a value or a section, blanks and
// comments between them, platform conditions after them), without its tree. With a `field`,
// the value of that field in each entry is kept too. The bytes are taken in blocks: only the
// entry being read is kept of what was read before.
class keys_reader {
public:
    keys_reader(std::string_view outer, std::string_view inner, std::string_view field)
        : outer_(outer), inner_(inner), field_(field)
    {
    }

    // Reads all of `text`.
    std::optional<std::vector<keyed_field>> read(std::string_view text)
    {
        text_ = text;
        final_ = true;
        return read_all();
    }

    // Reads the bytes of `source`, keeping them in `buffer` (emptied first).
    std::optional<std::vector<keyed_field>> read(byte_source& source, std::string& buffer)
    {
        buffer.clear();
        source_ = &source;
        buffer_ = &buffer;
        final_ = !source.read_more(buffer);
        text_ = buffer;
        return read_all();
    }

private:
    // Where the last entry of a key looked up is: missing, a plain value or a section.
    enum class place { missing, value, section };
    static constexpr std::size_t max_depth = 256;  // as the document's parser nests sections

    std::optional<std::vector<keyed_field>> read_all()
    {
        constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
        while (!final_ && text_.size() < byte_order_mark.size())
            take_more_bytes();
        if (text_.substr(0, byte_order_mark.size()) == byte_order_mark)
            pos_ = checked_ = byte_order_mark.size();
        if (!parse() || last_outer_ != place::section || last_inner_ != place::section)
            return std::nullopt;
        return std::move(keys_);
    }

    // False where the document's parse fails, or the bytes are not text as the document
    // takes it: UTF-8 without NUL bytes.
    bool parse()
    {
        std::size_t depth = 0;
        for (;;) {
            if (!check_bytes())
                return false;
            const std::size_t entry_start = pos_;
            try {
                bool done = false;
                if (!read_entry(depth, done))
                    return false;
                if (done)
                    return check_bytes();
            } catch (const more_bytes_needed&) {
                pos_ = entry_start;
                take_more_bytes();
            }
        }
    }

    // Reads one entry, or the end of a section, or the end of the text (`done`); false where
    // the document's parse fails. Throws more_bytes_needed before it changes anything.
    bool read_entry(std::size_t& depth, bool& done)
    {
        skip_blanks();
        if (at_end()) {
            done = true;
            return depth == 0;
        }
        const char c = text_[pos_];
        if (c == '}') {
            if (depth == 0)
                return false;
            --depth;
            in_entry_ = in_entry_ && depth >= 3;
            in_inner_ = in_inner_ && depth >= 2;
            in_outer_ = in_outer_ && depth >= 1;
            ++pos_;
            return true;
        }
        if (c == '{' || c == '[')
            return false;
        // Only the keys of the sections looked up are needed as text.
        const bool key_of_inner = in_inner_ && depth == 2;
        const bool key_of_entry = in_entry_ && depth == 3;
        const bool wanted = key_of_inner || key_of_entry || depth == 0 || (in_outer_ && depth == 1);
        if (!read_token(wanted, key_))
            return false;
        skip_blanks();
        if (!at_end() && text_[pos_] == '[') {
            if (!skip_condition())
                return false;
            skip_blanks();
        }
        if (at_end() || text_[pos_] == '}')
            return false;
        const bool section = text_[pos_] == '{';
        const bool field = key_of_entry && lexer::same_key(key_, field_);
        if (!section) {
            if (!read_token(field, value_))
                return false;
            skip_blanks();
            if (!at_end() && text_[pos_] == '[' && !skip_condition())
                return false;
        }

        // The whole entry is read: from here on nothing asks for more bytes.
        // Of equal keys the last counts, as VdfFile looks keys up.
        if (depth == 0 && lexer::same_key(key_, outer_)) {
            last_outer_ = section ? place::section : place::value;
            last_inner_ = place::missing;
            keys_.clear();
        } else if (in_outer_ && depth == 1 && lexer::same_key(key_, inner_)) {
            last_inner_ = section ? place::section : place::value;
            keys_.clear();
        } else if (key_of_inner) {
            keys_.push_back({key_, std::nullopt});
        } else if (field) {
            keys_.back().value = section ? std::nullopt : std::optional<std::string>(value_);
        }
        if (section) {
            if (depth >= max_depth)
                return false;
            if (depth == 0)
                in_outer_ = lexer::same_key(key_, outer_);
            else if (depth == 1 && in_outer_)
                in_inner_ = lexer::same_key(key_, inner_);
            else if (key_of_inner)
                in_entry_ = !field_.empty();
            ++depth;
            ++pos_;
        }
        return true;
    }

    bool at_end() const
    {
        if (pos_ < text_.size())
            return false;
        if (!final_)
            throw more_bytes_needed{};
        return true;
    }

    // The bytes at hand end before the input: whatever stops at their end may go on after it.
    void need_more_unless_final() const
    {
        if (!final_)
            throw more_bytes_needed{};
    }

    void skip_blanks()
    {
        lexer::skip_blanks(text_, pos_);
        // A comment may go on in the next bytes; blanks are simply skipped again.
        if (pos_ >= text_.size())
            need_more_unless_final();
    }

    bool skip_condition()
    {
        const std::size_t end = lexer::condition_end(text_, pos_);
        if (end == std::string_view::npos) {
            if (text_.find('\n', pos_) == std::string_view::npos)
                need_more_unless_final();
            return false;
        }
        pos_ = end;
        return true;
    }

    // Reads a key or a value, into `token` when `keep`; false for quoted text that is not closed.
    bool read_token(bool keep, std::string& token)
    {
        token.clear();
        if (text_[pos_] != '"') {
            const std::size_t begin = pos_;
            pos_ = lexer::word_end(text_, pos_);
            if (pos_ == text_.size())
                need_more_unless_final();
            if (keep)
                token.assign(text_.data() + begin, pos_ - begin);
            return true;
        }
        ++pos_;
        for (;;) {
            std::size_t stop = pos_;
            while (stop < text_.size() && text_[stop] != '"' && text_[stop] != '\\')
                ++stop;
            if (stop == text_.size()) {
                need_more_unless_final();
                return false;
            }
            if (keep)
                token.append(text_.data() + pos_, stop - pos_);
            pos_ = stop;
            if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
            if (pos_ + 1 == text_.size())
                need_more_unless_final();
            const char resolved = pos_ + 1 < text_.size() ? lexer::escaped(text_[pos_ + 1]) : '\0';
            if (resolved != '\0') {
                if (keep)
                    token += resolved;
                pos_ += 2;
            } else {
                if (keep)
                    token += '\\';
                ++pos_;
            }
        }
    }

    // Drops what was read before the position and appends the next block; at the end of the
    // input, the position's step is taken again with the end as the document sees it.
    void take_more_bytes()
    {
        std::string& buffer = *buffer_;
        buffer.erase(0, pos_);
        checked_ = checked_ > pos_ ? checked_ - pos_ : 0;
        pos_ = 0;
        final_ = !source_->read_more(buffer);
        text_ = buffer;
    }

    // Whether the bytes at hand that were not looked at yet are text: no NUL, well-formed
    // UTF-8, a sequence cut by the end of the block looked at with the next block.
    bool check_bytes()
    {
        std::size_t end = text_.size();
        if (!final_) {
            std::size_t lead = end;
            while (lead > checked_ && lead + 4 > end && (static_cast<unsigned char>(text_[lead - 1]) & 0xC0) == 0x80)
                --lead;
            if (lead > checked_ && static_cast<unsigned char>(text_[lead - 1]) >= 0xC0)
                end = lead - 1;
        }
        const std::string_view fresh = text_.substr(checked_, end - checked_);
        if (std::memchr(fresh.data(), 0, fresh.size()) != nullptr || !utf8::is_valid(fresh))
            return false;
        checked_ = end;
        return true;
    }

    std::string_view outer_;
    std::string_view inner_;
    std::string_view field_;  // empty when only the keys are wanted
    byte_source* source_ = nullptr;
    std::string* buffer_ = nullptr;
    std::string_view text_;  // the bytes at hand
    bool final_ = true;      // whether they reach the end of the input
    std::size_t pos_ = 0;
    std::size_t checked_ = 0;  // the bytes at hand before this are known to be text
    std::string key_;
    std::string value_;
    place last_outer_ = place::missing;  // the last top-level `outer`
    place last_inner_ = place::missing;  // the last `inner` in it
    bool in_outer_ = false;              // the open section at depth 1 is an `outer`
    bool in_inner_ = false;              // the open section at depth 2 is an `inner` in it
    bool in_entry_ = false;              // the open section at depth 3 is an entry of that; a field is wanted
    std::vector<keyed_field> keys_;
};

}  // namespace

std::optional<std::vector<keyed_field>> section_fields(std::string_view bytes, std::string_view outer,
                                                       std::string_view inner, std::string_view field)
{
    return keys_reader(outer, inner, field).read(bytes);
}

std::optional<std::vector<keyed_field>> file_section_fields(const std::string& path, std::string& buffer,
                                                            std::string_view outer, std::string_view inner,
                                                            std::string_view field, std::size_t block)
{
    file_blocks source(path, block);
    return keys_reader(outer, inner, field).read(source, buffer);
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
