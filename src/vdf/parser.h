// The one parser of the text VDF format. It walks the grammar once (entries of a key and a
// value or a section, blanks and comments between them, platform conditions after them) and
// hands what it reads to a consumer: the builder of VdfFile's tree, or a reader that keeps
// only the keys of one section. The consumer is a template parameter, so handing it an entry
// costs no more than the code that it runs.
//
// A consumer provides:
//   static constexpr bool counts_lines;  whether the parser counts lines for it and names them
//       in format_error; without, the lines it hands over are 0 and a failure throws
//       not_a_document.
//   bool wants_key(std::size_t depth);   whether it needs the text of the key that follows,
//       `depth` sections deep (a key that is not needed is passed over, not copied)
//   bool wants_value(std::size_t depth, std::string_view key);  likewise for the key's value
//   void value(std::size_t depth, std::string_view key, std::string_view value,
//              std::size_t first_line, std::size_t last_line);
//   void open_section(std::size_t depth, std::string_view key, std::size_t first_line,
//                     std::size_t brace_line);
//   void close_section(std::size_t depth, std::size_t brace_line);  `depth` is the section's own
// Each is told only of an entry read whole, so a parser that stops at the end of the bytes at
// hand has told nothing of the entry it stopped in.
#pragma once

#include "errors.h"
#include "vdf/lexer.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdf {

/// The bytes that may stand before a text to say that it is UTF-8; not part of the document.
inline constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

/// Deepest nesting of sections that the parser accepts.
inline constexpr std::size_t max_depth = 256;

/// What the parser throws for a consumer that counts no lines: the text is not a document.
struct not_a_document {};

template <class Consumer>
class parser {
public:
    /// A parser that hands what it reads to `consumer`; its format errors name `path`.
    explicit parser(Consumer& consumer, std::string path = {}) : consumer_(consumer), path_(std::move(path)) {}

    /// Reads `text`, the next bytes of the input, and returns how many of them it read: all
    /// when `final` (they reach the end of the input), else those before the entry that their
    /// end cuts, which are to be given again with the bytes that follow them. Throws
    /// format_error, or not_a_document for a consumer that counts no lines.
    std::size_t read(std::string_view text, bool final)
    {
        text_ = text;
        final_ = final;
        pos_ = 0;
        for (;;) {
            const std::size_t entry_start = pos_;
            const std::size_t entry_line = line_;
            try {
                if (!read_step())
                    return pos_;
            } catch (const more_bytes_needed&) {
                pos_ = entry_start;
                line_ = entry_line;
                return entry_start;
            }
        }
    }

private:
    static constexpr bool counts_lines = Consumer::counts_lines;

    // Thrown by the steps when they reach the end of the bytes at hand before the end of the
    // input: the step is taken again once more bytes are there.
    struct more_bytes_needed {};

    // A section still open, as an error message names it.
    struct open_section {
        std::string key;
        std::size_t first_line;
        std::optional<std::string_view> indent;  // of its key, when the key begins its line
    };

    // Reads one entry or the end of a section; false at the end of the input.
    bool read_step()
    {
        skip_blanks();
        if (at_end()) {
            if (depth_ > 0)
                fail_unclosed();
            return false;
        }
        const char c = text_[pos_];
        if (c == '}') {
            close_section();
            return true;
        }
        if (c == '{')
            fail(line_, "opening brace without a key");
        if (c == '[')
            fail(line_, "condition without an entry");
        read_entry();
        return true;
    }

    void read_entry()
    {
        const std::size_t first_line = line_;
        [[maybe_unused]] const std::size_t key_begin = pos_;
        read_token(consumer_.wants_key(depth_), key_);
        skip_blanks();
        if (!at_end() && text_[pos_] == '[') {
            skip_condition();
            skip_blanks();
        }
        if (at_end() || text_[pos_] == '}')
            fail(first_line, "key " + shown(key_) + " has no value");
        if (text_[pos_] == '{') {
            if (depth_ >= max_depth)
                fail(first_line, "sections nested deeper than " + std::to_string(max_depth) + " levels");
            if constexpr (counts_lines)
                open_.push_back({key_, first_line, indentation(key_begin)});
            consumer_.open_section(depth_, key_, first_line, line_);
            ++depth_;
            ++pos_;
            return;
        }
        read_token(consumer_.wants_value(depth_, key_), value_);
        std::size_t last_line = line_;
        skip_blanks();
        if (!at_end() && text_[pos_] == '[') {
            skip_condition();
            last_line = line_;
        }
        consumer_.value(depth_, key_, value_, first_line, last_line);
    }

    void close_section()
    {
        if (depth_ == 0)
            fail(line_, "closing brace without an open section");
        --depth_;
        if constexpr (counts_lines) {
            open_section closed = std::move(open_.back());
            open_.pop_back();
            const auto brace_indent = indentation(pos_);
            if (!misplaced_close_ && !open_.empty() && brace_indent && closed.indent && open_.back().indent &&
                *brace_indent != *closed.indent && *brace_indent == *open_.back().indent)
                misplaced_close_ = std::move(closed);
        }
        consumer_.close_section(depth_, line_);
        ++pos_;
    }

    [[noreturn]] void fail_unclosed() const
    {
        if constexpr (!counts_lines) {
            throw not_a_document{};
        } else {
            // A brace that closed a section at its parent's indent was most likely the parent's:
            // the section without a brace of its own is the one to name.
            const open_section& unclosed = misplaced_close_ ? *misplaced_close_ : open_.back();
            fail(unclosed.first_line, "section " + shown(unclosed.key) + " is not closed (the file ends at line " +
                                          std::to_string(last_line()) + ")");
        }
    }

    [[noreturn]] void fail(std::size_t line, const std::string& what) const
    {
        if constexpr (!counts_lines) {
            throw not_a_document{};
        } else {
            // Whatever went wrong after a runaway quote is its consequence: the quote is the fault.
            if (runaway_quote_)
                throw format_error(path_, format_error::at_line{*runaway_quote_ + 1}, "quoted text is not closed");
            throw format_error(path_, format_error::at_line{line + 1}, what);
        }
    }

    // A key as a message shows it: a runaway key must not make a message of megabytes.
    static std::string shown(const std::string& key)
    {
        constexpr std::size_t longest = 80;
        return "\"" + (key.size() <= longest ? key : key.substr(0, longest) + "...") + "\"";
    }

    bool at_end() const
    {
        if (pos_ < text_.size())
            return false;
        need_more_unless_final();
        return true;
    }

    // The bytes at hand end before the input: whatever stops at their end may go on after it.
    void need_more_unless_final() const
    {
        if (!final_)
            throw more_bytes_needed{};
    }

    // The number of the text's last line, from 1.
    std::size_t last_line() const
    {
        return text_.empty() || text_.back() == '\n' ? std::max<std::size_t>(line_, 1) : line_ + 1;
    }

    // The blanks before `at` when nothing else stands before it on its line.
    std::optional<std::string_view> indentation(std::size_t at) const
    {
        std::size_t begin = at;
        while (begin > 0 && (text_[begin - 1] == ' ' || text_[begin - 1] == '\t'))
            --begin;
        if (begin > 0 && text_[begin - 1] != '\n')
            return std::nullopt;
        return text_.substr(begin, at - begin);
    }

    void skip_blanks()
    {
        lexer::skip_blanks(text_, pos_, counts_lines ? &line_ : nullptr);
        // A comment may go on in the next bytes; blanks are simply skipped again.
        if (pos_ == text_.size())
            need_more_unless_final();
    }

    // A platform condition such as [$WIN32]: kept in the text, ignored for lookups.
    void skip_condition()
    {
        const std::size_t end = lexer::condition_end(text_, pos_);
        if (end == std::string_view::npos) {
            if (text_.find('\n', pos_) == std::string_view::npos)
                need_more_unless_final();
            fail(line_, "condition is not closed");
        }
        pos_ = end;
    }

    // Reads a key or a value, into `token` when `keep`.
    void read_token(bool keep, std::string& token)
    {
        token.clear();
        if (text_[pos_] == '"') {
            read_quoted(keep, token);
            return;
        }
        const std::size_t begin = pos_;
        pos_ = lexer::word_end(text_, pos_);
        if (pos_ == text_.size())
            need_more_unless_final();
        if (keep)
            token.assign(text_.data() + begin, pos_ - begin);
    }

    void read_quoted(bool keep, std::string& token)
    {
        const std::size_t first_line = line_;
        ++pos_;
        [[maybe_unused]] std::size_t line_begin = pos_;  // where the quoted text's current line begins
        for (;;) {
            std::size_t run = pos_;
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
                   (!counts_lines || text_[run] != '\n'))
                ++run;
            if (keep)
                token.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end())
                fail(first_line, "quoted text is not closed");
            const char c = text_[pos_];
            if (c == '"') {
                // Quoted text may hold line breaks, but when its closing quote opens the next
                // line's text it more likely lacks its own: every quote after it is then read
                // the wrong way round, and what fails in the end fails only because of it.
                if constexpr (counts_lines) {
                    if (line_ != first_line && !runaway_quote_ &&
                        text_.find_first_not_of(" \t\r\v\f", line_begin) == pos_)
                        runaway_quote_ = first_line;
                }
                ++pos_;
                return;
            }
            if (c == '\\') {
                if (pos_ + 1 == text_.size())
                    need_more_unless_final();
                if (const char resolved = pos_ + 1 < text_.size() ? lexer::escaped(text_[pos_ + 1]) : '\0';
                    resolved != '\0') {
                    if (keep)
                        token += resolved;
                    pos_ += 2;
                    continue;
                }
            } else {  // a line feed, where lines are counted
                ++line_;
                line_begin = pos_ + 1;
            }
            if (keep)
                token += c;
            ++pos_;
        }
    }

    Consumer& consumer_;
    std::string path_;
    std::string_view text_;  // the bytes at hand
    bool final_ = true;      // whether they reach the end of the input
    std::size_t pos_ = 0;
    std::size_t line_ = 0;
    std::size_t depth_ = 0;
    std::string key_;
    std::string value_;
    std::vector<open_section> open_;  // where lines are counted
    // The line where the first quoted text began whose closing quote was the first thing on
    // a later line.
    std::optional<std::size_t> runaway_quote_;
    // The first section closed by a brace at its parent's indent, not its own.
    std::optional<open_section> misplaced_close_;
};

}  // namespace vdf
