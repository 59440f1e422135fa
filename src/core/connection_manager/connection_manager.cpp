#include "core/connection_manager/connection_manager.hpp"

namespace tavrino {

std::shared_ptr<ConnectionManager> ConnectionManager::create() {
    return std::make_shared<ConnectionManager>();
}

PoolHandle ConnectionManager::find_pool(const Uuid& id) const {
    PoolHandle h;
    if (auto p = postgres_pools.get(id)) {
        h.kind = DatabaseType::Postgres;
        h.postgres = std::move(*p);
        return h;
    }
    if (auto p = mysql_pools.get(id)) {
        h.kind = DatabaseType::MySql;
        h.mysql = std::move(*p);
        return h;
    }
    if (auto p = sqlite_pools.get(id)) {
        h.kind = DatabaseType::Sqlite;
        h.sqlite = std::move(*p);
        return h;
    }
    throw Error("Connection not found");
}

}  // namespace tavrino
