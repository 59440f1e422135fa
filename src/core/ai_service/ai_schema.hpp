#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace tavrino {

struct AppState;

// A table or view as the assistant sees it.
struct AiSchemaTable {
    std::string name;
    std::optional<std::string> schema;
    bool is_view = false;
    std::vector<TableColumnStructure> columns;
};

// A connection's cached schema and the instant it was loaded.
struct AiSchemaCacheEntry {
    std::vector<AiSchemaTable> tables;
    std::chrono::steady_clock::time_point loaded_at;
};

// Drops the cached schema of a connection, so the next request reads it afresh. Cannot fail.
void invalidate_ai_schema_cache(AppState& state, const Uuid& connection_id);

}  // namespace tavrino
