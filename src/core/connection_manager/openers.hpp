// Opening single database connections from a profile: settings built field by field (keyword
// parameters, never a connection string or URL, so no password can be echoed back in a
// message), TLS by the profile's mode, a deadline for the whole attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/connection_manager/pool.hpp"
#include "core/model.hpp"

namespace tavrino {

using Deadline = std::chrono::steady_clock::time_point;

// Where a tunnelled connection really goes: the database host name as the SSH server sees it
// (used for certificate host-name checks) and the local port of the tunnel.
struct TunnelEndpoint {
    std::string real_host;
    std::uint16_t local_port = 0;
};

enum class TlsMode { Unset, Disable, Prefer, Require, VerifyCa, VerifyFull };

// The TLS mode of a profile: Unset when `ssl_enabled` is false; an absent mode is Prefer;
// "disable", "prefer", "require", "verify-ca", "verify-full" as named; any other text throws.
TlsMode tls_mode_of(const ConnectionConfig& config);

// What both server kinds are given: where, who, and how TLS is used.
struct ServerSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    TlsMode tls = TlsMode::Unset;
    std::optional<std::string> ca_path;
};

struct PgSettings : ServerSettings {
    PgSettings() { port = 5432; }
    std::optional<std::string> hostaddr;  // set through a tunnel: host is then the real name
    std::string dbname;
    std::optional<std::string> cert_path, key_path;
};

struct MySqlSettings : ServerSettings {
    MySqlSettings() { port = 3306; }
    std::string database;
    std::optional<std::string> tls_host;  // through a tunnel: the real host name
};

// The settings tables of the connect: host, port, user, password, database, TLS.
PgSettings pg_settings(const ConnectionConfig& config, const std::optional<std::string>& password,
                       const std::optional<TunnelEndpoint>& tunnel);
MySqlSettings mysql_settings(const ConnectionConfig& config, const std::optional<std::string>& password,
                             const std::optional<TunnelEndpoint>& tunnel);

// Opens one connection. With `retry`, a refused TCP connection (and, for PostgreSQL, a server
// answering "too many connections" or "cannot connect now") is tried again after a pause of
// 10 ms that doubles each time, capped at a fifth of the time left at the start, until the
// deadline; then Error(kPoolTimeoutMessage). Any other failure throws the client's message at
// once. prepare_session runs on the new connection.
std::unique_ptr<PgConnection> open_pg(const PgSettings& s, Deadline deadline, bool retry);
std::unique_ptr<MySqlConnection> open_mysql(const MySqlSettings& s, Deadline deadline, bool retry);
// Read-write, never created; foreign keys on; fails when the file is not a database.
// Throws the client library's message.
std::unique_ptr<SqliteConnection> open_sqlite(const std::string& path);

// Hides `secret` in `text` (client libraries may echo settings): an occurrence is replaced where
// the characters on both sides of it are not letters or digits, so a short password does not
// eat into the words of a server's message.
std::string scrub(std::string text, const std::string& secret);

}  // namespace tavrino
