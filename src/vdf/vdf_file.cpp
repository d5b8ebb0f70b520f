#include "vdf/vdf_file.h"

#include "vdf/lexer.h"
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

using lexer::lower;
using lexer::same_key;

std::string lower_case(std::string text)
{
    for (char& c : text)
        c = lower(c);
    return text;
}

// Steam's files spell some keys differently (friends, Friends); of equal keys the last counts.
const node* find_child(const node& section, std::string_view key)
{
    const node* found = nullptr;
    section.children.each_backward([&](const node& child) {
        if (same_key(child.key, key))
            found = &child;
        return !found;
    });
    return found;
}

/// How many entries of `section` before `child` have the same key.
std::size_t occurrence_of(const node& section, const node* child)
{
    std::size_t count = 0;
    section.children.each([&](const node& other) {
        if (&other == child)
            return false;
        if (same_key(other.key, child->key))
            ++count;
        return true;
    });
    return count;
}

/// The entry of `section` with `key` that has `occurrence` earlier entries of the same key.
const node* find_occurrence(const node& section, std::string_view key, std::size_t occurrence)
{
    const node* found = nullptr;
    section.children.each([&](const node& child) {
        if (same_key(child.key, key) && occurrence-- == 0)
            found = &child;
        return !found;
    });
    return found;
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

std::string join(const line_sequence& lines, std::size_t begin, std::size_t end)
{
    std::string text;
    lines.each(begin, end, [&](const std::string& line) {
        text += line;
        return true;
    });
    return text;
}

}  // namespace

VdfEntry::VdfEntry(std::shared_ptr<document> doc, std::shared_ptr<const snapshot> version, const node* entry,
                   std::size_t start, std::vector<std::string> key_path, std::vector<std::size_t> occurrences)
    : doc_(std::move(doc)), snapshot_(std::move(version)), node_(entry), start_(start), key_path_(std::move(key_path)),
      occurrences_(std::move(occurrences))
{}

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
    return start_;
}

std::size_t VdfEntry::end() const
{
    return start_ + node_->length;
}

std::string VdfEntry::getraw() const
{
    return join(snapshot_->lines, start(), end());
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
    return VdfEntry(doc_, snapshot_, child, start_ + child->offset, std::move(path), std::move(occurrences));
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
    node_->children.each([&](const node& child) {
        std::vector<std::string> path = key_path_;
        path.push_back(child.key);
        std::vector<std::size_t> occurrences = occurrences_;
        occurrences.push_back(seen[lower_case(child.key)]++);
        result.emplace_back(child.key, VdfEntry(doc_, snapshot_, &child, start_ + child.offset, std::move(path),
                                                std::move(occurrences)));
        return true;
    });
    return result;
}

std::vector<std::string> VdfEntry::keys() const
{
    std::vector<std::string> result;
    result.reserve(node_->children.size());
    node_->children.each([&](const node& child) {
        result.push_back(child.key);
        return true;
    });
    return result;
}

namespace {

/// A section as the document has it now, and the line it starts on.
struct located_section {
    const node& section;
    std::size_t start;
};

// A handle may come from an older parse: the section is found again in the document as it is now.
located_section current_section(const document& doc, const snapshot& now, const std::vector<std::string>& key_path,
                                const std::vector<std::size_t>& occurrences)
{
    const node* current = &now.root;
    std::size_t start = 0;
    for (std::size_t level = 0; level < key_path.size(); ++level) {
        current = find_occurrence(*current, key_path[level], occurrences[level]);
        if (!current)
            throw lookup_failure(doc.path + ": " + describe(key_path) + " is no longer in the file");
        start += current->offset;
    }
    if (!current->section)
        throw lookup_failure(doc.path + ": " + describe(key_path) + " is a plain value, not a section");
    return {*current, start};
}

format_error brace_line_failure(const document& doc, std::size_t line, const std::vector<std::string>& key_path,
                                const char* action)
{
    return format_error(doc.path, format_error::at_line{line + 1},
                        std::string("cannot ") + action + " " + describe(key_path) +
                            ": an entry shares a line with its braces");
}

}  // namespace

void VdfEntry::clear()
{
    const std::shared_ptr<const snapshot> now = current_snapshot(*doc_);
    const located_section found = current_section(*doc_, *now, key_path_, occurrences_);
    if (key_path_.empty()) {
        erase_lines(*doc_, 0, doc_->lines.size());
        return;
    }
    const std::size_t open_line = found.start + found.section.open_line;
    const std::size_t close_line = found.start + found.section.close_line;
    found.section.children.each([&](const node& child) {
        const std::size_t child_start = found.start + child.offset;
        if (child_start <= open_line || child_start + child.length > close_line)
            throw brace_line_failure(*doc_, child_start <= open_line ? open_line : close_line, key_path_, "clear");
        return true;
    });
    if (close_line > open_line + 1)
        erase_lines(*doc_, open_line + 1, close_line);
}

void VdfEntry::append(const std::string& raw)
{
    const std::shared_ptr<const snapshot> now = current_snapshot(*doc_);
    const located_section found = current_section(*doc_, *now, key_path_, occurrences_);
    if (key_path_.empty()) {
        insert_lines(*doc_, doc_->lines.size(), raw);
        return;
    }
    const node& section = found.section;
    const std::size_t close_line = found.start + section.close_line;
    if (section.close_line == section.open_line)
        throw brace_line_failure(*doc_, close_line, key_path_, "append to");
    if (!section.children.empty()) {
        const node& last = section.children.back();
        if (last.offset + last.length > section.close_line)
            throw brace_line_failure(*doc_, close_line, key_path_, "append to");
    }
    insert_lines(*doc_, close_line, raw);
}

VdfFile::VdfFile(const std::string& path) : doc_(read_document(path)) {}

VdfFile::VdfFile(std::shared_ptr<document> doc) : doc_(std::move(doc)) {}

VdfFile VdfFile::from_text(std::string_view text, const std::string& name)
{
    return VdfFile(parse_document(text, name));
}

VdfFile VdfFile::copy() const
{
    // The lines and the parse are never changed in place, so sharing them is enough.
    return VdfFile(std::make_shared<document>(*doc_));
}

VdfEntry VdfFile::data() const
{
    std::shared_ptr<const snapshot> now = current_snapshot(*doc_);
    const node* root = &now->root;
    return VdfEntry(doc_, std::move(now), root, 0, {}, {});
}

void VdfFile::inslines(std::size_t n, const std::string& raw)
{
    insert_lines(*doc_, n, raw);
}

void VdfFile::dellines(std::size_t a, std::size_t b)
{
    erase_lines(*doc_, a, b);
}

void VdfFile::compilenewfile(const std::string& path) const
{
    std::error_code error;
    if (std::filesystem::exists(files::native_path(path), error) &&
        std::filesystem::equivalent(files::native_path(path), files::native_path(doc_->path), error))
        throw file_error(path, "cannot write " + path + ": it is the file the document was read from");
    try {
        files::replace_file(path, text());
    } catch (const file_error& failure) {
        // Named as the caller named it, not as its temporary file or the target of its links;
        // the message and the system's code stay.
        file_error named = failure;
        named.path = path;
        throw named;
    }
}

const std::string& VdfFile::path() const
{
    return doc_->path;
}

const std::string& VdfFile::line_end() const
{
    return doc_->line_end;
}

std::string VdfFile::text() const
{
    return doc_->byte_order_mark + join(doc_->lines, 0, doc_->lines.size());
}

}  // namespace vdf
