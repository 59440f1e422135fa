/*
 * Keeps each connection's schema for the assistant for a limited time and loads it again when it
 * is missing or too old. The slow load runs without the cache's lock, so a generation number per
 * connection guards it: the number is read at lookup, raised by an invalidation and compared again
 * at the store. A schema that was invalidated while it loaded thus never enters the cache through
 * that path. Replaced and removed entries are handed out of the map and destroyed after the lock
 * is released.
 */
#include <utility>

#include "core/ai_service/ai_schema.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/query_engine/query_engine.hpp"

namespace tavrino {

// The generation is returned on a miss too, since the caller needs it for the later store. An
// expired entry counts as a miss but stays in the map until it is replaced or invalidated.
AiSchemaCache::Lookup AiSchemaCache::lookup(const Uuid& id, std::chrono::steady_clock::time_point now) const {
    Lookup out;
    std::lock_guard lk(mu_);
    if (auto g = generations_.find(id); g != generations_.end()) out.generation = g->second;
    if (auto it = entries_.find(id); it != entries_.end() && now - it->second.created_at < kLifetime) {
        out.tables = it->second.tables;  // the deep copy is made under the lock, as a reader needs
    }
    return out;
}

// If a lookup saw generation 3 and an invalidation made it 4 during the load, the store with 3 is
// refused. An id that was never invalidated counts as 0.
bool AiSchemaCache::store_if_current(const Uuid& id, std::uint64_t generation, std::vector<AiSchemaTable> tables) {
    AiSchemaCacheEntry entry{std::move(tables), {}};
    // Declared before the lock guard, and so destroyed after it: locals go in reverse order.
    std::optional<AiSchemaCacheEntry> replaced;  // destroyed after the lock
    std::lock_guard lk(mu_);
    auto g = generations_.find(id);
    if ((g == generations_.end() ? 0 : g->second) != generation) return false;
    entry.created_at = std::chrono::steady_clock::now();
    replaced = replace_locked(id, std::move(entry));
    return true;
}

void AiSchemaCache::invalidate(const Uuid& id) {
    std::optional<AiSchemaCacheEntry> removed;
    {
        std::lock_guard lk(mu_);
        // Raised even when nothing is cached, because a load may be under way. The counter
        // outlives the entry; were it erased too, that load's number could match again.
        ++generations_[id];
        if (auto it = entries_.find(id); it != entries_.end()) {
            removed.emplace(std::move(it->second));
            entries_.erase(it);
        }
    }
}

// Stores without the generation check and keeps the creation time the caller set.
void AiSchemaCache::put(const Uuid& id, AiSchemaCacheEntry entry) {
    std::optional<AiSchemaCacheEntry> replaced;
    std::lock_guard lk(mu_);
    replaced = replace_locked(id, std::move(entry));
}

// The caller must hold mu_. The old entry is returned rather than destroyed here, so that the
// caller can free it outside the lock.
std::optional<AiSchemaCacheEntry> AiSchemaCache::replace_locked(const Uuid& id, AiSchemaCacheEntry entry) {
    std::optional<AiSchemaCacheEntry> old;
    auto [it, inserted] = entries_.try_emplace(id);
    if (!inserted) old.emplace(std::move(it->second));
    it->second = std::move(entry);
    return old;
}

// Looks at presence only, not age: an expired entry still counts, and get() returns it too.
bool AiSchemaCache::contains(const Uuid& id) const {
    std::lock_guard lk(mu_);
    return entries_.count(id) != 0;
}

std::optional<AiSchemaCacheEntry> AiSchemaCache::get(const Uuid& id) const {
    std::lock_guard lk(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void invalidate_ai_schema_cache(AppState& state, const Uuid& connection_id) {
    state.ai_schema_cache->invalidate(connection_id);
}

std::vector<AiSchemaTable> get_cached_ai_schema(AppState& state, const Uuid& connection_id,
                                                const AiSchemaLoader& loader) {
    AiSchemaCache& cache = *state.ai_schema_cache;
    AiSchemaCache::Lookup found = cache.lookup(connection_id, std::chrono::steady_clock::now());
    // Moves out of the lookup's own copy; the cached entry is untouched.
    if (found.tables) return std::move(*found.tables);

    // No lock is held during the load, so two callers that miss together both load, and the later
    // accepted store replaces the earlier.
    std::vector<AiSchemaTable> tables;
    try {
        tables = loader ? loader(*state.connection_manager, connection_id)
                        : QueryEngine::get_ai_schema_tables(*state.connection_manager, connection_id);
    } catch (const std::exception& e) {
        // Only the outermost message: the causes stay out of the text.
        throw Error(std::string("Failed to load schema for AI: ") + e.what());
    }
    // A refused store is not an error: this caller still gets the tables it loaded, and the next
    // one loads afresh.
    cache.store_if_current(connection_id, found.generation, tables);
    return tables;
}

}  // namespace tavrino
