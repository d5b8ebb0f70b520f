// Reading a text VDF file: bytes to checked text, text to lines, lines to a parse tree.
#include "vdf/vdf_document.h"

#include "files/files.h"
#include "utf8/utf8.h"
#include "vdf/parser.h"
#include "vdf/section_keys.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace vdf {

namespace {

// The parser's consumer that builds the tree. A section's entries are gathered beside it while
// it is open and become its children when it closes; an entry's lines are counted from its
// parent's first line.
class tree_builder {
public:
    static constexpr bool counts_lines = true;

    bool wants_key(std::size_t) const { return true; }
    bool wants_value(std::size_t, std::string_view) const { return true; }

    void value(std::size_t, std::string_view key, std::string_view value, std::size_t first_line, std::size_t last_line)
    {
        node entry;
        entry.key = key;
        entry.value = value;
        entry.length = last_line + 1 - first_line;
        add(std::move(entry), first_line);
    }

    void open_section(std::size_t, std::string_view key, std::size_t first_line, std::size_t brace_line)
    {
        node entry;
        entry.key = key;
        entry.section = true;
        entry.open_line = brace_line - first_line;
        open_.push_back({std::move(entry), first_line, {}});
        result_.deepest = std::max(result_.deepest, open_.size());
    }

    void close_section(std::size_t, std::size_t brace_line)
    {
        pending_section closed = std::move(open_.back());
        open_.pop_back();
        closed.entry.close_line = brace_line - closed.first_line;
        closed.entry.length = brace_line + 1 - closed.first_line;
        closed.entry.children = persistent_sequence<node>(std::move(closed.entries));
        add(std::move(closed.entry), closed.first_line);
    }

    /// The entries read, once the parser has read the whole text.
    parsed_text result() && { return std::move(result_); }

private:
    struct pending_section {
        node entry;
        std::size_t first_line;
        std::vector<node> entries;
    };

    void add(node entry, std::size_t first_line)
    {
        entry.offset = first_line - (open_.empty() ? 0 : open_.back().first_line);
        (open_.empty() ? result_.entries : open_.back().entries).push_back(std::move(entry));
    }

    std::vector<pending_section> open_;
    parsed_text result_;
};

std::shared_ptr<const snapshot> parse(std::string_view text, line_sequence lines, const std::string& path)
{
    node root;
    root.section = true;
    root.length = lines.size();
    root.children = persistent_sequence<node>(parse_entries(text, path).entries);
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
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark) {
        doc->byte_order_mark = byte_order_mark;
        text.remove_prefix(byte_order_mark.size());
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
    tree_builder builder;
    parser<tree_builder>(builder, path).read(text, true);
    return std::move(builder).result();
}

}  // namespace vdf
