// Fuzzes the text VDF reader and its line edits: any bytes either read or fail with the
// component's own error, and every document that reads survives the edits the share store
// makes (clear a section, append entries, write, read back) with its entries intact.
#include "fuzz_support.h"
#include "vdf/vdf_file.h"

#include <optional>
#include <vector>

namespace {

using index_path = std::vector<std::size_t>;

/// One line per entry: depth, kind, key and value; skips the entry at `skip`.
void describe(const VdfEntry& section, std::vector<std::string>& out, index_path& at, const index_path* skip)
{
    auto items = section.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        at.push_back(i);
        if (!skip || at != *skip) {
            const VdfEntry& entry = items[i].second;
            std::string line = std::to_string(at.size()) + (entry.is_section() ? " S " : " V ") + entry.key();
            if (!entry.is_section())
                line += " = " + entry.value();
            out.push_back(line);
            if (entry.is_section())
                describe(entry, out, at, skip);
        }
        at.pop_back();
    }
}

std::vector<std::string> describe(const VdfEntry& section, const index_path* skip = nullptr)
{
    std::vector<std::string> out;
    index_path at;
    describe(section, out, at, skip);
    return out;
}

void collect(const VdfEntry& section, std::vector<index_path>& paths, index_path& at, std::size_t most)
{
    auto items = section.items();
    for (std::size_t i = 0; i < items.size() && paths.size() < most; ++i) {
        at.push_back(i);
        paths.push_back(at);
        if (items[i].second.is_section())
            collect(items[i].second, paths, at, most);
        at.pop_back();
    }
}

VdfEntry entry_at(const VdfFile& file, const index_path& path)
{
    VdfEntry entry = file.data();
    for (std::size_t index : path)
        entry = entry.items().at(index).second;
    return entry;
}

VdfEntry parent_at(const VdfFile& file, const index_path& path)
{
    return entry_at(file, index_path(path.begin(), path.end() - 1));
}

std::string read_back(const std::string& path)
{
    VdfFile file(path);
    return file.text();
}

/// Whether each entry of the section has lines of its own, apart from each other and the braces.
bool entries_own_their_lines(const VdfEntry& section)
{
    auto items = section.items();
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i - 1].second.end() > items[i].second.start())
            return false;
    return true;
}

void check_clear_and_append(const std::string& source, const index_path& path, const std::vector<std::string>& before)
{
    VdfFile file(source);
    VdfEntry section = entry_at(file, path);
    if (!section.is_section() || !entries_own_their_lines(section))
        return;
    auto items = section.items();
    std::vector<std::string> raws;
    for (const auto& item : items)
        raws.push_back(item.second.getraw());
    const auto entries = describe(section);
    try {
        section.clear();
    } catch (const format_error&) {
        return;  // an entry shares a line with the braces: refused before anything changed
    }
    ZEL_FUZZ_CHECK(entry_at(file, path).items().empty(), "the cleared section still has entries");
    for (const auto& raw : raws)
        section.append(raw);
    const std::string written = zel_fuzz::scratch_file("written.vdf");
    file.compilenewfile(written);
    VdfFile back(written);
    ZEL_FUZZ_CHECK(back.text() == file.text(), "the written file differs from the document");
    ZEL_FUZZ_CHECK(describe(back.data()) == before, "clearing and appending the same entries changed the document");

    // The entries, moved into a section of another document, arrive there whole.
    const std::string other_path = zel_fuzz::scratch_file("other.vdf");
    const std::string other_text = "\"other\"\n{\n\t\"AuthorizedDevice\"\n\t{\n\t}\n}\n";
    zel_fuzz::write_bytes(other_path, reinterpret_cast<const std::uint8_t*>(other_text.data()), other_text.size());
    VdfFile other(other_path);
    VdfEntry target = other.data()["other"]["AuthorizedDevice"];
    for (const auto& raw : raws)
        target.append(raw);
    other.compilenewfile(written);
    VdfFile other_back(written);
    ZEL_FUZZ_CHECK(describe(other_back.data()["other"]["AuthorizedDevice"]) == entries,
                   "entries appended to another document did not arrive whole");
}

/// The text of line `n` (from 0) of the document, without its line end.
std::string line_of(const VdfFile& file, std::size_t n)
{
    std::string text = file.text();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i)
        begin = text.find('\n', begin) + 1;
    return text.substr(begin, text.find('\n', begin) - begin);
}

void check_delete(const std::string& source, const index_path& path)
{
    VdfFile file(source);
    VdfEntry parent = parent_at(file, path);
    VdfEntry entry = entry_at(file, path);
    auto siblings = parent.items();
    const std::size_t index = path.back();
    // Only an entry with lines of its own can be removed by lines: no sibling, key, brace or
    // condition of its parent on its first or last line.
    if (index > 0 && siblings[index - 1].second.end() > entry.start())
        return;
    if (index + 1 < siblings.size() && siblings[index + 1].second.start() < entry.end())
        return;
    if (path.size() > 1) {
        if (entry.start() <= parent.start() || entry.end() >= parent.end())
            return;
    }
    // Its first line begins with its own key (a brace or the end of another entry's text may
    // stand there otherwise).
    const std::string first = line_of(file, entry.start());
    const auto token = first.find_first_not_of(" \t\r\v\f");
    const std::string& key = entry.key();
    if (token == std::string::npos || key.find_first_of("\"\\\n") != std::string::npos)
        return;
    const std::string quoted = "\"" + key + "\"";
    if (first.compare(token, quoted.size(), quoted) != 0 &&
        !(first.compare(token, key.size(), key) == 0 && !key.empty() && first[token] != '"'))
        return;
    const auto expected = describe(VdfFile(source).data(), &path);
    file.dellines(entry.start(), entry.end());
    ZEL_FUZZ_CHECK(describe(file.data()) == expected, "removing an entry's lines changed other entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string source = zel_fuzz::scratch_file("input.vdf");
    zel_fuzz::write_bytes(source, data, size);
    std::optional<VdfFile> file;
    try {
        file.emplace(source);
    } catch (const format_error&) {
        return 0;
    }

    // An unedited document writes back byte for byte.
    const std::string copy = zel_fuzz::scratch_file("copy.vdf");
    file->compilenewfile(copy);
    const std::string input(reinterpret_cast<const char*>(data), size);
    ZEL_FUZZ_CHECK(read_back(copy) == file->text() && file->text() == input, "the unedited document changed");

    const auto before = describe(file->data());
    std::vector<index_path> paths;
    index_path at;
    collect(file->data(), paths, at, 16);
    for (const auto& path : paths) {
        check_clear_and_append(source, path, before);
        check_delete(source, path);
    }
    return 0;
}
