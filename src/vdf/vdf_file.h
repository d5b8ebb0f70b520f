// VdfFile: a line-keeping editor of one text VDF document (Steam's KeyValues text).
//
// The document keeps the file's lines exactly as read; lookups go through a parse
// of those lines, and edits work on whole lines, so every line that no edit touched
// is written back byte for byte.
#pragma once

#include "errors.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdf {

struct document;
struct node;
struct snapshot;

/// One entry of a document: a nested section or a plain value. A cheap handle;
/// it keeps the text it was read from alive, so getraw() still works after the
/// section that held it was cleared or the document was edited otherwise.
class VdfEntry {
public:
    /// True for a section in braces, false for a plain value.
    bool is_section() const;
    /// The key, without quotes, escapes resolved.
    const std::string& key() const;
    /// The plain value's text, without quotes, escapes resolved; throws lookup_failure on a section.
    const std::string& value() const;
    /// Index (from 0) of the entry's first line, the one with its key.
    std::size_t start() const;
    /// Index of the line after the entry's last line (a section's closing line).
    std::size_t end() const;
    /// The entry's whole text as the file has it, key line to last line, line ends included.
    std::string getraw() const;

    /// The entry under `key` (ASCII letter case ignored; the last of equal keys wins).
    /// Throws lookup_failure when the key is missing or this entry is a plain value.
    VdfEntry operator[](std::string_view key) const;
    /// Whether this section holds `key`; false for a plain value.
    bool contains(std::string_view key) const;
    /// The plain value under `key`, or `fallback` when the key is missing or holds a section.
    std::string get(std::string_view key, std::string_view fallback) const;
    /// (key, entry) pairs in file order; empty for a plain value.
    std::vector<std::pair<std::string, VdfEntry>> items() const;
    /// The keys in file order.
    std::vector<std::string> keys() const;

    /// Removes every entry of this section from the document, keeping its key and brace lines.
    /// Throws format_error when entries share a line with the braces (no line-wise edit is safe then).
    void clear();
    /// Adds raw entry text (whole lines) as the last entry, before the closing line.
    void append(const std::string& raw);

private:
    friend class VdfFile;
    VdfEntry(std::shared_ptr<document> doc, std::shared_ptr<const snapshot> version, const node* entry,
             std::size_t start, std::vector<std::string> key_path, std::vector<std::size_t> occurrences);
    std::shared_ptr<document> doc_;
    // The document as it was when this entry was looked up; it holds the entry and its text.
    std::shared_ptr<const snapshot> snapshot_;
    const node* node_;
    std::size_t start_;
    std::vector<std::string> key_path_;
    // For each key of the path, how many earlier entries of the same section have that key:
    // an edit finds this very entry again even where keys repeat.
    std::vector<std::size_t> occurrences_;
};

using VdfSection = VdfEntry;

class VdfFile {
public:
    /// Reads and parses the file at `path`. Throws file_error, decoding_failure or format_error.
    explicit VdfFile(const std::string& path);
    /// Parses `text` as the bytes of a file named `name`, which messages and path() give;
    /// nothing is read from disk. Throws decoding_failure or format_error.
    static VdfFile from_text(std::string_view text, const std::string& name);
    /// A document of its own with this one's lines: an edit of either leaves the other alone.
    VdfFile copy() const;

    /// The root section, as the document is now.
    VdfEntry data() const;
    /// Inserts raw text (whole lines) before line `n`.
    void inslines(std::size_t n, const std::string& raw);
    /// Removes the lines from `a` up to, not including, `b`.
    void dellines(std::size_t a, std::size_t b);
    /// Writes the whole document to `path`, complete and flushed to disk when the call
    /// returns. The file the document was read from is untouched. Throws file_error.
    void compilenewfile(const std::string& path) const;

    /// The path the document was read from.
    const std::string& path() const;
    /// The line end the file uses, that of its first line ("\r\n" or "\n"); the platform's
    /// for a file of one line. Edits give the lines they add this end.
    const std::string& line_end() const;
    /// The whole document as text.
    std::string text() const;

private:
    explicit VdfFile(std::shared_ptr<document> doc);
    std::shared_ptr<document> doc_;
};

}  // namespace vdf

using vdf::VdfEntry;
using vdf::VdfFile;
using vdf::VdfSection;
