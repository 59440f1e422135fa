#pragma once

#include <memory>

#include "core/ai_service/ai_schema.hpp"
#include "core/connection_manager/connection_manager.hpp"
#include "core/shared_map.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tasks.hpp"

namespace tavrino {

// The state every command receives.
struct AppState {
    std::shared_ptr<ConnectionManager> connection_manager;
    // Query id to the cancellation token of a streamed query that is still running, and the
    // cancels that came before their query started.
    std::shared_ptr<runtime::TaskTable<Uuid>> running_queries;
    // Connection id to the assistant's cached schema.
    std::shared_ptr<AiSchemaCache> ai_schema_cache;

    static std::shared_ptr<AppState> create();
};

}  // namespace tavrino
