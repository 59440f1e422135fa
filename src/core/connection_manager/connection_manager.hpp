// Owner of every open connection's pool, profile, password and SSH tunnel, keyed by connection id.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/records.hpp"
#include "core/shared_map.hpp"

namespace tavrino {

class PgPool;
class MySqlPool;
class SqlitePool;
class SshTunnel;

// The result of the pool lookup: the connection's kind with the caller's own handle to its pool.
// Exactly the pointer of `kind` is set. The pool stays usable as long as the handle is kept,
// even when the map entry is replaced meanwhile.
struct PoolHandle {
    DatabaseType kind = DatabaseType::Postgres;
    std::shared_ptr<PgPool> postgres;
    std::shared_ptr<MySqlPool> mysql;
    std::shared_ptr<SqlitePool> sqlite;
};

class ConnectionManager {
public:
    // All six maps empty.
    static std::shared_ptr<ConnectionManager> create();

    SharedMap<std::shared_ptr<PgPool>> postgres_pools;
    SharedMap<std::shared_ptr<MySqlPool>> mysql_pools;
    SharedMap<std::shared_ptr<SqlitePool>> sqlite_pools;
    SharedMap<ConnectionConfig> configs;
    SharedMap<std::optional<std::string>> passwords;
    SharedMap<std::shared_ptr<SshTunnel>> ssh_tunnels;

    // Probes the PostgreSQL, MySQL, then SQLite map; throws Error("Connection not found").
    PoolHandle find_pool(const Uuid& id) const;
};

}  // namespace tavrino
