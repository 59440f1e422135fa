#include "core/connection_manager/connection_manager.hpp"

#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"

namespace tavrino {

namespace {

PoolSettings settings_for(DatabaseType kind) {
    PoolSettings s;
    s.max_size = kind == DatabaseType::Sqlite ? 1 : 5;
    return s;
}

// Creates the pool and asks it for one connection at once, so that a connect succeeds only when
// the database really accepted one; that connection goes back as the pool's only idle one.
template <class P>
std::shared_ptr<P> open_pool(std::shared_ptr<P> pool) {
    { auto first = pool->acquire(); }
    return pool;
}

}  // namespace

// The steps PostgreSQL and MySQL share: refuse an unknown TLS mode before any network work,
// open and register the tunnel when the profile asks for one, then open the pool through it.
template <class P, class MakeSettings, class Open>
std::shared_ptr<P> ConnectionManager::open_server_pool(const ConnectionConfig& config, DatabaseType kind,
                                                       MakeSettings make_settings, Open open) {
    tls_mode_of(config);
    std::shared_ptr<SshTunnel> tunnel;
    std::optional<TunnelEndpoint> endpoint;
    if (config.ssh_enabled) {
        tunnel = establish_ssh_tunnel(config);
        endpoint = TunnelEndpoint{tunnel->remote_host(), tunnel->local_port()};
        ssh_tunnels.put(config.id, tunnel);
    }
    auto settings = make_settings(endpoint);
    return open_pool(std::make_shared<P>(
        settings_for(kind), [settings, open](Deadline d) { return open(settings, d); }, tunnel));
}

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

std::shared_ptr<SshTunnel> ConnectionManager::establish_ssh_tunnel(const ConnectionConfig& config) {
    return tavrino::establish_ssh_tunnel(config);
}

void ConnectionManager::forget_other_kinds(const Uuid& id, DatabaseType kept) {
    // Taken values are destroyed here, outside the maps' locks.
    if (kept != DatabaseType::Postgres) postgres_pools.take(id);
    if (kept != DatabaseType::MySql) mysql_pools.take(id);
    if (kept != DatabaseType::Sqlite) sqlite_pools.take(id);
}

void ConnectionManager::connect(const ConnectionConfig& config, const std::optional<std::string>& password) {
    configs.put(config.id, config);
    passwords.put(config.id, password);
    switch (config.db_type) {
        case DatabaseType::Postgres:
            connect_postgres(config, password);
            break;
        case DatabaseType::MySql:
            connect_mysql(config, password);
            break;
        case DatabaseType::Sqlite:
            connect_sqlite(config);
            break;
    }
}

void ConnectionManager::connect_postgres(ConnectionConfig config, std::optional<std::string> password) {
    auto pool = open_server_pool<PgPool>(
        config, DatabaseType::Postgres,
        [&](const std::optional<TunnelEndpoint>& endpoint) { return pg_settings(config, password, endpoint); },
        [](const PgSettings& s, Deadline d) { return open_pg(s, d, true); });
    postgres_pools.put(config.id, std::move(pool));
    forget_other_kinds(config.id, DatabaseType::Postgres);
}

void ConnectionManager::connect_mysql(ConnectionConfig config, std::optional<std::string> password) {
    auto pool = open_server_pool<MySqlPool>(
        config, DatabaseType::MySql,
        [&](const std::optional<TunnelEndpoint>& endpoint) { return mysql_settings(config, password, endpoint); },
        [](const MySqlSettings& s, Deadline d) { return open_mysql(s, d, true); });
    mysql_pools.put(config.id, std::move(pool));
    forget_other_kinds(config.id, DatabaseType::MySql);
}

void ConnectionManager::connect_sqlite(ConnectionConfig config) {
    // An empty path would open a private temporary database; it is treated as no path.
    if (!config.database || config.database->empty()) throw Error("Path required for SQLite");
    std::string path = *config.database;
    std::shared_ptr<SqlitePool> pool;
    try {
        pool = open_pool(std::make_shared<SqlitePool>(settings_for(DatabaseType::Sqlite),
                                                      [path](Deadline) { return open_sqlite(path); }));
    } catch (const Error& e) {
        throw Error(std::string("Failed to connect to SQLite: ") + e.what());
    }
    sqlite_pools.put(config.id, std::move(pool));
    forget_other_kinds(config.id, DatabaseType::Sqlite);
}

void ConnectionManager::switch_database(const Uuid& id, const std::string& db_name) {
    auto stored = configs.get(id);
    if (!stored) throw Error("Connection config not found");
    std::optional<std::string> password;
    if (auto p = passwords.get(id)) password = std::move(*p);
    ConnectionConfig next = *stored;
    next.database = db_name;
    switch (next.db_type) {
        case DatabaseType::Sqlite:
            throw Error("SQLite does not support switching databases within the same file connection.");
        case DatabaseType::Postgres:
            connect_postgres(next, password);
            break;
        case DatabaseType::MySql:
            connect_mysql(next, password);
            break;
    }
    configs.put(id, next);
    passwords.put(id, password);
}

}  // namespace tavrino
