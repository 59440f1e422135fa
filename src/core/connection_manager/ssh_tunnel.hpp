// SSH tunnels: one SSH session per tunnel, a listener on 127.0.0.1 that forwards every accepted
// connection through a direct-tcpip channel of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/model.hpp"

namespace tavrino {

namespace detail {
struct TunnelListener;
}

// Live while any holder keeps it. Letting go of the last holder stops the listener at once (the
// port refuses new connections); forwarded connections run on until they close, and the SSH
// session closes after the last of them. A session that dies is replaced by a new one (host key
// checked again) when the next connection is forwarded; connections on the old one end with it.
class SshTunnel {
public:
    explicit SshTunnel(std::shared_ptr<detail::TunnelListener> listener, std::uint16_t local_port);
    ~SshTunnel();
    SshTunnel(const SshTunnel&) = delete;
    SshTunnel& operator=(const SshTunnel&) = delete;

    std::uint16_t local_port() const noexcept { return local_port_; }
    // The database host as the SSH server sees it ("127.0.0.1" when the profile gives none).
    const std::string& remote_host() const noexcept;
    // "SSH tunnel lost: ..." with the library's text while the session died and no new one
    // could be opened yet (a new one is opened for the next forwarded connection); else nothing.
    std::optional<std::string> lost() const;
    // "SSH tunnel lost: ..." when a session of the tunnel died at or after `since` (a new one may
    // be working by now): a connection that was in use since then and failed went down with it.
    std::optional<std::string> lost_since(std::chrono::steady_clock::time_point since) const;

private:
    std::shared_ptr<detail::TunnelListener> accept_task_;
    std::uint16_t local_port_;
};

// Opens the SSH session (host key checked against ~/.ssh/known_hosts: a host listed with
// another key is refused before authentication; an unknown host is added), authenticates, and
// starts the listener. Throws Error with the messages of the set-up.
std::shared_ptr<SshTunnel> establish_ssh_tunnel(const ConnectionConfig& config);

// The user's home directory: $HOME, else the password database; nothing when neither knows.
std::optional<std::string> home_directory();

// The private key path as the set-up uses it: "~/" prefixes and bare file names resolved.
std::string resolve_key_path(const std::string& text, const std::optional<std::string>& home);

}  // namespace tavrino
