// The JSON text of the settings file, written byte for byte in one fixed layout so that
// every save of the same record gives the same file. It has a writer of its own because the
// file's bytes are those of Python's json module (indent 4, sorted keys, ASCII escapes), which
// the JSON library's own dump does not give for some numbers: from 1e15 up to 1e16 it writes
// 1e+15 where Python writes 1000000000000000.0.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

/// The text of `value` as the settings file holds it: object keys sorted by code point at
/// every level, each member on its own line indented by four spaces per level, {} and [] for
/// empty containers, plain ASCII (\uXXXX escapes with lowercase hex, surrogate pairs above
/// U+FFFF), integers as integers, floats in their shortest round-trip form (1765700000.5,
/// 0.0001, 1e+16, 1.5e-05), lines ended by `line_end`, none after the last line.
/// Throws std::invalid_argument for text that is not valid UTF-8, a float that is not finite
/// or binary data; the message names the key path of the value.
std::string dump_settings_json(const nlohmann::json& value, std::string_view line_end = "\n");
