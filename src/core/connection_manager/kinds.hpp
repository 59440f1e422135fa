// What differs between the three database kinds when a connection is opened, tested or
// registered; the steps themselves are written once over these types.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/client_error.hpp"
#include "core/connection_manager/connection_manager.hpp"
#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/pool.hpp"

namespace tavrino::kinds {

// A server reached over the network (optionally through an SSH tunnel), with settings built
// from the profile by `settings` and opened by `open`.
template <DatabaseType Type, class P, class C, class S>
struct Server {
    static constexpr DatabaseType type = Type;
    static constexpr bool server = true;
    using Pool = P;
    using Connection = C;
    using Settings = S;

    // Why the connection failed, in the client library's words.
    static std::string last_error(const C& c) { return client_error::message(c.native()); }
};

struct Postgres : Server<DatabaseType::Postgres, PgPool, PgConnection, PgSettings> {
    static constexpr const char* label = "Postgres";  // as in "Host required for Postgres"
    static constexpr auto settings = &pg_settings;
    static constexpr auto open = &open_pg;
};

struct MySql : Server<DatabaseType::MySql, MySqlPool, MySqlConnection, MySqlSettings> {
    static constexpr const char* label = "MySQL";
    static constexpr auto settings = &mysql_settings;
    static constexpr auto open = &open_mysql;
};

// A file on this machine: the profile's `database` is its path, the only setting.
struct Sqlite {
    static constexpr DatabaseType type = DatabaseType::Sqlite;
    static constexpr bool server = false;
    using Pool = SqlitePool;
    using Connection = SqliteConnection;
    using Settings = std::string;

    // An empty path would open a private temporary database; it is treated as no path.
    static Settings settings(const ConnectionConfig& c, const std::optional<std::string>&,
                             const std::optional<TunnelEndpoint>&) {
        if (!c.database || c.database->empty()) throw Error("Path required for SQLite");
        return *c.database;
    }
    static std::unique_ptr<Connection> open(const Settings& path, Deadline, bool) { return open_sqlite(path); }
};

// Calls `f` with the kind type of `type`: the one place the kinds are told apart.
template <class F>
decltype(auto) visit(DatabaseType type, F&& f) {
    switch (type) {
        case DatabaseType::MySql: return f(MySql{});
        case DatabaseType::Sqlite: return f(Sqlite{});
        case DatabaseType::Postgres: break;
    }
    return f(Postgres{});
}

}  // namespace tavrino::kinds
