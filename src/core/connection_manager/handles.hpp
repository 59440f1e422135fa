// Owners of the C handles below a connection: address lists, sockets, SSH sessions, channels
// and keys. Each is freed by its owner only, on every way out.
#pragma once

#include <netdb.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <libssh/libssh.h>

#include "core/free_with.hpp"

namespace tavrino {

using AddrInfoList = std::unique_ptr<addrinfo, FreeWith<&freeaddrinfo>>;

// getaddrinfo into an owned list; returns getaddrinfo's code (0 on success).
inline int resolve(const std::string& host, const char* service, const addrinfo& hints, AddrInfoList& out) {
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), service, &hints, &res);
    out.reset(res);
    return rc;
}

// A file descriptor (a socket), closed by its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

namespace detail {
inline void end_session(ssh_session s) noexcept {
    ssh_disconnect(s);
    ssh_free(s);  // the socket it was handed stays open: its owner closes it
}
inline void end_channel(ssh_channel c) noexcept {
    ssh_channel_close(c);
    ssh_channel_free(c);
}
inline void free_known_host(ssh_knownhosts_entry* e) noexcept { ssh_knownhosts_entry_free(e); }
inline void free_text(char* s) noexcept { ssh_string_free_char(s); }
}  // namespace detail

using SshSession = std::unique_ptr<ssh_session_struct, FreeWith<&detail::end_session>>;
// Closed and freed; its session's lock must be held where one is shared between threads.
using SshChannel = std::unique_ptr<ssh_channel_struct, FreeWith<&detail::end_channel>>;
using SshKey = std::unique_ptr<ssh_key_struct, FreeWith<&ssh_key_free>>;
using SshKnownHost = std::unique_ptr<ssh_knownhosts_entry, FreeWith<&detail::free_known_host>>;
using SshText = std::unique_ptr<char, FreeWith<&detail::free_text>>;

}  // namespace tavrino
