#include "vdf/vdf_file.h"

#include "vdf/vdf_document.h"

#include "files/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>


namespace vdf {

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_case(std::string text)
{
    for (char& c : text)
        c = lower(c);
    return text;
}

bool same_key(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Steam's files spell some keys differently (friends, Friends); of equal keys the last counts.
const node* find_child(const node& section, std::string_view key)
{
    for (auto child = section.children.rbegin(); child != section.children.rend(); ++child)
        if (same_key(child->key, key))
            return &*child;
    return nullptr;
}

/// How many entries of `section` before `child` have the same key.
std::size_t occurrence_of(const node& section, const node* child)
{
    std::size_t count = 0;
    for (const node& other : section.children) {
        if (&other == child)
            break;
        if (same_key(other.key, child->key))
            ++count;
    }
    return count;
}

/// The entry of `section` with `key` that has `occurrence` earlier entries of the same key.
const node* find_occurrence(const node& section, std::string_view key, std::size_t occurrence)
{
    for (const node& child : section.children)
        if (same_key(child.key, key) && occurrence-- == 0)
            return &child;
    return nullptr;
}

std::string describe(const std::vector<std::string>& key_path)
{
    if (key_path.empty())
        return "the root section";
    std::string text = "\"";
    for (std::size_t i = 0; i < key_path.size(); ++i) {
        if (i > 0)
            text += " > ";
        text += key_path[i];
    }
    return text + "\"";
}

std::string join(const line_list& lines, std::size_t begin, std::size_t end)
{
    std::string text;
    for (std::size_t i = begin; i < end && i < lines.size(); ++i)
        text += lines[i];
    return text;
}

bool has_line_end(const std::string& text)
{
    return !text.empty() && text.back() == '\n';
}

// Lines that a parse still holds are copied before the edit, so entries handed out keep their text.
line_list& writable_lines(document& doc)
{
    doc.root.reset();
    if (doc.lines.use_count() > 1)
        doc.lines = std::make_shared<line_list>(*doc.lines);
    return *doc.lines;
}

void insert_text(document& doc, std::size_t at, const std::string& raw)
{
    if (at > doc.lines->size())
        throw vdf_error(doc.path + ": cannot insert before line " + std::to_string(at + 1) + ": the file has " +
                        std::to_string(doc.lines->size()) + " lines");
    if (raw.empty())
        return;
    check_text(raw, doc.path + " (inserted text)", 1);
    line_list added = split_lines(raw);
    if (!has_line_end(added.back()))
        added.back() += doc.line_end;
    line_list& lines = writable_lines(doc);
    if (at == lines.size() && !lines.empty() && !has_line_end(lines.back()))
        lines.back() += doc.line_end;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
}

void erase_lines(document& doc, std::size_t begin, std::size_t end)
{
    if (begin > end || end > doc.lines->size())
        throw vdf_error(doc.path + ": cannot delete lines " + std::to_string(begin + 1) + " to " +
                        std::to_string(end) + ": the file has " + std::to_string(doc.lines->size()) + " lines");
    if (begin == end)
        return;
    line_list& lines = writable_lines(doc);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin), lines.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

VdfEntry::VdfEntry(std::shared_ptr<document> doc, std::shared_ptr<const node> snapshot_root,
                   std::shared_ptr<const node> entry, std::vector<std::string> key_path,
                   std::vector<std::size_t> occurrences)
    : doc_(std::move(doc)),
      snapshot_root_(std::move(snapshot_root)),
      node_(std::move(entry)),
      key_path_(std::move(key_path)),
      occurrences_(std::move(occurrences))
{
}

bool VdfEntry::is_section() const
{
    return node_->section;
}

const std::string& VdfEntry::key() const
{
    return node_->key;
}

const std::string& VdfEntry::value() const
{
    if (node_->section)
        throw lookup_failure(doc_->path + ": " + describe(key_path_) + " is a section, not a plain value");
    return node_->value;
}

std::size_t VdfEntry::start() const
{
    return node_->start;
}

std::size_t VdfEntry::end() const
{
    return node_->end;
}

std::string VdfEntry::getraw() const
{
    return join(*snapshot_root_->lines, node_->start, node_->end);
}

VdfEntry VdfEntry::operator[](std::string_view key) const
{
    if (!node_->section)
        throw lookup_failure(doc_->path + ": " + describe(key_path_) + " is a plain value, not a section; no key \"" +
                             std::string(key) + "\" in it");
    const node* child = find_child(*node_, key);
    if (!child)
        throw lookup_failure(doc_->path + ": no key \"" + std::string(key) + "\" in " + describe(key_path_));
    std::vector<std::string> path = key_path_;
    path.push_back(child->key);
    std::vector<std::size_t> occurrences = occurrences_;
    occurrences.push_back(occurrence_of(*node_, child));
    return VdfEntry(doc_, snapshot_root_, std::shared_ptr<const node>(snapshot_root_, child), std::move(path),
                    std::move(occurrences));
}

bool VdfEntry::contains(std::string_view key) const
{
    return node_->section && find_child(*node_, key) != nullptr;
}

std::string VdfEntry::get(std::string_view key, std::string_view fallback) const
{
    const node* child = node_->section ? find_child(*node_, key) : nullptr;
    if (!child || child->section)
        return std::string(fallback);
    return child->value;
}

std::vector<std::pair<std::string, VdfEntry>> VdfEntry::items() const
{
    std::vector<std::pair<std::string, VdfEntry>> result;
    result.reserve(node_->children.size());
    std::map<std::string, std::size_t> seen;  // by key in lower case
    for (const node& child : node_->children) {
        std::vector<std::string> path = key_path_;
        path.push_back(child.key);
        std::vector<std::size_t> occurrences = occurrences_;
        occurrences.push_back(seen[lower_case(child.key)]++);
        std::shared_ptr<const node> entry(snapshot_root_, &child);
        result.emplace_back(child.key,
                            VdfEntry(doc_, snapshot_root_, std::move(entry), std::move(path), std::move(occurrences)));
    }
    return result;
}

std::vector<std::string> VdfEntry::keys() const
{
    std::vector<std::string> result;
    result.reserve(node_->children.size());
    for (const node& child : node_->children)
        result.push_back(child.key);
    return result;
}

namespace {

// A handle may come from an older parse: the section is found again in the document as it is now.
const node& current_section(document& doc, const std::shared_ptr<const node>& root,
                            const std::vector<std::string>& key_path, const std::vector<std::size_t>& occurrences)
{
    const node* current = root.get();
    for (std::size_t level = 0; level < key_path.size(); ++level) {
        current = find_occurrence(*current, key_path[level], occurrences[level]);
        if (!current)
            throw lookup_failure(doc.path + ": " + describe(key_path) + " is no longer in the file");
    }
    if (!current->section)
        throw lookup_failure(doc.path + ": " + describe(key_path) + " is a plain value, not a section");
    return *current;
}

std::string brace_line_failure(const document& doc, std::size_t line, const std::vector<std::string>& key_path,
                               const char* action)
{
    return doc.path + ": line " + std::to_string(line + 1) + ": cannot " + action + " " + describe(key_path) +
           ": an entry shares a line with its braces";
}

}  // namespace

void VdfEntry::clear()
{
    const std::shared_ptr<const node> root = parsed_root(*doc_);
    const node& section = current_section(*doc_, root, key_path_, occurrences_);
    if (key_path_.empty()) {
        erase_lines(*doc_, 0, doc_->lines->size());
        return;
    }
    for (const node& child : section.children)
        if (child.start <= section.open_line || child.end > section.close_line)
            throw format_error(brace_line_failure(*doc_, child.start <= section.open_line ? section.open_line
                                                                                            : section.close_line,
                                                  key_path_, "clear"));
    if (section.close_line > section.open_line + 1)
        erase_lines(*doc_, section.open_line + 1, section.close_line);
}

void VdfEntry::append(const std::string& raw)
{
    const std::shared_ptr<const node> root = parsed_root(*doc_);
    const node& section = current_section(*doc_, root, key_path_, occurrences_);
    if (key_path_.empty()) {
        insert_text(*doc_, doc_->lines->size(), raw);
        return;
    }
    if (section.close_line == section.open_line)
        throw format_error(brace_line_failure(*doc_, section.close_line, key_path_, "append to"));
    if (!section.children.empty() && section.children.back().end > section.close_line)
        throw format_error(brace_line_failure(*doc_, section.close_line, key_path_, "append to"));
    insert_text(*doc_, section.close_line, raw);
}

VdfFile::VdfFile(const std::string& path) : doc_(read_document(path)) {}

VdfEntry VdfFile::data() const
{
    std::shared_ptr<const node> root = parsed_root(*doc_);
    return VdfEntry(doc_, root, root, {}, {});
}

void VdfFile::inslines(std::size_t n, const std::string& raw)
{
    insert_text(*doc_, n, raw);
}

void VdfFile::dellines(std::size_t a, std::size_t b)
{
    erase_lines(*doc_, a, b);
}

void VdfFile::compilenewfile(const std::string& path) const
{
    std::error_code error;
    if (std::filesystem::exists(path, error) && std::filesystem::equivalent(path, doc_->path, error))
        throw file_error("cannot write " + path + ": it is the file the document was read from");
    try {
        files::replace_file(path, text());
    } catch (const std::system_error& failure) {
        throw file_error(failure.what());
    }
}

const std::string& VdfFile::path() const
{
    return doc_->path;
}

std::string VdfFile::text() const
{
    return doc_->byte_order_mark + join(*doc_->lines, 0, doc_->lines->size());
}

}  // namespace vdf
