// The assistant's view of a database (tables and views with their columns) and the per-connection
// cache that keeps a loaded copy for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/model.hpp"

namespace tavrino {

struct AppState;
class ConnectionManager;

// A connection's cached schema and the instant (monotonic) it was stored, right after its load.
struct AiSchemaCacheEntry {
    std::vector<AiSchemaTable> tables;
    std::chrono::steady_clock::time_point created_at;
};

// Connection id to cached schema, behind one mutex that is held for one lookup, store or removal
// only: never across a catalog read or the service call.
//
// Every invalidation of a connection bumps that connection's generation. A load remembers the
// generation it started under and stores its result only when no invalidation came in between,
// so a schema read before a connect, switch or mutation is never served after it.
class AiSchemaCache {
public:
    // How long a stored entry serves: an entry exactly this old is stale.
    static constexpr std::chrono::seconds kLifetime{300};

    struct Lookup {
        // A copy of the fresh entry's tables; nothing when there is no fresh entry.
        std::optional<std::vector<AiSchemaTable>> tables;
        // The connection's generation at the lookup, for store_if_current.
        std::uint64_t generation = 0;
    };

    Lookup lookup(const Uuid& id, std::chrono::steady_clock::time_point now) const;
    // Stores `tables` as the connection's entry, created now, unless the connection was
    // invalidated since the lookup that gave `generation`. Returns whether it stored.
    bool store_if_current(const Uuid& id, std::uint64_t generation, std::vector<AiSchemaTable> tables);
    // Removes the connection's entry, if any, and bumps its generation.
    void invalidate(const Uuid& id);

    // Direct access, for tests and for callers that only ask.
    void put(const Uuid& id, AiSchemaCacheEntry entry);
    bool contains(const Uuid& id) const;
    std::optional<AiSchemaCacheEntry> get(const Uuid& id) const;

private:
    // Under mu_: stores the entry and hands back the one it replaced.
    std::optional<AiSchemaCacheEntry> replace_locked(const Uuid& id, AiSchemaCacheEntry entry);

    mutable std::mutex mu_;
    std::unordered_map<Uuid, AiSchemaCacheEntry> entries_;
    std::unordered_map<Uuid, std::uint64_t> generations_;
};

// Drops the cached schema of a connection, so the next request reads it afresh. Cannot fail.
void invalidate_ai_schema_cache(AppState& state, const Uuid& connection_id);

// Loads a connection's tables and views; throws Error with the loader's message.
using AiSchemaLoader = std::function<std::vector<AiSchemaTable>(const ConnectionManager&, const Uuid&)>;

// The connection's tables: a copy of a fresh cache entry, or else loaded (by `loader`, the
// query engine's catalog read when empty) and stored. A failed load throws
// Error("Failed to load schema for AI: {}") and leaves the cache as it was.
std::vector<AiSchemaTable> get_cached_ai_schema(AppState& state, const Uuid& connection_id,
                                                const AiSchemaLoader& loader = {});

}  // namespace tavrino
