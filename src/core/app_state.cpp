#include "core/app_state.hpp"

namespace tavrino {

std::shared_ptr<AppState> AppState::create() {
    auto manager = ConnectionManager::create();
    auto running = std::make_shared<runtime::TaskTable<Uuid>>();
    auto cache = std::make_shared<SharedMap<AiSchemaCacheEntry>>();
    return std::make_shared<AppState>(AppState{std::move(manager), std::move(running), std::move(cache)});
}

void invalidate_ai_schema_cache(AppState& state, const Uuid& connection_id) {
    // The removed entry is destroyed here, after the map's lock is released.
    auto removed = state.ai_schema_cache->take(connection_id);
    (void)removed;
}

}  // namespace tavrino
