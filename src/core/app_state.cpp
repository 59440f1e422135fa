/*
 * Builds the shared application state with a new connection manager, an empty running-query table
 * and an empty schema cache.
 */
#include "core/app_state.hpp"

namespace tavrino {

std::shared_ptr<AppState> AppState::create() {
    auto manager = ConnectionManager::create();
    auto running = std::make_shared<runtime::TaskTable<Uuid>>();
    auto cache = std::make_shared<AiSchemaCache>();
    return std::make_shared<AppState>(AppState{std::move(manager), std::move(running), std::move(cache)});
}

}  // namespace tavrino
