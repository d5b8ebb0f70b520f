#include "vdf/section_keys.h"

#include "utf8/utf8.h"
#include "vdf/lexer.h"

#include <cstring>

namespace vdf {

namespace {

// The grammar of the document's parser (entries of a key and a value or a section, blanks and
// comments between them, platform conditions after them), without its tree. With a `field`,
// the value of that field in each entry is kept too.
class keys_reader {
public:
    keys_reader(std::string_view text, std::string_view outer, std::string_view inner, std::string_view field)
        : text_(text), outer_(outer), inner_(inner), field_(field)
    {
    }

    std::optional<std::vector<keyed_field>> read()
    {
        // The document's checks of the bytes: UTF-8 without NUL bytes.
        if (std::memchr(text_.data(), 0, text_.size()) != nullptr || !utf8::is_valid(text_))
            return std::nullopt;
        if (!parse() || last_outer_ != place::section || last_inner_ != place::section)
            return std::nullopt;
        return std::move(keys_);
    }

private:
    // Where the last entry of a key looked up is: missing, a plain value or a section.
    enum class place { missing, value, section };
    static constexpr std::size_t max_depth = 256;  // as the document's parser nests sections

    // False where the document's parse fails.
    bool parse()
    {
        std::size_t depth = 0;
        for (;;) {
            lexer::skip_blanks(text_, pos_);
            if (at_end())
                return depth == 0;
            const char c = text_[pos_];
            if (c == '}') {
                if (depth == 0)
                    return false;
                --depth;
                in_entry_ = in_entry_ && depth >= 3;
                in_inner_ = in_inner_ && depth >= 2;
                in_outer_ = in_outer_ && depth >= 1;
                ++pos_;
                continue;
            }
            if (c == '{' || c == '[')
                return false;
            // Only the keys of the sections looked up are needed as text.
            const bool key_of_inner = in_inner_ && depth == 2;
            const bool key_of_entry = in_entry_ && depth == 3;
            const bool wanted = key_of_inner || key_of_entry || depth == 0 || (in_outer_ && depth == 1);
            if (!read_token(wanted))
                return false;
            lexer::skip_blanks(text_, pos_);
            if (!at_end() && text_[pos_] == '[') {
                if (!skip_condition())
                    return false;
                lexer::skip_blanks(text_, pos_);
            }
            if (at_end() || text_[pos_] == '}')
                return false;
            const bool section = text_[pos_] == '{';
            const bool field = key_of_entry && lexer::same_key(token_, field_);
            // Of equal keys the last counts, as VdfFile looks keys up.
            if (depth == 0 && lexer::same_key(token_, outer_)) {
                last_outer_ = section ? place::section : place::value;
                last_inner_ = place::missing;
                keys_.clear();
            } else if (in_outer_ && depth == 1 && lexer::same_key(token_, inner_)) {
                last_inner_ = section ? place::section : place::value;
                keys_.clear();
            } else if (key_of_inner) {
                keys_.push_back({token_, std::nullopt});
            } else if (field && section) {
                keys_.back().value.reset();
            }
            if (section) {
                if (depth >= max_depth)
                    return false;
                if (depth == 0)
                    in_outer_ = lexer::same_key(token_, outer_);
                else if (depth == 1 && in_outer_)
                    in_inner_ = lexer::same_key(token_, inner_);
                else if (key_of_inner)
                    in_entry_ = !field_.empty();
                ++depth;
                ++pos_;
                continue;
            }
            if (!read_token(field))
                return false;
            if (field)
                keys_.back().value = token_;
            lexer::skip_blanks(text_, pos_);
            if (!at_end() && text_[pos_] == '[' && !skip_condition())
                return false;
        }
    }

    bool at_end() const { return pos_ >= text_.size(); }

    bool skip_condition()
    {
        const std::size_t end = lexer::condition_end(text_, pos_);
        if (end == std::string_view::npos)
            return false;
        pos_ = end;
        return true;
    }

    // Reads a key or a value, into token_ when `keep`; false for quoted text that is not closed.
    bool read_token(bool keep)
    {
        token_.clear();
        if (text_[pos_] != '"') {
            const std::size_t begin = pos_;
            pos_ = lexer::word_end(text_, pos_);
            if (keep)
                token_.assign(text_.data() + begin, pos_ - begin);
            return true;
        }
        ++pos_;
        for (;;) {
            std::size_t stop = pos_;
            while (stop < text_.size() && !lexer::is(text_[stop], lexer::ends_quoted_run))
                ++stop;
            if (stop == text_.size())
                return false;
            if (keep)
                token_.append(text_.data() + pos_, stop - pos_);
            pos_ = stop;
            if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
            const char resolved = pos_ + 1 < text_.size() ? lexer::escaped(text_[pos_ + 1]) : '\0';
            if (resolved != '\0') {
                if (keep)
                    token_ += resolved;
                pos_ += 2;
            } else {
                if (keep)
                    token_ += '\\';
                ++pos_;
            }
        }
    }

    std::string_view text_;
    std::string_view outer_;
    std::string_view inner_;
    std::string_view field_;  // empty when only the keys are wanted
    std::size_t pos_ = 0;
    std::string token_;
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
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (bytes.substr(0, byte_order_mark.size()) == byte_order_mark)
        bytes.remove_prefix(byte_order_mark.size());
    return keys_reader(bytes, outer, inner, field).read();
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
