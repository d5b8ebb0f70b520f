// The inside of VdfFile: the document's lines, their parse tree, and the reader.
#pragma once

#include "vdf/persistent_sequence.h"
#include "vdf/vdf_file.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdf {

using line_list = std::vector<std::string>;
using line_sequence = persistent_sequence<std::string>;

/// One entry of a parse; the root is the document itself. Line numbers count from the entry's
/// own first line and an entry's place from its parent's first line, so an edit moves only the
/// entries that follow it in each enclosing section, not everything below them.
struct node {
    std::string key;
    std::string value;
    bool section = false;
    std::size_t offset = 0;      // first line (the key's), counted from the parent's first line
    std::size_t length = 0;      // lines from the first to the last, both included
    std::size_t open_line = 0;   // sections: line of the opening brace, from the entry's first line
    std::size_t close_line = 0;  // sections: line of the closing brace, likewise
    persistent_sequence<node> children;
};

/// The document as one edit left it: what entries handed out keep reading.
struct snapshot {
    line_sequence lines;
    node root;
};

struct document {
    std::string path;
    std::string byte_order_mark;
    std::string line_end;
    line_sequence lines;
    // The parse of `lines`; empty after an edit that the tree could not follow (one that does not
    // stand between whole entries of one section) until the next lookup parses the whole text.
    std::shared_ptr<const snapshot> parsed;
};

/// Entries read from a text, placed from its first line, and how deep their sections nest.
struct parsed_text {
    std::vector<node> entries;
    std::size_t deepest = 0;
};

/// The document read from `path`, parsed. Throws file_error, decoding_failure or format_error.
std::shared_ptr<document> read_document(const std::string& path);
/// The document of `bytes` as if read from `path`. Throws decoding_failure or format_error.
std::shared_ptr<document> parse_document(std::string_view bytes, const std::string& path);

/// The parse of the document's lines as they are now. Throws format_error.
std::shared_ptr<const snapshot> current_snapshot(document& doc);

/// The entries of `text` on its own; format errors name `path`. Throws format_error.
parsed_text parse_entries(std::string_view text, const std::string& path);

/// Throws decoding_failure for bytes that are not strict UTF-8 and format_error for a NUL
/// byte; `place` names the text in the message, lines counted from `first_line` (1-based).
void check_text(std::string_view text, const std::string& place, std::size_t first_line);

/// The lines of `text`, each with its own line end; the last may have none.
line_list split_lines(std::string_view text);

/// Inserts `raw` (whole lines) before line `at`, keeping the parse up to date where it can.
/// Throws std::out_of_range for a line past the end and decoding_failure or format_error for bad text.
void insert_lines(document& doc, std::size_t at, const std::string& raw);

/// Removes the lines from `begin` up to `end`, keeping the parse up to date where it can.
/// Throws std::out_of_range for a range outside the document.
void erase_lines(document& doc, std::size_t begin, std::size_t end);

}  // namespace vdf
