// SSH tunnels against the real sshd: authentication, host keys, forwarding, release.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/connection_manager/pool.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"
#include "core/uuid.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::env;
using test::Harness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the whole file, or an empty string if it cannot be opened, so a search in a missing file
// finds nothing.
std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A home directory of the test's own, with .ssh/known_hosts made for the test server.
class SshTest : public ::testing::Test {
protected:
    // Points HOME at a temporary folder, because the known_hosts file is looked up under it.
    // Without this the tests would read and extend the real user's file.
    void SetUp() override {
        if (!env("TAVRINO_SSH_PORT")) GTEST_SKIP() << "TAVRINO_SSH_PORT is not set (run scripts/test.sh)";
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home_.path().c_str(), 1);
        use_known_hosts(*env("TAVRINO_SSH_KNOWN_HOSTS"));
    }
    void TearDown() override {
        // Runs after a skipped SetUp too. The old value is not saved then, and HOME was not
        // changed either.
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    }
    // Replaces the whole .ssh folder, so no entry from an earlier step survives and copy_file
    // finds no file in its way. An empty optional leaves no folder at all, the state of a user who
    // has never used SSH.
    void use_known_hosts(const std::optional<std::string>& from) {
        fs::remove_all(ssh_dir());
        if (!from) return;
        fs::create_directories(ssh_dir());
        fs::copy_file(*from, known_hosts());
    }
    std::string ssh_dir() const { return home_.path() + "/.ssh"; }
    std::string known_hosts() const { return ssh_dir() + "/known_hosts"; }

    // A profile with the SSH server and the database filled in but no way to log in yet; with_key
    // or with_password adds that. The database host is the address as seen from the SSH server,
    // which opens the far end of the connection.
    static ConnectionConfig base(DatabaseType kind) {
        ConnectionConfig c;
        c.id = Uuid::random_v4();
        c.name = "ssh";
        c.db_type = kind;
        c.ssh_enabled = true;
        c.ssh_host = *env("TAVRINO_SSH_HOST");
        c.ssh_port = static_cast<std::uint16_t>(std::stoi(*env("TAVRINO_SSH_PORT")));
        if (kind == DatabaseType::Postgres) {
            c.host = "127.0.0.1";
            c.port = static_cast<std::uint16_t>(std::stoi(*env("TAVRINO_PG_PORT")));
            c.username = *env("TAVRINO_PG_USER");
            c.database = *env("TAVRINO_PG_DB");
        } else if (kind == DatabaseType::MySql) {
            c.host = "127.0.0.1";
            c.port = static_cast<std::uint16_t>(std::stoi(*env("TAVRINO_MY_PORT")));
            c.username = *env("TAVRINO_MY_USER");
            c.database = *env("TAVRINO_MY_DB");
        }
        return c;
    }
    // Takes the profile by value and returns the changed copy, so calls can be nested. The second
    // argument is the name of an environment variable that holds the key's path, not the path
    // itself.
    static ConnectionConfig with_key(ConnectionConfig c, const char* key_var) {
        c.ssh_username = *env("TAVRINO_SSH_KEY_USER");
        c.ssh_auth_method = "key";
        c.ssh_private_key_path = *env(key_var);
        return c;
    }
    // The password login uses an SSH account other than the key login's. One test relies on that
    // to offer a valid key for the wrong user.
    static ConnectionConfig with_password(ConnectionConfig c) {
        c.ssh_username = *env("TAVRINO_SSH_PW_USER");
        c.ssh_auth_method = "password";
        c.ssh_password = *env("TAVRINO_SSH_PASSWORD");
        return c;
    }

    test::TempDir home_;
    std::optional<std::string> saved_home_;
};

// Returns a connected socket that the caller must close, or -1 when the connection fails, in which
// case the socket is already closed.
int connect_local(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Finds out by really connecting, so against a tunnel each probe is also a short forwarded
// connection.
bool accepts(std::uint16_t port) {
    int fd = connect_local(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Waits up to `limit` for the port to refuse connections.
bool refuses_within(std::uint16_t port, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!accepts(port)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return !accepts(port);
}

// Runs the statement straight on a pooled connection, on MySQL too, and returns the first cell. A
// failed statement returns the server's error text instead, so a failing comparison in a test
// shows the reason.
std::string pg_query(Harness& h, const Uuid& id, const char* sql) {
    auto handle = h.state->connection_manager->find_pool(id);
    if (handle.kind == DatabaseType::Postgres) {
        // The lease keeps the connection out of the pool until the function returns. The error
        // text belongs to that connection, so it has to be read before then.
        auto l = handle.postgres->acquire();
        PGresult* r = PQexec(l->native(), sql);
        // Copied into a string here because PQclear frees the memory that PQgetvalue points into.
        std::string out = PQresultStatus(r) == PGRES_TUPLES_OK ? PQgetvalue(r, 0, 0) : PQerrorMessage(l->native());
        PQclear(r);
        return out;
    }
    auto l = handle.mysql->acquire();
    if (mysql_query(l->native(), sql) != 0) return mysql_error(l->native());
    MYSQL_RES* res = mysql_store_result(l->native());
    MYSQL_ROW row = mysql_fetch_row(res);
    // A NULL cell and an empty result both read as an empty string.
    std::string out = row && row[0] ? row[0] : "";
    mysql_free_result(res);
    return out;
}

// Turns a profile into the arguments of the connect command, so the tests go through the same
// entry point as a user's request.
std::string connect_json(const ConnectionConfig& c, const std::optional<std::string>& pw) {
    json cfg = {{"id", c.id.to_string()},
                {"name", c.name},
                {"db_type", c.db_type == DatabaseType::Postgres ? "Postgres" : c.db_type == DatabaseType::MySql ? "MySql" : "Sqlite"},
                {"ssl_enabled", c.ssl_enabled},
                {"ssh_enabled", c.ssh_enabled}};
    // An unset field is left out rather than sent as null, so the command sees it as missing.
    auto opt = [&](const char* k, const auto& v) {
        if (v) cfg[k] = *v;
    };
    opt("host", c.host);
    opt("port", c.port);
    opt("username", c.username);
    opt("database", c.database);
    opt("ssl_mode", c.ssl_mode);
    opt("ssl_ca_path", c.ssl_ca_path);
    opt("ssh_host", c.ssh_host);
    opt("ssh_port", c.ssh_port);
    opt("ssh_username", c.ssh_username);
    opt("ssh_auth_method", c.ssh_auth_method);
    opt("ssh_password", c.ssh_password);
    opt("ssh_private_key_path", c.ssh_private_key_path);
    json args = {{"config", cfg}};
    // The database password travels beside the profile, whereas the SSH password is one of the
    // profile's fields.
    if (pw) args["password"] = *pw;
    return args.dump();
}

TEST_F(SshTest, ConnectsThroughTheTunnelWithEachAuthentication) {
    // The probe asks for the name of the current database, so the expected answer also shows that
    // the tunnel leads to the right server and database.
    struct Case {
        const char* name;
        ConnectionConfig cfg;
        std::string password;
        const char* probe;
        std::string expect;
    };
    std::vector<Case> cases = {
        {"postgres, ed25519 key", with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519"),
         *env("TAVRINO_PG_PASSWORD"), "SELECT current_database()", *env("TAVRINO_PG_DB")},
        {"postgres, rsa key", with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_RSA"),
         *env("TAVRINO_PG_PASSWORD"), "SELECT current_database()", *env("TAVRINO_PG_DB")},
        {"postgres, password", with_password(base(DatabaseType::Postgres)), *env("TAVRINO_PG_PASSWORD"),
         "SELECT current_database()", *env("TAVRINO_PG_DB")},
        {"mysql, ed25519 key", with_key(base(DatabaseType::MySql), "TAVRINO_SSH_KEY_ED25519"),
         *env("TAVRINO_MY_PASSWORD"), "SELECT DATABASE()", *env("TAVRINO_MY_DB")},
        {"mysql, password", with_password(base(DatabaseType::MySql)), *env("TAVRINO_MY_PASSWORD"),
         "SELECT DATABASE()", *env("TAVRINO_MY_DB")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own application state, so no pool or tunnel from the case before can
        // answer for it.
        Harness h;
        auto a = h.call("connect", connect_json(c.cfg, c.password));
        ASSERT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(pg_query(h, c.cfg.id, c.probe), c.expect);
        // A right answer alone would not show that SSH was used, so the record must hold a tunnel.
        EXPECT_TRUE(h.state->connection_manager->record(c.cfg.id)->tunnel);
        // The stored profile keeps the user's own host and port.
        EXPECT_EQ(h.state->connection_manager->record(c.cfg.id)->config.port, c.cfg.port);
    }
}

TEST_F(SshTest, VerifyFullThroughTheTunnelChecksTheRealHostName) {
    Harness h;
    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    // Through a tunnel the client's socket goes to a local port. With verify-full the certificate
    // must still be checked against the host in the profile, which is why changing only cfg.host
    // below turns success into refusal.
    cfg.ssl_enabled = true;
    cfg.ssl_mode = "verify-full";
    cfg.ssl_ca_path = *env("TAVRINO_CA_CERT");
    cfg.host = "localhost";  // the name in the server certificate
    auto a = h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD")));
    ASSERT_TRUE(a.ok) << a.payload;
    // The server's own view of this connection, since a successful connect does not by itself
    // prove that it is encrypted.
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "true");
    cfg.host = "127.0.0.1";  // reaches the same server, but the certificate does not name it
    a = h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD")));
    EXPECT_FALSE(a.ok);
    // The message must name the host that failed the check, not just say that the connection
    // failed.
    EXPECT_NE(a.payload.find("127.0.0.1"), std::string::npos) << a.payload;
}

TEST_F(SshTest, MySqlVerifyFullThroughTheTunnelChecksTheRealHostName) {
    Harness h;
    auto cfg = with_key(base(DatabaseType::MySql), "TAVRINO_SSH_KEY_ED25519");
    cfg.ssl_enabled = true;
    cfg.ssl_mode = "verify-full";
    cfg.ssl_ca_path = *env("TAVRINO_CA_CERT");
    cfg.host = "localhost";
    auto a = h.call("connect", connect_json(cfg, *env("TAVRINO_MY_PASSWORD")));
    ASSERT_TRUE(a.ok) << a.payload;
    // Ssl_cipher is empty in a session without encryption.
    EXPECT_NE(pg_query(h, cfg.id,
                       "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'"),
              "");
    cfg.host = "127.0.0.1";
    a = h.call("connect", connect_json(cfg, *env("TAVRINO_MY_PASSWORD")));
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.payload.find("127.0.0.1"), std::string::npos) << a.payload;
    // A CA that did not sign the server's certificate is refused as well.
    cfg.host = "localhost";
    // The system's CA bundle takes the place of the test CA. The host is back to the name that
    // passed above, so the CA is the only thing left to refuse.
    cfg.ssl_ca_path = "/etc/ssl/certs/ca-certificates.crt";
    a = h.call("connect", connect_json(cfg, *env("TAVRINO_MY_PASSWORD")));
    EXPECT_FALSE(a.ok) << a.payload;
}

TEST_F(SshTest, TenMegabytesPassByteForByte) {
    // A server on this machine that echoes what it receives; the SSH server forwards to it.
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is zero, so the kernel picks a free one. getsockname then writes it into a, from
    // where it goes into the profile.
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(lfd, 4);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    // Serves a single connection and ends when recv reports its close. The thread can therefore be
    // joined only after the client's end is closed.
    std::thread echo([lfd] {
        int c = ::accept(lfd, nullptr, nullptr);
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            // send may take fewer bytes than offered, so the rest is sent again from the new
            // offset. MSG_NOSIGNAL turns a closed peer into an error return instead of a signal
            // that ends the process.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = ::send(c, buf + off, n - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += w;
            }
        }
        ::close(c);
    });

    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    cfg.host = "127.0.0.1";
    // The echo server takes the database's place: a tunnel forwards bytes and does not need to
    // know the protocol.
    cfg.port = ntohs(a.sin_port);
    auto tunnel = establish_ssh_tunnel(cfg);
    int fd = connect_local(tunnel->local_port());
    ASSERT_GE(fd, 0);

    const std::size_t total = 10 * 1024 * 1024;
    std::string data(total, '\0');
    // A fixed seed gives the same bytes in every run, and random bytes include zeros and other
    // values that text handling would damage.
    std::mt19937_64 rng(42);
    for (auto& ch : data) ch = static_cast<char>(rng());
    // Sending needs its own thread. If all ten megabytes were sent before any were read, the
    // echoed bytes would fill the buffers on the way back and both sides would stop.
    std::thread writer([&] {
        for (std::size_t off = 0; off < total;) {
            // Pieces of up to 100000 bytes do not line up with the 65536-byte reads, so data is
            // split and joined at changing places.
            ssize_t w = ::send(fd, data.data() + off, std::min<std::size_t>(100000, total - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
        }
    });
    std::string got;
    got.reserve(total);
    char buf[65536];
    while (got.size() < total) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    writer.join();
    ::close(fd);
    // Works only after fd is closed above: the close travels through the tunnel and ends the echo
    // server's recv.
    echo.join();
    ::close(lfd);
    ASSERT_EQ(got.size(), total);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both ten-megabyte strings.
    EXPECT_TRUE(got == data) << "the bytes changed on the way";
}

TEST_F(SshTest, HostListedWithAnotherKeyIsRefusedBeforeAuthentication) {
    // A user name of its own: sshd logs it as soon as any authentication is attempted.
    const std::string probe_user = "tavrino-probe-" + Uuid::random_v4().to_string().substr(0, 8);
    auto cfg = base(DatabaseType::Postgres);
    cfg.ssh_username = probe_user;
    cfg.ssh_auth_method = "password";
    cfg.ssh_password = "whatever";

    use_known_hosts(*env("TAVRINO_SSH_KNOWN_HOSTS_WRONG"));
    try {
        establish_ssh_tunnel(cfg);
        FAIL() << "a changed host key was accepted";
    } catch (const Error& e) {
        std::string m = e.what();
        // The message must show the key's fingerprint and the host, so the user can tell which
        // server changed.
        EXPECT_NE(m.find("SHA256:"), std::string::npos) << m;
        EXPECT_NE(m.find(*env("TAVRINO_SSH_HOST")), std::string::npos) << m;
    }
    // sshd writes its log from another process, so a login attempt could show up a moment later.
    // Checking at once might miss it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(read_file(*env("TAVRINO_SSH_LOG")).find(probe_user), std::string::npos)
        << "credentials were offered to a server with a changed key";

    // The same attempt with the right key reaches authentication, and sshd logs the user.
    use_known_hosts(*env("TAVRINO_SSH_KNOWN_HOSTS"));
    // The password is wrong, so this fails as well, but only after the host key has passed.
    EXPECT_THROW(establish_ssh_tunnel(cfg), Error);
    bool logged = false;
    // Polls for up to 5 s, 50 times 100 ms, and stops as soon as the name appears.
    for (int i = 0; i < 50 && !logged; ++i) {
        logged = read_file(*env("TAVRINO_SSH_LOG")).find(probe_user) != std::string::npos;
        if (!logged) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(logged) << "the log check does not see authentication attempts";
}

TEST_F(SshTest, UnknownHostIsAddedToKnownHostsAndConnects) {
    use_known_hosts(std::nullopt);  // no .ssh folder at all
    auto cfg = with_password(base(DatabaseType::Postgres));
    // No entry exists, so the key is accepted on first contact and written down; the folder has to
    // be created for that.
    auto tunnel = establish_ssh_tunnel(cfg);
    EXPECT_TRUE(accepts(tunnel->local_port()));
    std::string kh = read_file(known_hosts());
    // OpenSSH lists a host on a port other than 22 as [host]:port, and the entry must follow that
    // form to be found again.
    EXPECT_NE(kh.find("[" + *env("TAVRINO_SSH_HOST") + "]:" + *env("TAVRINO_SSH_PORT")), std::string::npos) << kh;
    // Known now: the second time it is checked against the stored key and passes.
    EXPECT_NO_THROW(establish_ssh_tunnel(cfg));
}

// The server has an ed25519 and an RSA host key; with only one of them listed, the handshake
// must ask for that one, or a known host would look like a changed one.
TEST_F(SshTest, HandshakePrefersTheKeyTypeListedForTheHost) {
    std::string all = read_file(*env("TAVRINO_SSH_KNOWN_HOSTS"));
    for (const char* type : {" ssh-rsa ", " ssh-ed25519 "}) {
        SCOPED_TRACE(type);
        // Keeps only the lines of one key type. The spaces around the type in the list make it
        // match as a whole field.
        std::istringstream lines(all);
        std::string line, kept;
        while (std::getline(lines, line))
            if (line.find(type) != std::string::npos) kept += line + "\n";
        // If the server's file had no key of this type, the host would be unknown and added, and
        // the test would prove nothing.
        ASSERT_FALSE(kept.empty());
        use_known_hosts(std::nullopt);
        fs::create_directories(ssh_dir());
        std::ofstream(known_hosts()) << kept;
        EXPECT_NO_THROW(establish_ssh_tunnel(with_password(base(DatabaseType::Postgres))));
        EXPECT_EQ(read_file(known_hosts()), kept) << "a known host must not be added again";
    }
}

TEST_F(SshTest, SetUpFailuresAnswerTheirMessages) {
    // Each case starts from a profile that would log in and breaks one part of it, so the message
    // can come only from that change.
    struct Case {
        const char* name;
        std::function<void(ConnectionConfig&)> change;
        std::string expect;  // exact, or prefix when ending in '*'
    };
    std::vector<Case> cases = {
        {"no host", [](auto& c) { c.ssh_host.reset(); }, "SSH host missing"},
        {"no user", [](auto& c) { c.ssh_username.reset(); }, "SSH username missing"},
        {"wrong password", [](auto& c) { c.ssh_password = "not-the-password"; }, "SSH authentication failed"},
        {"password method without password", [](auto& c) { c.ssh_password.reset(); }, "SSH password missing"},
        {"capitalised method is key auth",
         [](auto& c) {
             // The method is compared exactly: "Password" is not the password method and is
             // treated as key login, which has no key path here.
             c.ssh_auth_method = "Password";
             c.ssh_private_key_path.reset();
         },
         "Unsupported or missing SSH auth method"},
        {"missing key file by bare name",
         [this](auto& c) {
             // No method at all also means key login. A name without a slash is looked up in the
             // .ssh folder, so the message shows the full path that was tried.
             c.ssh_auth_method.reset();
             c.ssh_private_key_path = "id_missing";
         },
         "SSH key file not found at: " + ssh_dir() + "/id_missing"},
        {"key the server does not know",
         [this](auto& c) {
             // A key the server accepts for another account, offered for the password user. The
             // file is read without trouble and the refusal comes from the server.
             c.ssh_auth_method = "key";
             c.ssh_private_key_path = *env("TAVRINO_SSH_KEY_ED25519");
             c.ssh_username = *env("TAVRINO_SSH_PW_USER");
         },
         "SSH pubkey auth failed: *"},
    };
    for (auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto cfg = with_password(base(DatabaseType::Postgres));
        cs.change(cfg);
        try {
            establish_ssh_tunnel(cfg);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            std::string m = e.what();
            // A trailing star asks for a prefix match: the star is cut off and rfind at position 0
            // must return 0. It is used where the rest of the text comes from the SSH library.
            if (!cs.expect.empty() && cs.expect.back() == '*') {
                EXPECT_EQ(m.rfind(cs.expect.substr(0, cs.expect.size() - 1), 0), 0u) << m;
            } else {
                EXPECT_EQ(m, cs.expect);
            }
            // No message may repeat the password, whichever step failed.
            EXPECT_EQ(m.find(*env("TAVRINO_SSH_PASSWORD")), std::string::npos);
        }
    }
    // An unreachable SSH server gives the system's text, before the missing password is noticed.
    auto cfg = with_password(base(DatabaseType::Postgres));
    // Both the password and the server are missing here. Getting the connection error shows that
    // the network comes first and the login fields are checked later.
    cfg.ssh_password.reset();
    cfg.ssh_port = static_cast<std::uint16_t>(test::refused_port());
    try {
        establish_ssh_tunnel(cfg);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

// Keys are read without a passphrase: an encrypted key fails at once and nothing is asked on
// the terminal or read from standard input (which carries the headless tool's commands).
TEST_F(SshTest, EncryptedKeyFailsWithoutAskingForAPassphrase) {
    // One encrypted key for each of two file formats, since the formats store their encryption
    // differently.
    struct Case {
        const char* name;
        const char* format;  // ssh-keygen's -m
    };
    const std::vector<Case> cases = {{"PEM", "PEM"}, {"OpenSSH", "RFC4716"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the authorised RSA key, encrypted with a passphrase.
        const std::string key = home_.path() + "/encrypted_" + c.name;
        // Works on a copy because ssh-keygen rewrites the file in place. The copy is limited to
        // its owner, as ssh-keygen refuses a private key that others can read.
        fs::copy_file(*env("TAVRINO_SSH_KEY_RSA"), key, fs::copy_options::overwrite_existing);
        ::chmod(key.c_str(), 0600);
        // Changes the empty passphrase into a real one without asking. The -m value RFC4716 makes
        // ssh-keygen write OpenSSH's own private key format.
        const std::string cmd = std::string("ssh-keygen -q -p -P '' -N 'Sesame-31' -m ") + c.format + " -f '" + key +
                                "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

        // Standard input offers the passphrase, as a terminal prompt would read it.
        const std::string offered = "Sesame-31\n";
        // Must be in place before the tunnel is tried, so that a library that asks for the
        // passphrase would find it and connect.
        test::StdinOffer stdin_offer(offered);

        // Fills in the user and the method. The path it sets is replaced on the next line.
        auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_RSA");
        cfg.ssh_private_key_path = key;
        std::string message;
        try {
            establish_ssh_tunnel(cfg);
            // A success is noted as text rather than failed here, so that standard input is still
            // checked afterwards.
            message = "<connected>";
        } catch (const Error& e) {
            message = e.what();
        }
        const std::string left = stdin_offer.unread();

        EXPECT_EQ(message.rfind("SSH pubkey auth failed: ", 0), 0u) << message;
        // All offered bytes must still be there: a single one taken would be missing from the
        // commands that follow on standard input.
        EXPECT_EQ(left, offered) << "standard input was read";
    }
}

TEST_F(SshTest, ConnectAnswersTheTunnelMessages) {
    Harness h;
    auto cfg = with_password(base(DatabaseType::Postgres));
    cfg.ssh_password = "not-the-password";
    auto a = h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD")));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "SSH authentication failed");
    // A first connect that fails leaves no record behind, so the id stays unknown.
    EXPECT_FALSE(h.state->connection_manager->record(cfg.id));
}

TEST_F(SshTest, ReconnectRetiresTheOldTunnel) {
    Harness h;
    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    ASSERT_TRUE(h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD"))).ok);
    // Only the port is copied. Holding on to the record or its tunnel here could keep the old
    // tunnel open and make the check below fail.
    auto old_port = h.state->connection_manager->record(cfg.id)->tunnel->local_port();
    EXPECT_TRUE(accepts(old_port));
    ASSERT_TRUE(h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD"))).ok);
    auto new_port = h.state->connection_manager->record(cfg.id)->tunnel->local_port();
    EXPECT_NE(old_port, new_port);
    // The old listener may close shortly after the command has answered, hence up to a second.
    EXPECT_TRUE(refuses_within(old_port, 1000ms));
    EXPECT_TRUE(accepts(new_port));
    // Asked after the old port is closed, so the answer cannot have come through the old listener.
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'through the new one'"), "through the new one");

    // switch_database opens a new tunnel too and retires the one before.
    auto a = h.call_args("switch_database", {{"connectionId", cfg.id.to_string()}, {"dbName", *env("TAVRINO_PG_DB2")}});
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT current_database()"), *env("TAVRINO_PG_DB2"));
    // The second tunnel must go the same way as the first, although this time a different command
    // replaced it.
    EXPECT_TRUE(refuses_within(new_port, 1000ms));
}

TEST_F(SshTest, RefusedChannelClosesTheLocalConnectionAndServingGoesOn) {
    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    cfg.port = static_cast<std::uint16_t>(test::refused_port());  // nothing listens there: the SSH server refuses the channel
    auto tunnel = establish_ssh_tunnel(cfg);
    // The tunnel takes the local connection before it knows whether the SSH server will open the
    // channel. The reason can therefore not be returned to a caller and is looked for on standard
    // error.
    testing::internal::CaptureStderr();
    // The second round shows that the listener survived the first refusal.
    for (int i = 0; i < 2; ++i) {
        int c = connect_local(tunnel->local_port());
        ASSERT_GE(c, 0);
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char b;
        // recv returns 0 when the other side has closed. If the connection were left hanging, the
        // 5 s receive timeout would end the wait with -1.
        EXPECT_EQ(::recv(c, &b, 1, 0), 0) << "the local connection was not closed";
        ::close(c);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Failed to open SSH channel: "), std::string::npos) << err;
}

TEST_F(SshTest, FailedReconnectKeepsTheEarlierPoolAndItsTunnel) {
    Harness h;
    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    ASSERT_TRUE(h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD"))).ok);
    auto first_port = h.state->connection_manager->record(cfg.id)->tunnel->local_port();
    // The tunnel of this attempt can be opened, and then the database refuses the password. The
    // new tunnel must be dropped without touching the one in use.
    auto a = h.call("connect", connect_json(cfg, std::string("not-the-db-password")));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload.find("not-the-db-password"), std::string::npos) << a.payload;
    // Nothing of the failed connect is kept: the earlier pool answers through the earlier tunnel.
    EXPECT_EQ(h.state->connection_manager->record(cfg.id)->tunnel->local_port(), first_port);
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT current_database()"), *env("TAVRINO_PG_DB"));
    EXPECT_TRUE(accepts(first_port));
    // A switch starts from the working profile and password.
    auto s = h.call_args("switch_database", {{"connectionId", cfg.id.to_string()}, {"dbName", *env("TAVRINO_PG_DB2")}});
    // Had the failed attempt stored its password, this switch would be refused by the database.
    ASSERT_TRUE(s.ok) << s.payload;
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT current_database()"), *env("TAVRINO_PG_DB2"));
}

TEST_F(SshTest, ForwardedConnectionOutlivesTheReleasedTunnel) {
    auto cfg = with_key(base(DatabaseType::Postgres), "TAVRINO_SSH_KEY_ED25519");
    auto tunnel = establish_ssh_tunnel(cfg);
    // Saved now, because the tunnel object is gone when the port is checked.
    std::uint16_t port = tunnel->local_port();
    PGconn* conn = nullptr;
    {
        std::string port_text = std::to_string(port);
        // libpq reads keys and values as parallel arrays that end at the null entry. The strings
        // behind them live until the block ends, which is long enough since the call does not
        // return before it has connected or failed.
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        std::string user = *env("TAVRINO_PG_USER"), pw = *env("TAVRINO_PG_PASSWORD"), db = *env("TAVRINO_PG_DB");
        const char* vals[] = {"127.0.0.1", port_text.c_str(), user.c_str(), pw.c_str(), db.c_str(), nullptr};
        conn = PQconnectdbParams(keys, vals, 0);
    }
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // Giving up the handle closes the listener only. The SSH session has to live on for the
    // connection already forwarded, as the query below shows.
    tunnel.reset();
    EXPECT_TRUE(refuses_within(port, 1000ms));
    PGresult* r = PQexec(conn, "SELECT 41 + 1");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
    EXPECT_STREQ(PQgetvalue(r, 0, 0), "42");
    PQclear(r);
    PQfinish(conn);
}

// A bare name goes into the .ssh folder and a leading ~/ is replaced by the home directory, also
// when it is written twice. Other texts stay as they are, relative paths and backslashes included.
// Without a home directory nothing is changed, so id_rsa stays id_rsa.
TEST(SshKeyPath, ResolvesTheWaysTheUserWritesIt) {
    const std::optional<std::string> home = "/home/u";
    struct Case {
        const char* text;
        std::optional<std::string> home;
        const char* expect;
    };
    std::vector<Case> cases = {
        {"id_ed25519", home, "/home/u/.ssh/id_ed25519"},
        {"~/keys/k", home, "/home/u/keys/k"},
        {"~/~/keys/k", home, "/home/u/keys/k"},
        {"keys/k", home, "keys/k"},
        {"/abs/key", home, "/abs/key"},
        {"dir\\key", home, "dir\\key"},
        {"~/keys/k", std::nullopt, "~/keys/k"},
        {"id_rsa", std::nullopt, "id_rsa"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_key_path(c.text, c.home), c.expect) << c.text;
}

TEST(SshHome, ComesFromTheEnvironment) {
    const char* saved = std::getenv("HOME");
    // A copy, since the pointer from getenv need not survive the setenv below.
    std::string keep = saved ? saved : "";
    ::setenv("HOME", "/tmp/some-home", 1);
    EXPECT_EQ(home_directory(), "/tmp/some-home");
    ::unsetenv("HOME");
    EXPECT_TRUE(home_directory().has_value());  // the password database knows this user
    if (saved) ::setenv("HOME", keep.c_str(), 1);
}

}  // namespace
}  // namespace tavrino

namespace tavrino {
namespace {

// The socket inodes among the open files of a process ("/proc/self/fd" or "/proc/PID/fd").
std::set<std::string> socket_inodes(const fs::path& fd_dir) {
    // A process may end while it is being read, or belong to another user. The error code turns
    // both into missing entries instead of an exception.
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fd_dir, ec)) {
        auto target = fs::read_symlink(e.path(), ec).string();
        // The link of a socket reads socket:[12345]. Skipping 8 characters and taking the length
        // less 9 leaves 12345, the inode that /proc/net/tcp lists as well.
        if (!ec && target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
    }
    return out;
}

// The established TCP connections of the machine (IPv4), from /proc/net/tcp.
struct TcpEntry {
    std::uint16_t local_port, remote_port;
    std::string inode;
};
std::vector<TcpEntry> established() {
    std::vector<TcpEntry> out;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // The first line holds the column titles.
    std::getline(tcp, line);
    // Addresses are written in hexadecimal with the port in the last four digits: 0100007F:1538
    // gives 0x1538, which is 5432.
    auto port = [](const std::string& addr) {
        return static_cast<std::uint16_t>(std::stoul(addr.substr(addr.size() - 4), nullptr, 16));
    };
    while (std::getline(tcp, line)) {
        std::istringstream ss(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        // The columns in between are read only to reach the inode, the tenth field.
        ss >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        // State 01 is an established connection; listeners and closing sockets are left out.
        if (state == "01") out.push_back({port(local), port(remote), inode});
    }
    return out;
}

// This process's TCP connections to `port`.
int sockets_to(std::uint16_t port) {
    auto mine = socket_inodes("/proc/self/fd");
    int n = 0;
    // The file lists the connections of all processes, so the inode must also be among this
    // process's own. Each match adds 1.
    for (const auto& e : established()) n += e.remote_port == port && mine.count(e.inode);
    return n;
}

int open_files() {
    int n = 0;
    // The iterator's own descriptor is counted too. It is there in every call, so differences
    // between two counts are right.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Kills the sshd processes serving this process's SSH sessions (the listener stays); returns
// how many it killed.
int kill_session_servers(std::uint16_t ssh_port) {
    auto mine = socket_inodes("/proc/self/fd");
    auto all = established();
    // Our ends: the local ports of our sockets to the sshd port; theirs: the sockets facing them.
    std::set<std::uint16_t> ours;
    // A connection within one machine appears twice, once from each end. If our end is port 50000
    // to the SSH port, the server's entry goes from the SSH port to 50000, so the ports lead from
    // our sockets to the inodes held by sshd.
    for (const auto& e : all)
        if (e.remote_port == ssh_port && mine.count(e.inode)) ours.insert(e.local_port);
    std::set<std::string> theirs;
    for (const auto& e : all)
        if (e.local_port == ssh_port && ours.count(e.remote_port)) theirs.insert(e.inode);
    int killed = 0;
    for (const auto& p : fs::directory_iterator("/proc")) {
        const std::string pid = p.path().filename();
        // Only the folders named by digits are processes, and this test must not kill itself.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) continue;
        for (const auto& inode : socket_inodes(p.path() / "fd")) {
            if (theirs.count(inode)) {
                ::kill(std::stoi(pid), SIGKILL);
                ++killed;
                // One matching socket is enough; going on would count the same process twice.
                // Several sshd processes may hold the socket of one session, so callers expect at
                // least one killed rather than an exact number.
                break;
            }
        }
    }
    return killed;
}

class SshSessions : public SshTest {
protected:
    // A connection of `kind` through the tunnel that has answered once.
    ConnectionConfig connected(Harness& h, DatabaseType kind = DatabaseType::Postgres) {
        auto cfg = with_key(base(kind), "TAVRINO_SSH_KEY_ED25519");
        const char* pw = kind == DatabaseType::Postgres ? "TAVRINO_PG_PASSWORD" : "TAVRINO_MY_PASSWORD";
        EXPECT_TRUE(h.call("connect", connect_json(cfg, *env(pw))).ok);
        // The query makes sure the pool has a connection that has worked through the session.
        EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'before'"), "before");
        return cfg;
    }
    static std::uint16_t ssh_port() { return static_cast<std::uint16_t>(std::stoi(*env("TAVRINO_SSH_PORT"))); }
};

// A reconnect lets the earlier session go once the earlier pool's connections have closed.
TEST_F(SshSessions, ReconnectsLeaveOneSessionOpen) {
    Harness h;
    auto cfg = connected(h);
    // Taken when the first connection is up, so its session and pool belong to the baseline.
    const int files_before = open_files();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(h.call("connect", connect_json(cfg, *env("TAVRINO_PG_PASSWORD"))).ok);
        EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'again'"), "again");
    }
    int sessions = 0;
    for (int t = 0; t < 50; ++t) {  // sessions close a moment after their last connection
        // Counts the sockets to the SSH port, one for each session. Twenty reconnects without
        // release would leave 21.
        sessions = sockets_to(ssh_port());
        if (sessions <= 1) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(sessions, 1);
    // A little room is left for descriptors that come and go. A leak of one per reconnect would
    // exceed it by far.
    EXPECT_LE(open_files(), files_before + 2);
}

// The session of a working tunnelled connection dies: the next connection the pool opens goes
// through a new session, so queries work again at once without a new connect.
TEST_F(SshSessions, ADeadSessionIsReplacedForTheNextConnection) {
    for (auto kind : {DatabaseType::Postgres, DatabaseType::MySql}) {
        SCOPED_TRACE(kind == DatabaseType::Postgres ? "postgres" : "mysql");
        Harness h;
        auto cfg = connected(h, kind);
        // If no process were killed, the queries below would succeed without testing anything.
        ASSERT_GE(kill_session_servers(ssh_port()), 1);
        const auto killed_at = std::chrono::steady_clock::now();
        bool ok = false;
        // Tries again until a query works or a second has passed, because the first ones may still
        // get a connection of the dead session.
        while (!ok && std::chrono::steady_clock::now() - killed_at < 1s) {
            auto a = h.call_args("execute_query", {{"connectionId", cfg.id.to_string()}, {"sql", "SELECT 'after'"}});
            ok = a.ok;
            // A query that still meets the dead session says so.
            if (!ok) {
                EXPECT_NE(a.payload.find("SSH"), std::string::npos) << a.payload;
            }
        }
        EXPECT_TRUE(ok) << "no query worked within a second of the session's death";
        // One more query shows that the recovery lasts beyond the first success.
        EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'still'"), "still");
    }
}

// A statement running through the session when it dies fails naming the SSH failure, not only
// with the database client's view of a closed socket; a plain query and a streamed one alike.
TEST_F(SshSessions, ARunningStatementFailsNamingTheLostSession) {
    for (auto kind : {DatabaseType::Postgres, DatabaseType::MySql}) {
        const bool pg = kind == DatabaseType::Postgres;
        SCOPED_TRACE(pg ? "postgres" : "mysql");
        Harness h;
        auto cfg = connected(h, kind);
        const std::string conn = cfg.id.to_string();
        // Marked: statements of earlier runs may still sleep on the server, whose client went away.
        const std::string sleep = std::string(pg ? "SELECT pg_sleep(30)" : "SELECT SLEEP(30)") + " /* mk" +
                                  Uuid::random_v4().to_string().substr(0, 12) + " */";
        const std::string stream_id = Uuid::random_v4().to_string();
        auto started =
            h.call_args("execute_query_streaming", {{"connectionId", conn}, {"queryId", stream_id}, {"sql", sleep}});
        // The streaming command answers null at once; its result or error comes later as an event.
        ASSERT_EQ(started.payload, "null");
        test::Answer plain;
        // The plain query blocks until it ends, so it needs a thread of its own while this one
        // kills the session.
        std::thread runner([&] { plain = h.call_args("execute_query", {{"connectionId", conn}, {"sql", sleep}}); });
        // Both statements are running on the server before the session dies.
        const std::string count_running =
            pg ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" + sleep + "'"
               : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = '" + sleep + "'";
        bool running = false;
        for (int i = 0; i < 100 && !running; ++i) {
            std::this_thread::sleep_for(50ms);
            auto a = h.call_args("execute_query", {{"connectionId", conn}, {"sql", count_running}});
            // Two means that both the streamed and the plain statement are running. The counting
            // query contains the marked text but is not equal to it, so it does not count itself.
            running = a.ok && json::parse(a.payload)["rows"][0][0] == 2;
        }
        const int killed = kill_session_servers(ssh_port());
        const auto killed_at = std::chrono::steady_clock::now();
        // Joined before the assertions, because a fatal one returns from the test and destroying a
        // running thread would end the whole program.
        runner.join();
        ASSERT_TRUE(running) << "the statements did not start";
        ASSERT_GE(killed, 1);
        // Far below the 30 s sleep, so the statement failed through the loss of the session and
        // did not run to its end.
        EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 5s);
        ASSERT_FALSE(plain.ok);
        EXPECT_EQ(plain.payload.rfind("SSH tunnel lost: ", 0), 0u) << plain.payload;
        // Waits for either outcome, so that a wrong "query-complete" is reported below and does
        // not look like a timeout.
        ASSERT_TRUE(h.sink->wait_for(
            [&](const auto& all) {
                for (const auto& e : all) {
                    if (e.name == "query-error" || e.name == "query-complete") return true;
                }
                return false;
            },
            5s));
        // Every event is checked, so a completion sent beside the error fails as well.
        for (const auto& e : h.sink->events()) {
            EXPECT_EQ(e.name, "query-error");
            EXPECT_EQ(e.value()["error"].get<std::string>().rfind("SSH tunnel lost: ", 0), 0u) << e.payload;
        }
        // The next statement goes through a new session.
        EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'after'"), "after");
    }
}

// When no new session can be opened (here its host key no longer matches), opening a connection
// fails with the SSH text instead of the database client's view of a closed socket.
TEST_F(SshSessions, ANewSessionThatFailsIsReportedAsTheTunnelsLoss) {
    Harness h;
    auto cfg = connected(h);
    // Changed before the kill, so that whenever the new session is tried it meets the wrong key.
    use_known_hosts(*env("TAVRINO_SSH_KNOWN_HOSTS_WRONG"));
    ASSERT_GE(kill_session_servers(ssh_port()), 1);
    // Leaves time for the dead session to be noticed, so that the query has to open a new one.
    std::this_thread::sleep_for(200ms);
    auto a = h.call_args("execute_query", {{"connectionId", cfg.id.to_string()}, {"sql", "SELECT 1"}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.payload.rfind("SSH tunnel lost: Host key verification failed", 0), 0u) << a.payload;
    // Trusted again, the next connection works through a new session.
    use_known_hosts(*env("TAVRINO_SSH_KNOWN_HOSTS"));
    // No new connect command was given: the failed attempt has not left the pool unusable.
    EXPECT_EQ(pg_query(h, cfg.id, "SELECT 'again'"), "again");
}

}  // namespace
}  // namespace tavrino
