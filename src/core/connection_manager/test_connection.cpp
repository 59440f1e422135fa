// Trying a profile without keeping anything: one connection, a ping, closed again.
#include "core/connection_manager/connection_manager.hpp"
#include "core/connection_manager/kinds.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"

namespace tavrino {

namespace {

// The test waits as long as a connect does for its first connection, without retrying.
constexpr std::chrono::seconds kTestTimeout{5};

[[noreturn]] void ping_failed(const std::string& detail) {
    throw Error("Connection/Ping failed: " + detail);
}

template <class K>
void test_kind(const ConnectionConfig& config, const std::optional<std::string>& password,
               const std::optional<TunnelEndpoint>& endpoint) {
    const auto deadline = std::chrono::steady_clock::now() + kTestTimeout;
    if constexpr (K::server) {
        const std::string label = K::label;
        if (!config.host) throw Error("Host required for " + label);
        if (!config.username) throw Error("Username required for " + label);
        if (!config.database) throw Error("Database name required for " + label);
    }
    // As on connect, SQLite's empty path (a private temporary database) counts as none; that
    // refusal is not a failed ping.
    typename K::Settings s;
    if constexpr (K::server) {
        try {
            s = K::settings(config, password, endpoint);
        } catch (const Error& e) {
            ping_failed(e.what());
        }
    } else {
        s = K::settings(config, password, endpoint);
    }
    std::unique_ptr<typename K::Connection> conn;
    try {
        conn = K::open(s, deadline, false);
    } catch (const Error& e) {
        ping_failed(e.what());
    }
    if constexpr (K::server) {
        if (!conn->ping()) ping_failed(scrub(K::last_error(*conn), s.password));
    }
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
    kinds::visit(config.db_type, [&](auto kind) { test_kind<decltype(kind)>(config, password, endpoint); });
}

}  // namespace tavrino
