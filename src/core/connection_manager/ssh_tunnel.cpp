#include "core/connection_manager/ssh_tunnel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/libssh.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/connection_manager/handles.hpp"
#include "core/error.hpp"

namespace tavrino {

namespace {

std::string errno_text(int e) {
    return std::strerror(e);
}

bool path_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// What a tunnel's sessions tell the tunnel: the text of the last session that died, until a
// new one works, and the last death with its time (kept after a new session works), so that a
// statement which was running when its session died can name the cause.
struct TunnelHealth {
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    std::optional<std::string> lost;
    std::optional<std::string> last_death;
    Clock::time_point died_at{};

    void set_lost(std::string text) {
        std::lock_guard lk(mu);
        lost = std::move(text);
    }
    void session_died(const std::string& text) {
        std::lock_guard lk(mu);
        lost = text;
        last_death = text;
        died_at = Clock::now();
    }
    void clear() {
        std::lock_guard lk(mu);
        lost.reset();
    }
    std::optional<std::string> get() {
        std::lock_guard lk(mu);
        return lost;
    }
    std::optional<std::string> death_since(Clock::time_point t) {
        std::lock_guard lk(mu);
        if (last_death && died_at >= t) return last_death;
        return std::nullopt;
    }
};

// The SSH session and the lock every use of it (or of one of its channels) holds. Shared by
// the accept loop and every pump; the SSH connection closes with the last of them.
struct Session {
    // The library closes the socket it was handed only when the connection failed, not after a
    // clean end: it is closed here, after the session, unless its number now names another file.
    UniqueFd socket;
    struct stat socket_id {};
    SshSession handle;
    std::mutex mu;
    std::atomic<bool> dead{false};
    std::shared_ptr<TunnelHealth> health;

    ~Session() {
        handle.reset();
        struct stat now {};
        if (socket && (::fstat(socket.get(), &now) != 0 || now.st_ino != socket_id.st_ino ||
                       now.st_dev != socket_id.st_dev))
            socket.release();
    }

    ssh_session get() const noexcept { return handle.get(); }

    // A read or write on the session failed with the library's text `why`. Only the first
    // failure counts: the others on the same session follow from it (and say less).
    void died(const std::string& why) {
        if (dead.exchange(true)) return;
        if (health) health->session_died("SSH tunnel lost: " + why);
    }
};

// Connects, checks the host key and authenticates: a session ready to forward.
std::shared_ptr<Session> open_session(const ConnectionConfig& config);

// Tunnel threads are never joined. At process exit they are told to stop and waited for
// (briefly), so that none still uses the SSH library while it is being torn down.
struct TunnelThreads {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    std::atomic<bool> exiting{false};

    static TunnelThreads& get() {
        static TunnelThreads* t = new TunnelThreads();  // never destroyed: threads may outlive statics
        return *t;
    }
    void started() {
        std::lock_guard lk(mu);
        ++running;
    }
    void ended() {
        std::lock_guard lk(mu);
        if (--running == 0) cv.notify_all();
    }
    static void at_exit() {
        auto& t = get();
        t.exiting = true;
        std::unique_lock lk(t.mu);
        t.cv.wait_for(lk, std::chrono::seconds(2), [&] { return t.running == 0; });
    }
};

// Counts a thread from before it is started until its body returns.
struct ThreadTicket {
    bool armed = true;
    ThreadTicket() { TunnelThreads::get().started(); }
    ThreadTicket(ThreadTicket&& o) noexcept : armed(o.armed) { o.armed = false; }
    ~ThreadTicket() {
        if (armed) TunnelThreads::get().ended();
    }
};

bool exiting() {
    return TunnelThreads::get().exiting.load(std::memory_order_relaxed);
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The most one step of a pump moves each way: one read from the local socket, and what the
// channel holds (one lock of the session drains it). The library keeps the channel's receive
// window above 640 KB on its own; a step of a quarter of that keeps the server sending.
constexpr std::size_t kPumpBytes = 256 * 1024;

// How long a pump sleeps in poll() when nothing moved. Another pump of the same session may
// read this channel's data off the shared socket while this one sleeps, so a pump that moved
// bytes lately looks again soon; an idle one wakes from the local socket or the SSH socket.
constexpr int kBusyPollMs = 1;
constexpr int kIdlePollMs = 20;
constexpr auto kBusySpell = std::chrono::milliseconds(50);

// Copies bytes both ways between one local connection and its channel until either end closes.
// Each step moves as much as is ready; the thread sleeps only when neither side had anything.
void tunnel_pump(UniqueFd local_fd, SshChannel channel_owner, std::shared_ptr<Session> session, ThreadTicket) {
    const int local = local_fd.get();
    ssh_channel channel = channel_owner.get();
    const int ssh_fd = session->socket.get();
    auto finish = [&] {
        {
            std::lock_guard lk(session->mu);
            ssh_channel_send_eof(channel);
            channel_owner.reset();
        }
        local_fd.reset();
    };
    {
        std::lock_guard lk(session->mu);
        ssh_set_blocking(session->get(), 0);
    }
    int flags = ::fcntl(local, F_GETFL, 0);
    if (flags < 0 || ::fcntl(local, F_SETFL, flags | O_NONBLOCK) < 0) {
        finish();
        return;
    }

    std::vector<char> up(kPumpBytes), down(kPumpBytes);
    std::size_t up_len = 0, up_done = 0;      // read from the local socket, not yet in the channel
    std::size_t down_len = 0, down_done = 0;  // read from the channel, not yet sent locally
    bool local_eof = false;
    auto last_moved = std::chrono::steady_clock::now();
    while (!exiting()) {
        bool moved = false;
        bool channel_full = false;

        // Local to remote.
        if (up_done == up_len && !local_eof) {
            ssize_t r = ::recv(local, up.data(), up.size(), 0);
            if (r == 0) {
                local_eof = true;
            } else if (r > 0) {
                up_len = static_cast<std::size_t>(r);
                up_done = 0;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                break;
            }
        }
        if (up_done < up_len) {
            int w;
            std::string why;
            {
                std::lock_guard lk(session->mu);
                ssh_set_blocking(session->get(), 0);
                w = ssh_channel_write(channel, up.data() + up_done, static_cast<uint32_t>(up_len - up_done));
                if (w < 0 && w != SSH_AGAIN) why = ssh_get_error(session->get());
            }
            if (w > 0) {
                up_done += static_cast<std::size_t>(w);
                moved = true;
            } else if (w == 0 || w == SSH_AGAIN) {
                channel_full = true;  // the server's window is used up: wait for its adjust
            } else {
                session->died(why);
                break;
            }
        }
        if (local_eof && up_done == up_len) break;

        // Remote to local.
        if (down_done == down_len) {
            bool eof = false;
            std::string read_error;
            int n = 0;
            std::size_t got = 0;
            {
                std::lock_guard lk(session->mu);
                ssh_set_blocking(session->get(), 0);
                while (got < down.size()) {
                    n = ssh_channel_read_nonblocking(channel, down.data() + got, static_cast<uint32_t>(down.size() - got), 0);
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                if (n == 0 && got == 0) eof = ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel);
                if (n == SSH_ERROR) read_error = ssh_get_error(session->get());
            }
            if (got > 0) {
                down_len = got;
                down_done = 0;
            } else if (n == SSH_ERROR) {
                std::fprintf(stderr, "SSH Remote Read Error: %s\n", read_error.c_str());
                session->died(read_error);
                break;
            } else if (n == SSH_EOF || eof) {
                break;
            }
        }
        bool local_full = false;
        if (down_done < down_len) {
            ssize_t w = ::send(local, down.data() + down_done, down_len - down_done, MSG_NOSIGNAL);
            if (w > 0) {
                down_done += static_cast<std::size_t>(w);
                moved = true;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                local_full = true;
            } else {
                break;
            }
        }

        const auto now = std::chrono::steady_clock::now();
        if (moved) {
            last_moved = now;
            continue;
        }
        // Nothing moved: sleep until a socket is ready for what is waiting.
        pollfd p[2];
        nfds_t np = 0;
        short local_events = 0;
        if (up_done == up_len && !local_eof) local_events |= POLLIN;
        if (local_full) local_events |= POLLOUT;
        if (local_events) p[np++] = pollfd{local, local_events, 0};
        // The SSH socket brings data for an empty buffer, or the window adjust a full channel
        // waits for; while the local side cannot take what is waiting, it is not watched.
        if (ssh_fd >= 0 && (down_done == down_len || channel_full)) p[np++] = pollfd{ssh_fd, POLLIN, 0};
        ::poll(p, np, now - last_moved < kBusySpell ? kBusyPollMs : kIdlePollMs);
    }
    finish();
    session.reset();  // the SSH connection may close here, still inside the counted thread
}

}  // namespace

namespace detail {

// The listener and the accept loop; ends when asked to stop (or when no thread can be started).
struct TunnelListener {
    UniqueFd fd;  // closed with the last holder, so that no one ever uses a reused number
    ConnectionConfig config;  // to open a new session when the one in use died
    std::shared_ptr<TunnelHealth> health = std::make_shared<TunnelHealth>();
    std::shared_ptr<Session> session;  // the session new connections go through
    std::string remote_host;
    std::uint16_t remote_port = 0;
    std::atomic<bool> stop{false};

    void request_stop() {
        stop = true;
        // Stops accepting at once: new connections to the port are refused from here on.
        ::shutdown(fd.get(), SHUT_RDWR);
    }
};

namespace {

// A new session in place of one that died; connections still running on the old one keep it
// until they end. On failure the tunnel reports why.
bool renew_session(TunnelListener& l) {
    try {
        auto next = open_session(l.config);
        next->health = l.health;
        l.session = std::move(next);
        l.health->clear();
        return true;
    } catch (const std::exception& e) {
        l.health->set_lost(std::string("SSH tunnel lost: ") + e.what());
        std::fprintf(stderr, "SSH tunnel lost: %s\n", e.what());
        return false;
    }
}

// A channel to the remote end on the current session, or nothing with the library's text;
// `fatal` when the session itself failed (not only this channel).
SshChannel open_channel(TunnelListener& l, std::string& error, bool& fatal) {
    Session& s = *l.session;
    std::lock_guard lk(s.mu);
    ssh_set_blocking(s.get(), 1);
    SshChannel ch(ssh_channel_new(s.get()));
    int rc = ch ? ssh_channel_open_forward(ch.get(), l.remote_host.c_str(), l.remote_port, "127.0.0.1", 0) : SSH_ERROR;
    if (rc == SSH_OK) return ch;
    error = ssh_get_error(s.get());
    fatal = ssh_get_error_code(s.get()) == SSH_FATAL || !ssh_is_connected(s.get());
    ch.reset();  // under the session's lock
    return nullptr;
}

}  // namespace

// Waits for connections one at a time; every accepted one gets a channel and a pump thread.
void tunnel_accept_loop(std::shared_ptr<TunnelListener> l, ThreadTicket) {
    while (!l->stop && !exiting()) {
        pollfd p{l->fd.get(), POLLIN, 0};
        int pr = ::poll(&p, 1, 200);
        if (l->stop) break;
        if (pr <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            if (l->stop) break;
        }
        UniqueFd c(::accept4(l->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) {
            if (l->stop) break;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            std::fprintf(stderr, "Local listener error: %s\n", errno_text(errno).c_str());
            // A short pause, so that a lasting failure (no file descriptors left) does not spin.
            sleep_ms(10);
            continue;
        }
        int one = 1;
        ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        // A session known to be dead is replaced first; the new one checks the host key again.
        if (l->session->dead && !renew_session(*l)) continue;  // the local connection closes here
        std::string error;
        bool fatal = false;
        SshChannel ch = open_channel(*l, error, fatal);
        if (!ch && fatal) {
            l->session->died(error);
            if (renew_session(*l)) ch = open_channel(*l, error, fatal);
        }
        if (!ch) {
            std::fprintf(stderr, "Failed to open SSH channel: %s\n", error.c_str());
            continue;  // the local connection closes here
        }
        std::unique_lock lk(l->session->mu);
        try {
            std::thread(tunnel_pump, std::move(c), std::move(ch), l->session, ThreadTicket()).detach();
        } catch (const std::system_error& e) {
            // The thread's arguments (the channel, under the lock still held, and the local
            // connection) are already closed.
            std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
            lk.unlock();
            ::shutdown(l->fd.get(), SHUT_RDWR);
            break;
        }
    }
    l->session.reset();
}

}  // namespace detail

SshTunnel::SshTunnel(std::shared_ptr<detail::TunnelListener> listener, std::uint16_t local_port)
    : accept_task_(std::move(listener)), local_port_(local_port) {}

SshTunnel::~SshTunnel() {
    if (accept_task_) accept_task_->request_stop();
}

const std::string& SshTunnel::remote_host() const noexcept {
    return accept_task_->remote_host;
}

std::optional<std::string> SshTunnel::lost() const {
    return accept_task_->health->get();
}

std::optional<std::string> SshTunnel::lost_since(std::chrono::steady_clock::time_point since) const {
    return accept_task_->health->death_since(since);
}

std::optional<std::string> home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    struct passwd pw {};
    struct passwd* out = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
        return std::string(out->pw_dir);
    return std::nullopt;
}

std::string resolve_key_path(const std::string& text, const std::optional<std::string>& home) {
    if (!text.empty() && text[0] == '/') return text;
    if (!home) return text;
    if (text.size() >= 2 && text.compare(0, 2, "~/") == 0) {
        std::size_t at = 0;
        while (text.compare(at, 2, "~/") == 0) at += 2;
        return *home + "/" + text.substr(at);
    }
    if (text.find('/') == std::string::npos && text.find('\\') == std::string::npos)
        return *home + "/.ssh/" + text;
    return text;
}

namespace {

// A TCP connection to host:port, each resolved address tried in turn.
UniqueFd tcp_connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList res;
    std::string port_text = std::to_string(port);
    int g = resolve(host, port_text.c_str(), hints, res);
    if (g != 0) throw Error(std::string("failed to resolve ") + host + ": " + gai_strerror(g));
    int last = ECONNREFUSED;
    for (addrinfo* a = res.get(); a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            last = errno;
            continue;
        }
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            int one = 1;
            ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        last = errno;
    }
    throw Error(errno_text(last));
}

// Host-key algorithms, those of the keys known for this host first, so that the server shows
// the key the known-hosts file can be checked against.
std::string preferred_hostkeys(const std::string& known_hosts, const std::string& host, std::uint16_t port) {
    static const std::vector<std::pair<std::string, std::string>> kAll = {
        {"ssh-ed25519", "ssh-ed25519"},
        {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
        {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
        {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
        {"ssh-rsa", "rsa-sha2-512,rsa-sha2-256"},
    };
    std::string lookup = port == 22 ? host : "[" + host + "]:" + std::to_string(port);
    std::set<std::string> known;
    std::ifstream in(known_hosts);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        ssh_knownhosts_entry* parsed = nullptr;
        int rc = ssh_known_hosts_parse_line(lookup.c_str(), line.c_str(), &parsed);
        SshKnownHost e(parsed);
        if (rc == SSH_OK && e && e->publickey) {
            const char* t = ssh_key_type_to_char(ssh_key_type(e->publickey));
            if (t) known.insert(t);
        }
    }
    std::string first, rest;
    for (const auto& [type, algs] : kAll) {
        std::string& to = known.count(type) ? first : rest;
        if (!to.empty()) to += ",";
        to += algs;
    }
    if (first.empty()) return rest;
    return first + "," + rest;
}

std::string server_fingerprint(ssh_session s) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(s, &raw) != SSH_OK) return "(unknown key)";
    SshKey key(raw);
    unsigned char* hash = nullptr;
    size_t len = 0;
    std::string out = "(unknown key)";
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
        SshText fp(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len));
        if (fp) out = fp.get();
        ssh_clean_pubkey_hash(&hash);
    }
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    if (type) out = std::string(type) + " " + out;
    return out;
}

}  // namespace

namespace {

std::shared_ptr<Session> open_session(const ConnectionConfig& config) {
    if (!config.ssh_host) throw Error("SSH host missing");
    const std::string& ssh_host = *config.ssh_host;
    const std::uint16_t ssh_port = config.ssh_port.value_or(22);
    if (!config.ssh_username) throw Error("SSH username missing");
    const std::string& user = *config.ssh_username;

    UniqueFd fd = tcp_connect(ssh_host, ssh_port);

    SshSession owner(ssh_new());
    if (!owner) throw Error("failed to create an SSH session");
    ssh_session s = owner.get();
    const auto home = home_directory();
    const std::string ssh_dir = home ? *home + "/.ssh" : std::string(".ssh");
    const std::string known_hosts = ssh_dir + "/known_hosts";
    int port_int = ssh_port;
    int no = 0;
    // The session's settings are only ours: no ssh_config file may redirect or change them.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, ssh_host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port_int);
    ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, ssh_dir.c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/etc/ssh/ssh_known_hosts");
    std::string hostkeys = preferred_hostkeys(known_hosts, ssh_host, ssh_port);
    ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostkeys.c_str());
    int socket_fd = fd.get();
    ssh_options_set(s, SSH_OPTIONS_FD, &socket_fd);
    ssh_set_blocking(s, 1);

    if (ssh_connect(s) != SSH_OK) throw Error(ssh_get_error(s));

    // Host key: a host listed with another key is refused before any credential is sent; an
    // unknown host is trusted on first use and added to the known-hosts file.
    switch (ssh_session_is_known_server(s)) {
        case SSH_KNOWN_HOSTS_OK:
            break;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            throw Error("Host key verification failed for " + ssh_host + ":" + std::to_string(ssh_port) +
                        ": the server's key " + server_fingerprint(s) + " does not match the key listed in " +
                        known_hosts);
        case SSH_KNOWN_HOSTS_NOT_FOUND:
        case SSH_KNOWN_HOSTS_UNKNOWN:
            ::mkdir(ssh_dir.c_str(), 0700);
            if (ssh_session_update_known_hosts(s) != SSH_OK)
                std::fprintf(stderr, "Could not add %s to %s: %s\n", ssh_host.c_str(), known_hosts.c_str(),
                             ssh_get_error(s));
            break;
        case SSH_KNOWN_HOSTS_ERROR:
            break;
    }

    bool authenticated = false;
    if (config.ssh_auth_method && *config.ssh_auth_method == "password") {
        if (!config.ssh_password) throw Error("SSH password missing");
        int rc = ssh_userauth_password(s, nullptr, config.ssh_password->c_str());
        if (rc == SSH_AUTH_ERROR) throw Error(ssh_get_error(s));
        authenticated = rc == SSH_AUTH_SUCCESS;
    } else {
        if (!config.ssh_private_key_path) throw Error("Unsupported or missing SSH auth method");
        std::string key_path = resolve_key_path(*config.ssh_private_key_path, home);
        if (!path_exists(key_path)) throw Error("SSH key file not found at: " + key_path);
        ssh_key priv_raw = nullptr;
        // Keys are read without a passphrase. Without a callback of its own, an encrypted PEM key
        // would make the crypto library ask on the terminal or read standard input.
        ssh_auth_callback no_passphrase = [](const char*, char*, size_t, int, int, void*) { return SSH_ERROR; };
        int imported = ssh_pki_import_privkey_file(key_path.c_str(), nullptr, no_passphrase, nullptr, &priv_raw);
        SshKey priv(priv_raw);
        if (imported != SSH_OK) throw Error("SSH pubkey auth failed: could not read the private key " + key_path);
        std::string pub_path = key_path + ".pub";
        if (path_exists(pub_path)) {
            ssh_key pub_raw = nullptr;
            int read = ssh_pki_import_pubkey_file(pub_path.c_str(), &pub_raw);
            SshKey pub(pub_raw);
            if (read == SSH_OK) {
                int offer = ssh_userauth_try_publickey(s, nullptr, pub.get());
                if (offer == SSH_AUTH_ERROR) throw Error("SSH pubkey auth failed: " + std::string(ssh_get_error(s)));
                if (offer == SSH_AUTH_DENIED) throw Error("SSH pubkey auth failed: the server refused the key");
            }
        }
        int rc = ssh_userauth_publickey(s, nullptr, priv.get());
        if (rc == SSH_AUTH_ERROR) throw Error("SSH pubkey auth failed: " + std::string(ssh_get_error(s)));
        if (rc == SSH_AUTH_DENIED) throw Error("SSH pubkey auth failed: the server refused the key");
        authenticated = rc == SSH_AUTH_SUCCESS;
    }
    // A refused password (or a server asking for a further method) ends here.
    if (!authenticated) throw Error("SSH authentication failed");

    auto session = std::make_shared<Session>();
    ::fstat(fd.get(), &session->socket_id);
    session->handle = std::move(owner);
    session->socket = std::move(fd);
    return session;
}

}  // namespace

std::shared_ptr<SshTunnel> establish_ssh_tunnel(const ConnectionConfig& config) {
    static std::once_flag init;
    std::call_once(init, [] {
        ssh_init();
        // The crypto library registers its clean-up at exit when it is first initialised;
        // registering ours afterwards makes ours run first, while the threads can still use it.
        OPENSSL_init_ssl(0, nullptr);
        std::atexit(&TunnelThreads::at_exit);
    });
    auto session = open_session(config);

    // Listener on a free loopback port.
    UniqueFd lfd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!lfd) throw Error(errno_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(lfd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd.get(), 128) != 0 ||
        ::getsockname(lfd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw Error(errno_text(errno));
    const std::uint16_t local_port = ntohs(addr.sin_port);

    auto listener = std::make_shared<detail::TunnelListener>();
    listener->fd = std::move(lfd);
    listener->config = config;
    session->health = listener->health;
    listener->session = session;
    listener->remote_host = config.host.value_or("127.0.0.1");
    listener->remote_port = config.port.value_or(config.db_type == DatabaseType::MySql ? 3306 : 5432);
    // A thread of its own rather than a pooled task: it lives as long as the tunnel.
    std::thread(detail::tunnel_accept_loop, listener, ThreadTicket()).detach();
    return std::make_shared<SshTunnel>(std::move(listener), local_port);
}

}  // namespace tavrino
