// Fuzzes the text VDF reader and its line edits: any bytes either read or fail with the
// component's own error, and every document that reads survives the edits the share store
// makes (clear a section, append entries, write, read back) with its entries intact.
// Everything happens in memory: the input is parsed once, each edit works on a copy, and what
// an edit would write is compared as text with what it must be; a text is read again only
// where it differs from the input.
#include "fuzz_support.h"
#include "vdf/vdf_file.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using index_path = std::vector<std::size_t>;

bool starts_with(const index_path& path, const index_path& prefix)
{
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

/// One line per entry below `section`: depth (from 1), kind, key and value; with `paths`, the
/// index path of each line, from `at` on.
void describe(const VdfEntry& section, std::vector<std::string>& out, index_path& at, std::size_t base,
              std::vector<index_path>* paths)
{
    auto items = section.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        at.push_back(i);
        const VdfEntry& entry = items[i].second;
        std::string line = std::to_string(at.size() - base) + (entry.is_section() ? " S " : " V ") + entry.key();
        if (!entry.is_section())
            line += " = " + entry.value();
        out.push_back(std::move(line));
        if (paths)
            paths->push_back(at);
        if (entry.is_section())
            describe(entry, out, at, base, paths);
        at.pop_back();
    }
}

std::vector<std::string> describe(const VdfEntry& section, const index_path& at = {},
                                  std::vector<index_path>* paths = nullptr)
{
    std::vector<std::string> out;
    index_path path = at;
    describe(section, out, path, at.size(), paths);
    return out;
}

/// The document as read: its text, also as lines (after any byte order mark), and the
/// description of its entries with the index path of each.
struct original {
    std::string text;
    std::string byte_order_mark;
    std::vector<std::string> lines;
    std::vector<std::string> entries;
    std::vector<index_path> paths;

    /// The document's text with the lines [begin, end) replaced by `middle`.
    std::string text_with(std::size_t begin, std::size_t end, const std::string& middle) const
    {
        std::string result = byte_order_mark;
        for (std::size_t i = 0; i < begin; ++i)
            result += lines[i];
        result += middle;
        for (std::size_t i = end; i < lines.size(); ++i)
            result += lines[i];
        return result;
    }
};

std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size() - 1) + 1;
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return lines;
}

/// The way from the root to an entry: at each level its index, and its key where no sibling
/// has the same key (then a lookup by key, which costs less, finds it).
struct route {
    index_path path;
    std::vector<std::optional<std::string>> keys;
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_case(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), lower);
    return text;
}

void collect(const VdfEntry& section, std::vector<route>& routes, route& at, std::size_t most)
{
    auto items = section.items();
    std::map<std::string, int> uses;
    for (const auto& item : items)
        ++uses[lower_case(item.first)];
    for (std::size_t i = 0; i < items.size() && routes.size() < most; ++i) {
        at.path.push_back(i);
        at.keys.push_back(uses[lower_case(items[i].first)] == 1 ? std::optional<std::string>(items[i].first)
                                                                : std::nullopt);
        routes.push_back(at);
        if (items[i].second.is_section())
            collect(items[i].second, routes, at, most);
        at.path.pop_back();
        at.keys.pop_back();
    }
}

VdfEntry entry_at(const VdfFile& file, const route& way, std::size_t levels)
{
    VdfEntry entry = file.data();
    for (std::size_t level = 0; level < levels; ++level)
        entry = way.keys[level] ? entry[*way.keys[level]] : entry.items().at(way.path[level]).second;
    return entry;
}

VdfEntry entry_at(const VdfFile& file, const route& way)
{
    return entry_at(file, way, way.path.size());
}

/// The document that a text reads as: what a file written from it holds when read again.
VdfFile read_back(const std::string& text)
{
    try {
        return VdfFile::from_text(text, "written.vdf");
    } catch (const format_error& error) {
        ZEL_FUZZ_CHECK(false, std::string("an edited document does not read back: ") + error.what());
        throw;
    }
}

/// Whether each entry of the section has lines of its own, apart from each other and the braces.
bool entries_own_their_lines(const std::vector<std::pair<std::string, VdfEntry>>& items)
{
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i - 1].second.end() > items[i].second.start())
            return false;
    return true;
}

void check_clear_and_append(const VdfFile& source, const route& way, const original& read)
{
    VdfFile file = source.copy();
    VdfEntry section = entry_at(file, way);
    if (!section.is_section())
        return;
    const auto items = section.items();
    if (!entries_own_their_lines(items))
        return;
    std::vector<std::string> raws;
    std::string all_raws;
    for (const auto& item : items) {
        raws.push_back(item.second.getraw());
        all_raws += raws.back();
    }
    const auto entries = describe(section);
    const std::size_t close = section.end() - 1;
    try {
        section.clear();
    } catch (const format_error&) {
        return;  // an entry shares a line with the braces: refused before anything changed
    }
    const VdfEntry cleared = entry_at(file, way);
    ZEL_FUZZ_CHECK(cleared.items().empty(), "the cleared section still has entries");
    if (items.empty())
        return;
    for (const auto& raw : raws)
        section.append(raw);

    // Between the opening brace line and the closing one there are now the entries and
    // nothing else; every other line is as it was.
    const std::size_t open = cleared.end() - 2;
    const std::string text = file.text();
    ZEL_FUZZ_CHECK(text == read.text_with(open + 1, close, all_raws),
                   "clearing and appending the same entries changed other lines");
    ZEL_FUZZ_CHECK(describe(entry_at(file, way)) == entries, "the section's entries changed");
    // The same text reads to the same entries; only a changed text needs reading again.
    if (text != read.text)
        ZEL_FUZZ_CHECK(describe(read_back(text).data()) == read.entries,
                       "clearing and appending the same entries changed the text's entries");

    // The entries, moved into a section of another document, arrive there whole.
    static const VdfFile other_document =
        VdfFile::from_text("\"other\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n", "other.vdf");
    VdfFile other = other_document.copy();
    VdfEntry target = other.data()["other"]["AuthorizedDevice"];
    for (const auto& raw : raws)
        target.append(raw);
    const std::string other_text = other.text();
    ZEL_FUZZ_CHECK(other_text == "\"other\"\n{\n\t\"AuthorizedDevice\"\n\t{\n" + all_raws + "\t}\n}\n",
                   "entries appended to another document are not where they belong");
    ZEL_FUZZ_CHECK(describe(read_back(other_text).data()["other"]["AuthorizedDevice"]) == entries,
                   "entries appended to another document did not arrive whole");
}

/// The text of line `n` (from 0) of the document, without its line end.
std::string line_of(const original& read, std::size_t n)
{
    std::string line = read.lines.at(n);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

void check_delete(const VdfFile& source, const route& way, const original& read)
{
    VdfFile file = source.copy();
    const index_path& path = way.path;
    const index_path parent_path(path.begin(), path.end() - 1);
    VdfEntry parent = entry_at(file, way, parent_path.size());
    auto siblings = parent.items();
    const std::size_t index = path.back();
    VdfEntry entry = siblings.at(index).second;
    // Only an entry with lines of its own can be removed by lines: no sibling, key, brace or
    // condition of its parent on its first or last line.
    if (index > 0 && siblings[index - 1].second.end() > entry.start())
        return;
    if (index + 1 < siblings.size() && siblings[index + 1].second.start() < entry.end())
        return;
    if (!parent_path.empty()) {
        if (entry.start() <= parent.start() || entry.end() >= parent.end())
            return;
    }
    // Its first line begins with its own key (a brace or the end of another entry's text may
    // stand there otherwise).
    const std::string first = line_of(read, entry.start());
    const auto token = first.find_first_not_of(" \t\r\v\f");
    const std::string& key = entry.key();
    if (token == std::string::npos || key.find_first_of("\"\\\n") != std::string::npos)
        return;
    const std::string quoted = "\"" + key + "\"";
    if (first.compare(token, quoted.size(), quoted) != 0 &&
        !(first.compare(token, key.size(), key) == 0 && !key.empty() && first[token] != '"'))
        return;
    file.dellines(entry.start(), entry.end());
    ZEL_FUZZ_CHECK(file.text() == read.text_with(entry.start(), entry.end(), ""), "other lines were removed too");

    // The parent holds what it held but the entry; the text around it is checked above.
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        const auto& at = read.paths[i];
        if (at.size() > parent_path.size() && starts_with(at, parent_path) && !starts_with(at, path)) {
            const auto& line = read.entries[i];
            expected.push_back(std::to_string(at.size() - parent_path.size()) + line.substr(line.find(' ')));
        }
    }
    ZEL_FUZZ_CHECK(describe(entry_at(file, way, parent_path.size())) == expected,
                   "removing an entry's lines changed other entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<VdfFile> file;
    try {
        file.emplace(VdfFile::from_text(input, "input.vdf"));
    } catch (const format_error&) {
        return 0;
    }

    // An unedited document writes back byte for byte.
    ZEL_FUZZ_CHECK(file->text() == input, "the unedited document changed");

    original read;
    read.text = input;
    std::string_view body = input;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        read.byte_order_mark = "\xEF\xBB\xBF";
        body.remove_prefix(3);
    }
    read.lines = split_lines(body);
    read.entries = describe(file->data(), {}, &read.paths);
    std::vector<route> routes;
    route at;
    collect(file->data(), routes, at, 16);
    for (const auto& way : routes) {
        check_clear_and_append(*file, way, read);
        check_delete(*file, way, read);
    }
    ZEL_FUZZ_CHECK(file->text() == read.text, "an edit of a copy changed the document it was copied from");
    return 0;
}
