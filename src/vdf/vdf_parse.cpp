// Reading a text VDF file: bytes to checked text, text to lines, lines to a parse tree.
#include "vdf/vdf_document.h"

#include "files/files.h"
#include "utf8/utf8.h"
#include "vdf/lexer.h"
#include "vdf/section_keys.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vdf {

namespace {

const std::string utf8_byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

namespace {

// A key as a message shows it: a runaway key must not make a message of megabytes.
std::string shown(const std::string& key)
{
    constexpr std::size_t longest = 80;
    return "\"" + (key.size() <= longest ? key : key.substr(0, longest) + "...") + "\"";
}

// One pass over the text, no recursion: the open sections are kept on a stack.
class parser {
public:
    parser(std::string_view text, const std::string& path) : text_(text), path_(path) {}

    parsed_text run()
    {
        // A section's entries are gathered beside it while it is open and become its children
        // when it closes.
        struct open_section {
            node entry;
            std::size_t start;
            std::vector<node> entries;
            std::optional<std::string_view> indent;  // of its key, when the key begins its line
        };
        std::vector<open_section> open;
        parsed_text result;
        const auto add = [&](node entry, std::size_t start) {
            entry.offset = start - (open.empty() ? 0 : open.back().start);
            (open.empty() ? result.entries : open.back().entries).push_back(std::move(entry));
        };
        for (;;) {
            skip_blanks();
            if (at_end()) {
                if (!open.empty()) {
                    // A brace that closed a section at its parent's indent was most likely the
                    // parent's: the section without a brace of its own is the one to name.
                    const auto& [key, start] =
                        misplaced_close_ ? *misplaced_close_ : std::pair(open.back().entry.key, open.back().start);
                    fail(start, "section " + shown(key) + " is not closed (the file ends at line " +
                                    std::to_string(last_line()) + ")");
                }
                break;
            }
            const char c = peek();
            if (c == '}') {
                if (open.empty())
                    fail(line_, "closing brace without an open section");
                open_section closed = std::move(open.back());
                open.pop_back();
                const auto brace_indent = indentation(pos_);
                if (!misplaced_close_ && !open.empty() && brace_indent && closed.indent && open.back().indent &&
                    *brace_indent != *closed.indent && *brace_indent == *open.back().indent)
                    misplaced_close_.emplace(closed.entry.key, closed.start);
                closed.entry.close_line = line_ - closed.start;
                closed.entry.length = line_ + 1 - closed.start;
                closed.entry.children = persistent_sequence<node>(std::move(closed.entries));
                add(std::move(closed.entry), closed.start);
                ++pos_;
                continue;
            }
            if (c == '{')
                fail(line_, "opening brace without a key");
            if (c == '[')
                fail(line_, "condition without an entry");

            node entry;
            const std::size_t start = line_;
            const std::size_t key_begin = pos_;
            entry.key = read_token();
            skip_blanks();
            if (!at_end() && peek() == '[') {
                skip_condition();
                skip_blanks();
            }
            if (at_end() || peek() == '}')
                fail(start, "key " + shown(entry.key) + " has no value");
            if (peek() == '{') {
                if (open.size() >= max_depth)
                    fail(start, "sections nested deeper than " + std::to_string(max_depth) + " levels");
                entry.section = true;
                entry.open_line = line_ - start;
                ++pos_;
                open.push_back({std::move(entry), start, {}, indentation(key_begin)});
                result.deepest = std::max(result.deepest, open.size());
                continue;
            }
            entry.value = read_token();
            std::size_t last_line = line_;
            skip_blanks();
            if (!at_end() && peek() == '[') {
                skip_condition();
                last_line = line_;
            }
            entry.length = last_line + 1 - start;
            add(std::move(entry), start);
        }
        return result;
    }

private:
    [[noreturn]] void fail(std::size_t line, const std::string& what) const
    {
        // Whatever went wrong after a runaway quote is its consequence: the quote is the fault.
        if (runaway_quote_)
            throw format_error(path_, format_error::at_line{*runaway_quote_ + 1}, "quoted text is not closed");
        throw format_error(path_, format_error::at_line{line + 1}, what);
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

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

    void skip_blanks() { lexer::skip_blanks(text_, pos_, &line_); }

    // A platform condition such as [$WIN32]: kept in the text, ignored for lookups.
    void skip_condition()
    {
        const std::size_t end = lexer::condition_end(text_, pos_);
        if (end == std::string_view::npos)
            fail(line_, "condition is not closed");
        pos_ = end;
    }

    std::string read_token()
    {
        if (peek() == '"')
            return read_quoted();
        const std::size_t begin = pos_;
        pos_ = lexer::word_end(text_, pos_);
        return std::string(text_.substr(begin, pos_ - begin));
    }

    std::string read_quoted()
    {
        const std::size_t first_line = line_;
        ++pos_;
        std::size_t line_begin = pos_;  // where the quoted text's current line begins
        std::string out;
        while (!at_end()) {
            std::size_t run = pos_;
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' && text_[run] != '\n')
                ++run;
            out.append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (at_end())
                break;
            const char c = peek();
            if (c == '"') {
                // Quoted text may hold line breaks, but when its closing quote opens the next
                // line's text it more likely lacks its own: every quote after it is then read
                // the wrong way round, and what fails in the end fails only because of it.
                if (line_ != first_line && !runaway_quote_ &&
                    text_.find_first_not_of(" \t\r\v\f", line_begin) == pos_)
                    runaway_quote_ = first_line;
                ++pos_;
                return out;
            }
            if (c == '\\' && pos_ + 1 < text_.size()) {
                if (const char resolved = lexer::escaped(text_[pos_ + 1]); resolved != '\0') {
                    out += resolved;
                    pos_ += 2;
                    continue;
                }
            }
            if (c == '\n') {
                ++line_;
                line_begin = pos_ + 1;
            }
            out += c;
            ++pos_;
        }
        fail(first_line, "quoted text is not closed");
    }

    std::string_view text_;
    const std::string& path_;
    std::size_t pos_ = 0;
    std::size_t line_ = 0;
    // The line where the first quoted text began whose closing quote was the first thing on
    // a later line.
    std::optional<std::size_t> runaway_quote_;
    // The first section closed by a brace at its parent's indent, not its own: key and line.
    std::optional<std::pair<std::string, std::size_t>> misplaced_close_;
};

std::shared_ptr<const snapshot> parse(std::string_view text, line_sequence lines, const std::string& path)
{
    node root;
    root.section = true;
    root.length = lines.size();
    root.children = persistent_sequence<node>(parser(text, path).run().entries);
    return std::make_shared<const snapshot>(snapshot{std::move(lines), std::move(root)});
}

}  // namespace

void check_text(std::string_view text, const std::string& place, std::size_t first_line)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t line = first_line;
    const auto bad = [&]() {
        throw decoding_failure(place, format_error::at_line{line}, "bytes that are not valid UTF-8");
    };
    for (std::size_t i = 0; i < size;) {
        const unsigned char b = bytes[i];
        if (b < 0x80) {
            if (b == 0)
                throw format_error(place, format_error::at_line{line}, "NUL byte in the text");
            if (b == '\n')
                ++line;
            ++i;
            continue;
        }
        const std::size_t length = utf8::sequence_length(text, i);
        if (length == 0)
            bad();
        i += length;
    }
}

line_list split_lines(std::string_view text)
{
    line_list lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t newline = text.find('\n', begin);
        if (newline == std::string_view::npos) {
            lines.emplace_back(text.substr(begin));
            break;
        }
        lines.emplace_back(text.substr(begin, newline + 1 - begin));
        begin = newline + 1;
    }
    return lines;
}

std::shared_ptr<document> read_document(const std::string& path)
{
    return parse_document(file_bytes(path), path);
}

std::shared_ptr<document> parse_document(std::string_view bytes, const std::string& path)
{
    std::string_view text = bytes;
    auto doc = std::make_shared<document>();
    doc->path = path;
    if (text.substr(0, utf8_byte_order_mark.size()) == utf8_byte_order_mark) {
        doc->byte_order_mark = utf8_byte_order_mark;
        text.remove_prefix(utf8_byte_order_mark.size());
    }
    check_text(text, path, 1);
    doc->lines = line_sequence(split_lines(text));
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos)
        doc->line_end = files::native_line_end;
    else
        doc->line_end = newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
    doc->parsed = parse(text, doc->lines, path);
    return doc;
}

std::shared_ptr<const snapshot> current_snapshot(document& doc)
{
    if (!doc.parsed) {
        std::string text;
        std::size_t size = 0;
        doc.lines.each([&](const std::string& line) {
            size += line.size();
            return true;
        });
        text.reserve(size);
        doc.lines.each([&](const std::string& line) {
            text += line;
            return true;
        });
        doc.parsed = parse(text, doc.lines, doc.path);
    }
    return doc.parsed;
}

parsed_text parse_entries(std::string_view text, const std::string& path)
{
    return parser(text, path).run();
}

}  // namespace vdf
