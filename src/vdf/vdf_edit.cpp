// Line edits, and the parse kept up to date through them.
//
// An edit that stands between whole entries of one section (no entry has text on both sides
// of either of its ends) leaves everything outside it read as before, so the tree only loses
// the removed entries, gains the parse of the inserted text and moves the entries after it.
// Any other edit drops the parse: the next lookup parses the whole text.
#include "vdf/vdf_document.h"

#include "vdf/parser.h"

#include <optional>
#include <stdexcept>

namespace vdf {

namespace {

using entry_list = persistent_sequence<node>;

bool has_line_end(const std::string& text)
{
    return !text.empty() && text.back() == '\n';
}

/// Lines [first, last) of a section, counted from its first line, replaced by `added` lines
/// that hold `text`'s entries.
struct line_change {
    std::size_t first;
    std::size_t last;
    std::size_t added;
    parsed_text& text;
};

/// `entries` moved by the change's difference in lines.
entry_list moved(const entry_list& entries, const line_change& change)
{
    const std::size_t removed = change.last - change.first;
    if (removed == change.added || entries.empty())
        return entries;
    std::vector<node> result;
    result.reserve(entries.size());
    entries.each([&](const node& entry) {
        result.push_back(entry);
        result.back().offset = result.back().offset - removed + change.added;
        return true;
    });
    return entry_list(std::move(result));
}

/// Whether `entry` has text both before and after the start of `line` (from its parent's first line).
bool spans(const node& entry, std::size_t line)
{
    return entry.offset < line && line < entry.offset + entry.length;
}

/// `section`, `depth` sections deep, with `change` made, or nothing when the change does not stand
/// between whole entries. Both ends of the change lie inside the section: past its opening
/// brace's line and not past its closing brace's line (for the root, anywhere).
std::optional<node> changed(const node& section, std::size_t depth, line_change change)
{
    const entry_list& entries = section.children;
    const std::size_t before = entries.partition_point([&](const node& entry) { return entry.offset < change.first; });
    entry_list children;
    if (before > 0 && spans(entries[before - 1], change.first)) {
        const node& inner = entries[before - 1];
        // The change may still lie inside that entry, between entries of its own.
        if (!inner.section || change.first <= inner.offset + inner.open_line ||
            change.last > inner.offset + inner.close_line)
            return std::nullopt;
        const line_change inside{change.first - inner.offset, change.last - inner.offset, change.added, change.text};
        std::optional<node> inner_changed = changed(inner, depth + 1, inside);
        if (!inner_changed)
            return std::nullopt;
        std::vector<node> replaced;
        replaced.push_back(std::move(*inner_changed));
        children = entries.take(before - 1) + entry_list(std::move(replaced)) + moved(entries.drop(before), change);
    } else {
        const std::size_t after =
            entries.partition_point([&](const node& entry) { return entry.offset < change.last; });
        if (after > 0 && spans(entries[after - 1], change.last))
            return std::nullopt;
        if (depth + change.text.deepest > max_depth)
            return std::nullopt;
        for (node& entry : change.text.entries)
            entry.offset += change.first;
        children =
            entries.take(before) + entry_list(std::move(change.text.entries)) + moved(entries.drop(after), change);
    }
    node result = section;
    result.children = std::move(children);
    const std::size_t removed = change.last - change.first;
    result.length = result.length - removed + change.added;
    if (depth > 0)
        result.close_line = result.close_line - removed + change.added;
    return result;
}

/// The parse of `lines` made from `parsed`, the parse from before lines [first, last) became
/// `added` lines holding `text`'s entries; nothing when the change cannot be followed.
std::shared_ptr<const snapshot> followed(const std::shared_ptr<const snapshot>& parsed, const line_sequence& lines,
                                         std::size_t first, std::size_t last, std::size_t added,
                                         std::optional<parsed_text> text)
{
    if (!parsed || !text)
        return nullptr;
    std::optional<node> root = changed(parsed->root, 0, {first, last, added, *text});
    if (!root)
        return nullptr;
    return std::make_shared<const snapshot>(snapshot{lines, std::move(*root)});
}

}  // namespace

void insert_lines(document& doc, std::size_t at, const std::string& raw)
{
    if (at > doc.lines.size())
        throw std::out_of_range(doc.path + ": cannot insert before line " + std::to_string(at + 1) + ": the file has " +
                                std::to_string(doc.lines.size()) + " lines");
    if (raw.empty())
        return;
    check_text(raw, doc.path + " (inserted text)", 1);
    line_list added = split_lines(raw);
    if (!has_line_end(added.back()))
        added.back() += doc.line_end;
    const std::size_t count = added.size();
    std::optional<parsed_text> text;
    if (doc.parsed) {
        try {
            text = parse_entries(raw, doc.path);
        } catch (const format_error&) {
            // Perhaps well-formed in its place (a condition that joins the entry before it):
            // the next lookup parses the whole text and tells.
        }
    }
    line_sequence lines = doc.lines;
    if (at == lines.size() && !lines.empty() && !has_line_end(lines.back()))
        lines = lines.take(at - 1) + line_sequence(line_list{lines.back() + doc.line_end});
    lines = lines.take(at) + line_sequence(std::move(added)) + lines.drop(at);
    auto parsed = followed(doc.parsed, lines, at, at, count, std::move(text));
    doc.lines = std::move(lines);
    doc.parsed = std::move(parsed);
}

void erase_lines(document& doc, std::size_t begin, std::size_t end)
{
    if (begin > end || end > doc.lines.size())
        throw std::out_of_range(doc.path + ": cannot delete lines " + std::to_string(begin + 1) + " to " +
                                std::to_string(end) + ": the file has " + std::to_string(doc.lines.size()) + " lines");
    if (begin == end)
        return;
    line_sequence lines = doc.lines.take(begin) + doc.lines.drop(end);
    auto parsed = followed(doc.parsed, lines, begin, end, 0, parsed_text{});
    doc.lines = std::move(lines);
    doc.parsed = std::move(parsed);
}

}  // namespace vdf
