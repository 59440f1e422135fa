// Owner of every open connection: one record per connection id holding its profile, password,
// pool and SSH tunnel, replaced as a whole when a connect succeeds and never touched by one that
// fails.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/model.hpp"
#include "core/shared_map.hpp"

namespace tavrino {

class PgPool;
class MySqlPool;
class SqlitePool;
class SshTunnel;

// The result of the pool lookup: the connection's kind with the caller's own handle to its pool.
// Exactly the pointer of `kind` is set. The pool stays usable as long as the handle is kept,
// even when the connection's record is replaced meanwhile.
struct PoolHandle {
    DatabaseType kind = DatabaseType::Postgres;
    std::shared_ptr<PgPool> postgres;
    std::shared_ptr<MySqlPool> mysql;
    std::shared_ptr<SqlitePool> sqlite;
    // The tunnel the pool's connections go through, when there is one: a statement that fails
    // because the tunnel's SSH session died says so.
    std::shared_ptr<SshTunnel> tunnel;

    // The pool of kind P (nullptr when the handle is of another kind).
    template <class P>
    const std::shared_ptr<P>& pool_of() const noexcept;

    static PoolHandle of(std::shared_ptr<PgPool> p) { return {DatabaseType::Postgres, std::move(p), nullptr, nullptr}; }
    static PoolHandle of(std::shared_ptr<MySqlPool> p) { return {DatabaseType::MySql, nullptr, std::move(p), nullptr}; }
    static PoolHandle of(std::shared_ptr<SqlitePool> p) { return {DatabaseType::Sqlite, nullptr, nullptr, std::move(p)}; }
};

template <>
inline const std::shared_ptr<PgPool>& PoolHandle::pool_of<PgPool>() const noexcept { return postgres; }
template <>
inline const std::shared_ptr<MySqlPool>& PoolHandle::pool_of<MySqlPool>() const noexcept { return mysql; }
template <>
inline const std::shared_ptr<SqlitePool>& PoolHandle::pool_of<SqlitePool>() const noexcept { return sqlite; }

// Everything one open connection is: what it was connected with and what serves it. The tunnel
// is also held by the pool opened through it; the record's copy keeps it registered.
struct ConnectionRecord {
    ConnectionConfig config;
    std::optional<std::string> password;
    PoolHandle pool;
    std::shared_ptr<SshTunnel> tunnel;

    // A record for a pool the caller opened itself (tests, benches): a profile holding only the
    // id and the pool's kind, no password, no tunnel.
    static ConnectionRecord of(const Uuid& id, PoolHandle pool) {
        ConnectionRecord r;
        r.config.id = id;
        r.config.db_type = pool.kind;
        r.pool = std::move(pool);
        return r;
    }
};

class ConnectionManager;

// The pools of one kind, looked up by connection id. Each call locks the records for that one
// lookup only; the pool handle it gives is the caller's own.
template <class P>
class PoolMap {
public:
    explicit PoolMap(const ConnectionManager& cm) : cm_(&cm) {}
    bool contains(const Uuid& id) const { return get(id) != nullptr; }
    // The id's pool when the id is open with this kind; nullptr otherwise.
    std::shared_ptr<P> get(const Uuid& id) const;

private:
    const ConnectionManager* cm_;
};

class ConnectionManager {
public:
    // No connection open.
    static std::shared_ptr<ConnectionManager> create();

    // The pool of the id's open connection; throws Error("Connection not found").
    PoolHandle find_pool(const Uuid& id) const;
    // The lookups by kind: the export, import and assistant probe the kind with them.
    PoolMap<PgPool> get_postgres_pools() const { return PoolMap<PgPool>(*this); }
    PoolMap<MySqlPool> get_mysql_pools() const { return PoolMap<MySqlPool>(*this); }
    PoolMap<SqlitePool> get_sqlite_pools() const { return PoolMap<SqlitePool>(*this); }

    // The id's record as it stands (shared, never changed in place); nullptr when not open.
    std::shared_ptr<const ConnectionRecord> record(const Uuid& id) const;
    // Registers `record` under its profile's id, replacing the id's earlier record as a whole.
    // connect and switch_database end with it; tests and benches use it to register a pool of
    // their own.
    void put_record(ConnectionRecord record);
    // Open connections.
    std::size_t size() const { return records_.size(); }

    // Opens the pool of the profile's kind (through an SSH tunnel when the profile asks for
    // one); only when it opens is the id's record replaced by the new profile, password, pool
    // and tunnel. A failed connect leaves the id as it was.
    void connect(const ConnectionConfig& config, const std::optional<std::string>& password);
    // Lets the id's record go: its pool and tunnel close once the operations still holding
    // them end. An id that is not open is left as it is. Answers whether one was open.
    bool disconnect(const Uuid& id);
    // Connects again with the stored profile and password and `db_name` as the database.
    void switch_database(const Uuid& id, const std::string& db_name);
    // Opens one connection with the profile (through a tunnel of its own when asked), pings,
    // closes it; registers nothing.
    static void test_connection(ConnectionConfig config, std::optional<std::string> password);
    static std::shared_ptr<SshTunnel> establish_ssh_tunnel(const ConnectionConfig& config);

private:
    SharedMap<std::shared_ptr<const ConnectionRecord>> records_;
};

template <class P>
std::shared_ptr<P> PoolMap<P>::get(const Uuid& id) const {
    auto r = cm_->record(id);
    return r ? r->pool.template pool_of<P>() : nullptr;
}

}  // namespace tavrino
