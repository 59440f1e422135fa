/*
 * Walks a parsed JSON value depth first and replays it as calls on a JsonWriter, which places the
 * commas.
 */
#include "util/json_value.hpp"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrino {

using nlohmann::json;

void write_json(JsonWriter& w, const json& v) {
    switch (v.type()) {
        case json::value_t::null: w.null(); break;
        case json::value_t::boolean: w.boolean(v.get<bool>()); break;
        case json::value_t::number_integer: w.i64(v.get<std::int64_t>()); break;
        // Kept apart from the signed case so that integers above the int64 maximum, such as
        // 18446744073709551615, keep their exact value.
        case json::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); break;
        case json::value_t::number_float: w.f64(v.get<double>()); break;
        case json::value_t::string: w.string(v.get_ref<const std::string&>()); break;
        case json::value_t::array:
            w.begin_array();
            for (const auto& e : v) write_json(w, e);
            w.end_array();
            break;
        case json::value_t::object:
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write_json(w, it.value());
            }
            w.end_object();
            break;
        // Binary and discarded values have no JSON form; writing null keeps a preceding key from
        // being left without a value.
        default: w.null(); break;
    }
}

}  // namespace tavrino
