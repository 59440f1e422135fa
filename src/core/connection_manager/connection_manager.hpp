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

    // Stores the profile and password, then opens and registers the pool of the profile's kind.
    // A successful connect removes the id's pools of the other two kinds.
    void connect(const ConnectionConfig& config, const std::optional<std::string>& password);
    // Through an SSH tunnel when the profile asks for one; store nothing in configs/passwords.
    void connect_postgres(ConnectionConfig config, std::optional<std::string> password);
    void connect_mysql(ConnectionConfig config, std::optional<std::string> password);
    void connect_sqlite(ConnectionConfig config);
    // Connects again with the stored profile and password and `db_name` as the database.
    void switch_database(const Uuid& id, const std::string& db_name);
    // Opens one connection with the profile (through a tunnel of its own when asked), pings,
    // closes it; registers nothing.
    static void test_connection(ConnectionConfig config, std::optional<std::string> password);
    static std::shared_ptr<SshTunnel> establish_ssh_tunnel(const ConnectionConfig& config);

private:
    void forget_other_kinds(const Uuid& id, DatabaseType kept);

    // Defined and used only in connection_manager.cpp.
    template <class P, class MakeSettings, class Open>
    std::shared_ptr<P> open_server_pool(const ConnectionConfig& config, DatabaseType kind,
                                        MakeSettings make_settings, Open open);
};

}  // namespace tavrino
