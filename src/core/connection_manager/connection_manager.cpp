#include "core/connection_manager/connection_manager.hpp"

#include "core/connection_manager/kinds.hpp"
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
// A connection through a tunnel whose SSH session died fails with the SSH text, not with the
// database client's view of a closed socket.
template <class K>
std::shared_ptr<typename K::Pool> open_pool(typename K::Settings settings, std::shared_ptr<SshTunnel> tunnel) {
    const SshTunnel* via = tunnel.get();  // the pool holds the tunnel for as long as it lives
    auto open = [settings = std::move(settings), via](Deadline d) {
        try {
            return K::open(settings, d, true);
        } catch (const Error& e) {
            if (via) {
                if (auto lost = via->lost()) throw Error(*lost, e);
            }
            throw;
        }
    };
    auto pool = std::make_shared<typename K::Pool>(settings_for(K::type), std::move(open), std::move(tunnel));
    { auto first = pool->acquire(); }
    return pool;
}

// Opens everything a connection of kind K needs and registers nothing. Servers: an unknown TLS
// mode is refused before any network work, then the tunnel when the profile asks for one, then
// the pool through it.
template <class K>
ConnectionRecord open_record(const ConnectionConfig& config, const std::optional<std::string>& password) {
    ConnectionRecord r{config, password, {}, nullptr};
    if constexpr (K::server) {
        tls_mode_of(config);
        std::optional<TunnelEndpoint> endpoint;
        if (config.ssh_enabled) {
            r.tunnel = establish_ssh_tunnel(config);
            endpoint = TunnelEndpoint{r.tunnel->remote_host(), r.tunnel->local_port()};
        }
        r.pool = PoolHandle::of(open_pool<K>(K::settings(config, password, endpoint), r.tunnel));
        r.pool.tunnel = r.tunnel;
    } else {
        auto path = K::settings(config, password, std::nullopt);
        try {
            r.pool = PoolHandle::of(open_pool<K>(std::move(path), nullptr));
        } catch (const Error& e) {
            throw Error(std::string("Failed to connect to SQLite: ") + e.what());
        }
    }
    return r;
}

ConnectionRecord open_record(const ConnectionConfig& config, const std::optional<std::string>& password) {
    return kinds::visit(config.db_type, [&](auto kind) { return open_record<decltype(kind)>(config, password); });
}

}  // namespace

std::shared_ptr<ConnectionManager> ConnectionManager::create() {
    return std::make_shared<ConnectionManager>();
}

std::shared_ptr<const ConnectionRecord> ConnectionManager::record(const Uuid& id) const {
    auto r = records_.get(id);
    return r ? std::move(*r) : nullptr;
}

void ConnectionManager::put_record(ConnectionRecord record) {
    Uuid id = record.config.id;
    // The record replaced here is let go after the map's lock: its pool and tunnel close once
    // the operations still holding them end.
    records_.put(id, std::make_shared<const ConnectionRecord>(std::move(record)));
}

PoolHandle ConnectionManager::find_pool(const Uuid& id) const {
    auto r = record(id);
    if (!r) throw Error("Connection not found");
    return r->pool;
}

std::shared_ptr<SshTunnel> ConnectionManager::establish_ssh_tunnel(const ConnectionConfig& config) {
    return tavrino::establish_ssh_tunnel(config);
}

void ConnectionManager::connect(const ConnectionConfig& config, const std::optional<std::string>& password) {
    put_record(open_record(config, password));
}

bool ConnectionManager::disconnect(const Uuid& id) {
    // Taken out under the map's lock, destroyed after it.
    return records_.take(id).has_value();
}

void ConnectionManager::switch_database(const Uuid& id, const std::string& db_name) {
    auto stored = record(id);
    if (!stored) throw Error("Connection config not found");
    if (stored->config.db_type == DatabaseType::Sqlite)
        throw Error("SQLite does not support switching databases within the same file connection.");
    ConnectionConfig next = stored->config;
    next.database = db_name;
    put_record(open_record(next, stored->password));
}

}  // namespace tavrino
