// Writing a parsed JSON value with the compact writer: what the shells send on as it came (a
// command's arguments, an event's payload) goes out through the same output path as the rest.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "util/json_writer.hpp"

namespace tavrino {

// Writes a parsed JSON value (object keys in the order the value holds them).
void write_json(JsonWriter& w, const nlohmann::json& v);

}  // namespace tavrino
