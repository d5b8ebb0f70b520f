// Texts of the caches as UTF-8: bytes that are valid UTF-8 stay as they are, and any other
// text is read as Latin-1, byte by byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace binvdf::detail {

// The size of `raw` decoded: raw.size() exactly when `raw` is valid UTF-8 and stays as it is.
std::size_t decoded_size(std::string_view raw);

// Writes `raw` decoded to `out`, which holds `size` bytes, the decoded_size of `raw`.
void decode_into(std::string_view raw, std::size_t size, char* out);

// `raw` decoded.
std::string decode_text(std::string_view raw);

}  // namespace binvdf::detail
