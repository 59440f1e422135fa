// Trying a profile without keeping anything: one connection, a ping, closed again.
#include "core/connection_manager/connection_manager.hpp"
#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"

namespace tavrino {

namespace {

// The test waits as long as a connect does for its first connection, without retrying.
constexpr std::chrono::seconds kTestTimeout{5};

[[noreturn]] void ping_failed(const std::string& detail) {
    throw Error("Connection/Ping failed: " + detail);
}

}  // namespace

void ConnectionManager::test_connection(ConnectionConfig config, std::optional<std::string> password) {
    // Held until this function returns, after the connection below has been closed.
    std::shared_ptr<SshTunnel> tunnel;
    std::optional<TunnelEndpoint> endpoint;
    if (config.ssh_enabled) {
        tunnel = establish_ssh_tunnel(config);
        endpoint = TunnelEndpoint{tunnel->remote_host(), tunnel->local_port()};
        config.host = "127.0.0.1";
        config.port = tunnel->local_port();
    }
    const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
    switch (config.db_type) {
        case DatabaseType::Postgres: {
            if (!config.host) throw Error("Host required for Postgres");
            if (!config.username) throw Error("Username required for Postgres");
            if (!config.database) throw Error("Database name required for Postgres");
            PgSettings s;
            try {
                s = pg_settings(config, password, endpoint);
            } catch (const Error& e) {
                ping_failed(e.what());
            }
            std::unique_ptr<PgConnection> conn;
            try {
                conn = open_pg(s, deadline, false);
            } catch (const Error& e) {
                ping_failed(e.what());
            }
            if (!conn->ping()) ping_failed(scrub(PQerrorMessage(conn->native()), s.password));
            break;
        }
        case DatabaseType::MySql: {
            if (!config.host) throw Error("Host required for MySQL");
            if (!config.username) throw Error("Username required for MySQL");
            if (!config.database) throw Error("Database name required for MySQL");
            MySqlSettings s;
            try {
                s = mysql_settings(config, password, endpoint);
            } catch (const Error& e) {
                ping_failed(e.what());
            }
            std::unique_ptr<MySqlConnection> conn;
            try {
                conn = open_mysql(s, deadline, false);
            } catch (const Error& e) {
                ping_failed(e.what());
            }
            if (!conn->ping()) ping_failed(scrub(mysql_error(conn->native()), s.password));
            break;
        }
        case DatabaseType::Sqlite: {
            // As on connect, an empty path (a private temporary database) counts as none.
            if (!config.database || config.database->empty()) throw Error("Path required for SQLite");
            try {
                auto conn = open_sqlite(*config.database);
            } catch (const Error& e) {
                ping_failed(e.what());
            }
            break;
        }
    }
}

}  // namespace tavrino
