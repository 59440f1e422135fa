#include "exporter/export_records.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino::exporter {

ExportOptions read_export_options(const nlohmann::json& v) {
    ExportOptions o;
    struct Field {
        const char* name;
        std::function<void(const nlohmann::json&)> read;
    };
    const Field fields[] = {
        {"tables", [&](const nlohmann::json& x) { o.tables = read_text_list(x); }},
        {"output_path", [&](const nlohmann::json& x) { o.output_path = read_text(x); }},
        {"format", [&](const nlohmann::json& x) { o.format = read_text(x); }},
        {"include_schema", [&](const nlohmann::json& x) { o.include_schema = read_bool(x); }},
        {"include_data", [&](const nlohmann::json& x) { o.include_data = read_bool(x); }},
    };
    constexpr std::size_t n = std::size(fields);
    if (v.is_object()) {
        // Keys in the object's order (a wrong type is reported before a missing key), unknown
        // keys ignored, then the first missing field in field order.
        bool seen[n] = {};
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < n; ++i) {
                if (it.key() == fields[i].name) {
                    fields[i].read(it.value());
                    seen[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!seen[i]) throw ReadError(std::string("missing field `") + fields[i].name + "`");
        }
        return o;
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= v.size()) {
                throw ReadError("invalid length " + std::to_string(v.size()) +
                                ", expected struct ExportOptions with 5 elements");
            }
            fields[i].read(v[i]);
        }
        if (v.size() > n) {
            throw ReadError("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
        }
        return o;
    }
    fail_invalid_type(v, "struct ExportOptions");
}

void write(JsonWriter& w, const ExportProgress& p) {
    w.begin_object();
    w.key("export_id").string(p.export_id);
    w.key("current_table").string(p.current_table);
    w.key("rows_exported").u64(p.rows_exported);
    w.key("status").string(p.status);
    w.key("error");
    if (p.error) {
        w.string(*p.error);
    } else {
        w.null();
    }
    w.end_object();
}

}  // namespace tavrino::exporter
