#include "core/connection_manager/openers.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <errmsg.h>
#include <locale.h>
#include <wctype.h>

#include "core/client_error.hpp"
#include "core/connection_manager/handles.hpp"
#include "core/connection_manager/mysql_tls_probe.hpp"
#include "core/query_engine/session_setup.hpp"
#include "util/utf8.hpp"

namespace tavrino {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Whether the code point is a letter or a digit, by the C library's Unicode tables. Without them
// only ASCII letters and digits count, so the password is hidden in more places, never fewer.
bool letter_or_digit(char32_t cp) {
    if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// The character that ends just before `at` (a byte that is not UTF-8 counts as no letter).
bool letter_or_digit_before(const std::string& text, std::size_t at) {
    if (at == 0) return false;
    std::size_t start = at - 1;
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) --start;
    utf8::Step st = utf8::step(text, start);
    if (start + st.len != at || !st.valid) return false;
    return letter_or_digit(st.cp);
}

bool letter_or_digit_at(const std::string& text, std::size_t at) {
    if (at >= text.size()) return false;
    utf8::Step st = utf8::step(text, at);
    return st.valid && letter_or_digit(st.cp);
}

}  // namespace

std::string scrub(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    constexpr std::string_view kMask = "********";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        if (at < from) continue;  // inside an occurrence already hidden
        const std::size_t end = at + secret.size();
        if (letter_or_digit_before(text, at) || letter_or_digit_at(text, end)) continue;
        out.append(text, from, at - from).append(kMask);
        from = end;
    }
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

namespace {

// libpq reports every attempt it made (with and without TLS, each address of the host), each
// beginning with "connection to server"; the same failure twice is said once.
std::string distinct_attempts(const std::string& message) {
    std::vector<std::string> attempts;
    std::size_t at = 0;
    while (at < message.size()) {
        std::size_t next = message.find("\nconnection to server", at);
        std::size_t end = next == std::string::npos ? message.size() : next;
        std::string one = message.substr(at, end - at);
        if (std::find(attempts.begin(), attempts.end(), one) == attempts.end()) attempts.push_back(std::move(one));
        at = next == std::string::npos ? message.size() : next + 1;
    }
    std::string out;
    for (const auto& a : attempts) {
        if (!out.empty()) out += '\n';
        out += a;
    }
    return out;
}

bool is_numeric_address(const std::string& host) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList res;
    return resolve(host, nullptr, hints, res) == 0;
}

// The first address of `host`, as text; nothing when it does not resolve.
std::optional<std::string> resolve_first(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList res;
    if (resolve(host, nullptr, hints, res) != 0 || !res) return std::nullopt;
    char buf[NI_MAXHOST];
    if (getnameinfo(res->ai_addr, res->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
    return std::string(buf);
}

// Pauses between tries of a refused connection: 10 ms, doubling, never longer than a fifth
// of the time that was left when opening began, never past the deadline.
class Backoff {
public:
    explicit Backoff(Deadline deadline)
        : deadline_(deadline),
          cap_(std::max<milliseconds>(milliseconds(1),
                                      std::chrono::duration_cast<milliseconds>(deadline - Clock::now()) / 5)) {}

    // Sleeps; false when the deadline has come (no time for another try).
    bool pause() {
        auto now = Clock::now();
        if (now >= deadline_) return false;
        auto left = std::chrono::duration_cast<milliseconds>(deadline_ - now);
        auto d = std::min({delay_, cap_, left});
        std::this_thread::sleep_for(d);
        delay_ *= 2;
        return Clock::now() < deadline_;
    }

private:
    Deadline deadline_;
    milliseconds cap_;
    milliseconds delay_{10};
};

// The pool's time-out, with the last refusal as the reason when there was one.
// True when every address of host:port refuses a TCP connection (nothing listens there).
bool tcp_refused(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    AddrInfoList res;
    std::string port_text = std::to_string(port);
    if (resolve(host, port_text.c_str(), hints, res) != 0 || !res) return false;
    for (addrinfo* a = res.get(); a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) return false;
        int r = ::connect(fd.get(), a->ai_addr, a->ai_addrlen);
        int err = r == 0 ? 0 : errno;
        if (err == EINPROGRESS) {
            pollfd p{fd.get(), POLLOUT, 0};
            if (::poll(&p, 1, 200) == 1) {
                socklen_t len = sizeof err;
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err != ECONNREFUSED) return false;
    }
    return true;
}

[[noreturn]] void throw_timeout(const std::optional<std::string>& last) {
    if (last) throw Error(std::string(kPoolTimeoutMessage) + " (last error: " + *last + ")", Error(*last));
    throw Error(kPoolTimeoutMessage);
}

bool file_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

TlsMode tls_mode_of(const ConnectionConfig& c) {
    if (!c.ssl_enabled) return TlsMode::Unset;
    if (!c.ssl_mode) return TlsMode::Prefer;
    const std::string& m = *c.ssl_mode;
    if (m == "disable") return TlsMode::Disable;
    if (m == "prefer") return TlsMode::Prefer;
    if (m == "require") return TlsMode::Require;
    if (m == "verify-ca") return TlsMode::VerifyCa;
    if (m == "verify-full") return TlsMode::VerifyFull;
    throw Error("Unsupported SSL mode \"" + m +
                "\" (use disable, prefer, require, verify-ca or verify-full)");
}

namespace {

// The fields both kinds fill alike; through a tunnel the connection goes to its local port.
void fill_server(ServerSettings& s, const ConnectionConfig& c, const std::optional<std::string>& password,
                 const std::optional<TunnelEndpoint>& tunnel, std::uint16_t default_port, const char* default_user) {
    s.host = tunnel ? std::string("127.0.0.1") : c.host.value_or("localhost");
    s.port = tunnel ? tunnel->local_port : c.port.value_or(default_port);
    s.user = c.username.value_or(default_user);
    s.password = password.value_or("");
    s.tls = tls_mode_of(c);
    if (c.ssl_enabled) s.ca_path = c.ssl_ca_path;
}

}  // namespace

PgSettings pg_settings(const ConnectionConfig& c, const std::optional<std::string>& password,
                       const std::optional<TunnelEndpoint>& tunnel) {
    PgSettings s;
    fill_server(s, c, password, tunnel, 5432, "postgres");
    if (tunnel) {
        // The real name stays the host (for the certificate check); the address is the tunnel.
        s.hostaddr = s.host;
        s.host = tunnel->real_host;
    }
    s.dbname = c.database.value_or("postgres");
    if (c.ssl_enabled) {
        s.cert_path = c.ssl_cert_path;
        s.key_path = c.ssl_key_path;
    }
    return s;
}

MySqlSettings mysql_settings(const ConnectionConfig& c, const std::optional<std::string>& password,
                             const std::optional<TunnelEndpoint>& tunnel) {
    MySqlSettings s;
    fill_server(s, c, password, tunnel, 3306, "root");
    if (tunnel) s.tls_host = tunnel->real_host;
    s.database = c.database.value_or("");
    return s;
}

// ---- PostgreSQL ----

namespace {

enum class PgFailure { Other, Retryable, TimedOut };

// One attempt: a connection, or the failure's kind and the client's message.
std::unique_ptr<PgConnection> pg_attempt(const PgSettings& s, Deadline deadline, PgFailure& kind, std::string& message) {
    std::vector<const char*> keys, vals;
    std::string port = std::to_string(s.port);
    std::optional<std::string> hostaddr = s.hostaddr;
    // An address from PGHOSTADDR (or a service file named by PGSERVICE) would otherwise win over
    // the host given here.
    if (!hostaddr) {
        auto set = [](const char* v) {
            const char* e = std::getenv(v);
            return e && *e;
        };
        if (is_numeric_address(s.host)) {
            hostaddr = s.host;
        } else if (set("PGHOSTADDR") || set("PGSERVICE")) {
            hostaddr = resolve_first(s.host);
        }
    }
    auto add = [&](const char* k, const std::string& v) {
        keys.push_back(k);
        vals.push_back(v.c_str());
    };
    // libpq treats an empty value as "not given" and fills it from PGHOST, PGUSER, PGPASSWORD
    // or PGDATABASE. A first "dbname" holding a fixed parameter text sets these four to empty
    // explicitly, so the empty texts of the profile stay empty; only this first "dbname" is read
    // as parameters, the profile's database name below is always a plain name.
    static const std::string kEmptyIdentity = "host='' user='' password='' dbname=''";
    add("dbname", kEmptyIdentity);
    // An empty password is never looked up in a password file either.
    static const std::string kNoPasswordFile = "/dev/null/no-password-file";
    if (s.password.empty()) add("passfile", kNoPasswordFile);
    add("host", s.host);
    if (hostaddr) add("hostaddr", *hostaddr);
    add("port", port);
    add("user", s.user);
    add("password", s.password);
    add("dbname", s.dbname);
    static const std::string kModes[] = {"", "disable", "prefer", "require", "verify-ca", "verify-full"};
    if (s.tls != TlsMode::Unset) add("sslmode", kModes[static_cast<int>(s.tls)]);
    if (s.ca_path) add("sslrootcert", *s.ca_path);
    if (s.cert_path) add("sslcert", *s.cert_path);
    if (s.key_path) add("sslkey", *s.key_path);
    keys.push_back(nullptr);
    vals.push_back(nullptr);

    kind = PgFailure::Other;
    PGconn* conn = PQconnectStartParams(keys.data(), vals.data(), /*expand_dbname=*/1);
    if (!conn) {
        message = "out of memory while connecting";
        return nullptr;
    }
    auto owner = std::make_unique<PgConnection>(conn);  // closes `conn` on every way out
    PostgresPollingStatusType st = PGRES_POLLING_WRITING;
    if (PQstatus(conn) == CONNECTION_BAD) st = PGRES_POLLING_FAILED;
    while (st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kind = PgFailure::TimedOut;
            return nullptr;
        }
        pollfd p{PQsocket(conn), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (r < 0 && errno != EINTR) {
            message = std::strerror(errno);
            return nullptr;
        }
        if (r <= 0) continue;
        st = PQconnectPoll(conn);
    }
    if (st == PGRES_POLLING_OK) return owner;
    message = distinct_attempts(scrub(client_error::message(conn), s.password));
    owner.reset();
    // The server's texts for SQLSTATE 53300 (too many connections) and 57P03 (cannot connect now).
    static const char* kRetry[] = {"too many clients already",
                                   "too many connections",
                                   "remaining connection slots are reserved",
                                   "the database system is starting up",
                                   "the database system is shutting down",
                                   "the database system is in recovery mode",
                                   "the database system is not yet accepting connections",
                                   "the database system is not accepting connections"};
    for (const char* k : kRetry)
        if (message.find(k) != std::string::npos) kind = PgFailure::Retryable;
    // The client's texts follow the user's language; whether the server refused the TCP
    // connection is asked of the system directly.
    if (kind == PgFailure::Other && tcp_refused(hostaddr.value_or(s.host), s.port)) kind = PgFailure::Retryable;
    return nullptr;
}

}  // namespace

std::unique_ptr<PgConnection> open_pg(const PgSettings& s, Deadline deadline, bool retry) {
    // Client keys are read without a passphrase. Without a hook of its own, libpq lets the
    // crypto library ask on the terminal or read standard input for an encrypted key.
    static std::once_flag no_key_passphrase;
    std::call_once(no_key_passphrase, [] {
        PQsetSSLKeyPassHook_OpenSSL([](char* buf, int size, PGconn*) {
            if (size > 0) buf[0] = '\0';
            return 0;
        });
    });
    // The pair matters only where TLS is set up; "disable" reads no certificate file.
    if (s.tls != TlsMode::Disable && s.cert_path.has_value() != s.key_path.has_value())
        throw Error("A client certificate and its key must be given together (ssl_cert_path and ssl_key_path)");
    Backoff backoff(deadline);
    std::optional<std::string> last;
    for (;;) {
        PgFailure kind;
        std::string message;
        if (auto conn = pg_attempt(s, deadline, kind, message)) {
            prepare_session(conn->native());
            return conn;
        }
        if (kind == PgFailure::TimedOut) throw_timeout(last);
        if (kind == PgFailure::Other || !retry) throw Error(message);
        last = message;
        if (!backoff.pause()) throw_timeout(last);
    }
}

// ---- MySQL ----

std::unique_ptr<MySqlConnection> open_mysql(const MySqlSettings& s, Deadline deadline, bool retry) {
    Backoff backoff(deadline);
    std::optional<std::string> last;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw_timeout(last);
        MYSQL* m = mysql_init(nullptr);
        if (!m) throw Error("out of memory while connecting");
        auto conn = std::make_unique<MySqlConnection>(m);  // closes `m` on every way out

        unsigned int protocol = MYSQL_PROTOCOL_TCP;
        mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
        unsigned int secs = static_cast<unsigned int>((left + 999) / 1000);
        mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &secs);
        // Reads and writes of the handshake are bounded too; queries may run long, so the
        // limit for them is generous.
        unsigned int io_secs = 3600;
        mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &io_secs);
        mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &io_secs);
        // A hostile server must not be able to read the user's files.
        unsigned int no_local_infile = 0;
        mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_local_infile);

        // Asking for TLS makes the library use it when the server offers it; only with server
        // verification on does it refuse a server without TLS. "require" is checked after the
        // handshake below.
        my_bool yes = 1, no = 0;
        // With TLS not set in the profile, TLS is used when the server offers it, as with "prefer".
        const bool want_tls = s.tls != TlsMode::Disable;
        // The library checks the chain whenever a CA file or folder is given; its server-
        // certificate flag adds the host-name check on top, which is verify-full.
        const bool verify_name = s.tls == TlsMode::VerifyFull;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, want_tls ? &yes : &no);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, verify_name ? &yes : &no);
        if (verify_name && s.tls_host) {
            // Through a tunnel the library would check the certificate against 127.0.0.1:
            // check it against the real host name here and pin the connection to it.
            std::string fp = verify_mysql_certificate(s.port, s.ca_path, *s.tls_host, deadline);
            mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
            mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, fp.c_str());
        }
        if (s.tls != TlsMode::Unset && s.tls != TlsMode::Disable) {
            if (s.ca_path) {
                if (!file_exists(*s.ca_path)) throw Error("SSL CA file not found: " + *s.ca_path);
                mysql_optionsv(m, MYSQL_OPT_SSL_CA, s.ca_path->c_str());
            } else if (s.tls == TlsMode::VerifyCa || s.tls == TlsMode::VerifyFull) {
                mysql_optionsv(m, MYSQL_OPT_SSL_CAPATH, "/etc/ssl/certs");
            }
        }

        if (mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                               s.port, nullptr, CLIENT_MULTI_RESULTS)) {
            if (want_tls && s.tls != TlsMode::Prefer && s.tls != TlsMode::Unset && !mysql_get_ssl_cipher(m))
                throw Error("TLS is required, but the server does not support it");
            prepare_session(m);
            return conn;
        }
        unsigned int code = mysql_errno(m);
        std::string message = scrub(client_error::message(m), s.password);
        // 2002/2003: the TCP connection could not be made. The library's non-blocking connect
        // does not always keep the reason (a refusal may show as 115), so both count as refused.
        bool refused = code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR;
        if (!retry || !refused) throw Error(message);
        last = message;
        conn.reset();
        if (!backoff.pause()) throw_timeout(last);
    }
}

// ---- SQLite ----

std::unique_ptr<SqliteConnection> open_sqlite(const std::string& path) {
    sqlite3* db = nullptr;
    // No mutex of SQLite's own: the pool hands a connection to one caller at a time, so the lock
    // taken around every call (every column read) would only cost time.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto conn = std::make_unique<SqliteConnection>(db);
    if (rc != SQLITE_OK) {
        throw Error(db ? client_error::message(db) : std::string(sqlite3_errstr(rc)));
    }
    // Another connection's write (an import, another program) is waited for up to 5 s, not failed at once.
    sqlite3_busy_timeout(db, 5000);
    char* err_text = nullptr;
    // Reading the schema fails for a file that is not a database.
    rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, &err_text);
    std::unique_ptr<char, FreeWith<&sqlite3_free>> err(err_text);
    if (rc != SQLITE_OK) throw Error(err ? std::string(err.get()) : client_error::message(db));
    prepare_session(db);
    return conn;
}

}  // namespace tavrino
