// The inside of VdfFile: the document's lines, their parse tree, and the reader.
#pragma once

#include "vdf/vdf_file.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdf {

using line_list = std::vector<std::string>;

/// Deepest nesting of sections that the parser accepts.
constexpr std::size_t max_depth = 256;

/// One entry of a parse; the root is the document itself.
struct node {
    std::string key;
    std::string value;
    bool section = false;
    std::size_t start = 0;       // line of the key
    std::size_t end = 0;         // line after the last line
    std::size_t open_line = 0;   // sections: line of the opening brace
    std::size_t close_line = 0;  // sections: line of the closing brace
    std::vector<node> children;
    std::shared_ptr<const line_list> lines;  // root only: the lines this tree was parsed from
};

struct document {
    std::string path;
    std::string byte_order_mark;
    std::string line_end;
    // Shared with the parse that was made of it: an edit copies the lines while a parse
    // (and so an entry handed out) still holds them.
    std::shared_ptr<line_list> lines;
    std::shared_ptr<const node> root;  // empty after an edit until the next lookup
};

/// The document read from `path`, parsed. Throws file_error, decoding_failure or format_error.
std::shared_ptr<document> read_document(const std::string& path);

/// The parse of the document's lines as they are now. Throws format_error.
std::shared_ptr<const node> parsed_root(document& doc);

/// Throws decoding_failure for bytes that are not strict UTF-8 and format_error for a NUL
/// byte; `place` names the text in the message, lines counted from `first_line` (1-based).
void check_text(std::string_view text, const std::string& place, std::size_t first_line);

/// The lines of `text`, each with its own line end; the last may have none.
line_list split_lines(std::string_view text);

}  // namespace vdf
