// connect, switch_database and the pool lookup through the dispatcher, against the real servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ai_service/ai_schema.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/uuid.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::Harness;
using test::env;
using Clock = std::chrono::steady_clock;

// Drives connect, test_connection, switch_database and disconnect through a test Harness, then
// looks into its connection manager to see what is left under an id. The helper connect sends a
// profile and an optional password. The helper scalar finds the pool of the id, runs one query and
// puts the kind of server before the value, so a check shows both which server and which database
// answered. Server addresses and passwords come from environment variables, so tests that use them
// start with a guard on such a variable. Ids are random, which keeps the connections apart.
std::string new_id() {
    return Uuid::random_v4().to_string();
}

json pg_config(const std::string& id) { return test::pg_profile(id); }
json my_config(const std::string& id) { return test::mysql_profile(id); }
json sqlite_config(const std::string& id, const std::string& path) { return test::sqlite_profile(id, path); }

// Without a password the argument is left out altogether, which is not the same request as an
// empty password. The tests use both forms.
test::Answer connect(Harness& h, const json& config, const std::optional<std::string>& password) {
    json args = {{"config", config}};
    if (password) args["password"] = *password;
    return h.call_args("connect", args);
}

// One text value through the pool the lookup finds.
std::string scalar(Harness& h, const std::string& id, const std::string& sql) {
    // An id without a pool makes find_pool throw, so a test that expects a connection fails here
    // and gets no misleading text.
    auto handle = h.state->connection_manager->find_pool(Uuid::parse(id));
    switch (handle.kind) {
        case DatabaseType::Postgres: {
            auto l = handle.postgres->acquire();
            PGresult* r = PQexec(l->native(), sql.c_str());
            // The value is read only if the query returned rows, the first row exists and its
            // column is not NULL; otherwise the text is an error form that matches no expected
            // value. The string copies the value, which PQclear frees just after.
            std::string out = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)
                                  ? PQgetvalue(r, 0, 0)
                                  : "<error: " + std::string(PQerrorMessage(l->native())) + ">";
            PQclear(r);
            return "pg:" + out;
        }
        case DatabaseType::MySql: {
            auto l = handle.mysql->acquire();
            // The text has no "my:" prefix, so a failed query cannot pass for an answer.
            if (mysql_query(l->native(), sql.c_str()) != 0) return "<error>";
            MYSQL_RES* res = mysql_store_result(l->native());
            MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
            // The row points into the result set, so the value is copied before that is freed. A
            // missing result, an empty one and a NULL column all give the same text.
            std::string out = row && row[0] ? row[0] : "<null>";
            mysql_free_result(res);
            return "my:" + out;
        }
        case DatabaseType::Sqlite: {
            auto l = handle.sqlite->acquire();
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(l->native(), sql.c_str(), -1, &st, nullptr);
            std::string out = "<none>";
            // The text belongs to the statement and ends with it, so it is copied before the
            // finalize call. If the statement could not be prepared, st is still null and the step
            // is left out.
            if (st && sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
            return "lite:" + out;
        }
    }
    // Reached only for a kind outside the three cases, each of which returns.
    return "";
}

using test::refused_port;

// A port that completes the TCP handshake and then never says a word.
struct BlackHole {
    int fd = -1;
    int port = 0;
    // The socket only listens and nothing ever accepts. The kernel completes the handshake for the
    // waiting queue by itself, so a client gets past the TCP connect and then waits for a first
    // byte that never comes. The object has to outlive the clients that use its port.
    BlackHole() { fd = test::listen_loopback(port); }
    ~BlackHole() { ::close(fd); }
};

// Whatever makes stat fail counts as absent, not just a missing file.
bool file_exists(const std::string& p) {
    // The word struct is needed because stat is also the name of the function called next.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// ---- TLS ----

struct TlsCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    const char* kind;  // "pg" or "my"
    const char* host;  // "localhost" or "127.0.0.1"
    const char* user;  // "plain", "tls" or "cert"
    // True in every row of the table, so it is the mode that decides the outcome.
    bool ssl_enabled;
    const char* mode;  // nullptr: absent
    // Adds the path of the CA certificate to the profile; the rows with verify-ca or verify-full
    // set it.
    bool with_ca;
    bool ok;
    const char* encrypted;  // expected encryption state when ok: "yes", "no"
};

// Has no members: it exists to give the test its parameter type.
class ConnectTls : public ::testing::TestWithParam<TlsCase> {};

// Builds the profile from the row, connects, and on success asks the server itself whether the
// session is encrypted. A row that expects failure ends after the checks on the answer.
TEST_P(ConnectTls, ModeDecidesEncryptionAndVerification) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    const TlsCase& c = GetParam();
    Harness h;
    std::string id = new_id();
    bool pg = std::string(c.kind) == "pg";
    json cfg = pg ? pg_config(id) : my_config(id);
    std::string password = *env(pg ? "TAVRINO_PG_PASSWORD" : "TAVRINO_MY_PASSWORD");
    // "plain" matches neither branch below, so it keeps the user of the base profile and the
    // ordinary password.
    std::string user = c.user;
    if (user == "tls") {
        cfg["username"] = *env(pg ? "TAVRINO_PG_TLS_USER" : "TAVRINO_MY_TLS_USER");
        password = *env(pg ? "TAVRINO_PG_TLS_PASSWORD" : "TAVRINO_MY_TLS_PASSWORD");
    } else if (user == "cert") {
        // This user logs in by certificate. The password becomes the empty text, so a successful
        // connect rests on the certificate and key given here.
        cfg["username"] = *env("TAVRINO_PG_CERT_USER");
        cfg["ssl_cert_path"] = *env("TAVRINO_PG_CLIENT_CERT");
        cfg["ssl_key_path"] = *env("TAVRINO_PG_CLIENT_KEY");
        password = "";
    }
    cfg["host"] = c.host;
    cfg["ssl_enabled"] = c.ssl_enabled;
    // A null mode leaves the key out of the profile instead of sending an empty one, which is how
    // the default is tested.
    if (c.mode) cfg["ssl_mode"] = c.mode;
    if (c.with_ca) cfg["ssl_ca_path"] = *env("TAVRINO_CA_CERT");
    auto a = connect(h, cfg, password);
    ASSERT_EQ(a.ok, c.ok) << a.payload;
    // The answer must not repeat the password. An empty text would be found at position 0 of any
    // answer, so for the certificate user a control byte is searched for instead.
    EXPECT_EQ(a.payload.find(password.empty() ? "\x01" : password), std::string::npos) << a.payload;
    if (!c.ok) return;
    // Both queries ask about the very session they run in: Postgres by its own backend process,
    // MySQL by the cipher name, which is empty without TLS.
    std::string enc = pg ? scalar(h, id, "SELECT CASE WHEN ssl THEN 'yes' ELSE 'no' END FROM pg_stat_ssl WHERE pid = pg_backend_pid()")
                         : scalar(h, id, "SELECT IF(VARIABLE_VALUE <> '', 'yes', 'no') FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'");
    EXPECT_EQ(enc, std::string(pg ? "pg:" : "my:") + c.encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectTls,
    ::testing::Values(
        TlsCase{"pg_plain", "pg", "127.0.0.1", "plain", true, "disable", false, true, "no"},
        TlsCase{"pg_require", "pg", "127.0.0.1", "plain", true, "require", false, true, "yes"},
        TlsCase{"pg_prefer", "pg", "127.0.0.1", "plain", true, "prefer", false, true, "yes"},
        TlsCase{"pg_absent_mode_prefers", "pg", "127.0.0.1", "plain", true, nullptr, false, true, "yes"},
        TlsCase{"pg_verify_full_localhost", "pg", "localhost", "plain", true, "verify-full", true, true, "yes"},
        TlsCase{"pg_verify_full_ip_refused", "pg", "127.0.0.1", "plain", true, "verify-full", true, false, ""},
        TlsCase{"pg_verify_ca_ip", "pg", "127.0.0.1", "plain", true, "verify-ca", true, true, "yes"},
        TlsCase{"pg_tls_user_needs_tls", "pg", "127.0.0.1", "tls", true, "disable", false, false, ""},
        TlsCase{"pg_tls_user_with_tls", "pg", "127.0.0.1", "tls", true, "require", false, true, "yes"},
        TlsCase{"pg_client_certificate", "pg", "localhost", "cert", true, "verify-full", true, true, "yes"},
        TlsCase{"pg_unknown_mode_refused", "pg", "127.0.0.1", "plain", true, "VERIFY-FULL", false, false, ""},
        TlsCase{"my_plain", "my", "127.0.0.1", "plain", true, "disable", false, true, "no"},
        TlsCase{"my_prefer_uses_tls", "my", "127.0.0.1", "plain", true, "prefer", false, true, "yes"},
        TlsCase{"my_absent_mode_prefers", "my", "127.0.0.1", "plain", true, nullptr, false, true, "yes"},
        TlsCase{"my_require", "my", "127.0.0.1", "plain", true, "require", false, true, "yes"},
        TlsCase{"my_verify_full_localhost", "my", "localhost", "plain", true, "verify-full", true, true, "yes"},
        TlsCase{"my_verify_full_ip_refused", "my", "127.0.0.1", "plain", true, "verify-full", true, false, ""},
        TlsCase{"my_verify_ca_ip", "my", "127.0.0.1", "plain", true, "verify-ca", true, true, "yes"},
        TlsCase{"my_tls_user_needs_tls", "my", "127.0.0.1", "tls", true, "disable", false, false, ""},
        TlsCase{"my_tls_user_with_tls", "my", "127.0.0.1", "tls", true, "require", false, true, "yes"},
        TlsCase{"my_unknown_mode_refused", "my", "127.0.0.1", "plain", true, "allow", false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connect, UnknownSslModeIsNamedInTheError) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    // The elements of a braced list are constant, so the loop takes a copy of each profile that it
    // can change.
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        cfg["ssl_enabled"] = true;
        cfg["ssl_mode"] = "strict";
        auto a = connect(h, cfg, "x");
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.payload.find("Unsupported SSL mode \"strict\""), std::string::npos) << a.payload;
    }
}

// None of the three files exists, so a connect that tried to read one would fail.
// MissingCaFileFailsTheConnect is the counterpart with TLS on.
TEST(Connect, SslPathsAreIgnoredWhenSslIsOff) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        bool pg = cfg["db_type"] == "Postgres";
        cfg["ssl_ca_path"] = "/nonexistent/ca.pem";
        cfg["ssl_cert_path"] = "/nonexistent/c.pem";
        cfg["ssl_key_path"] = "/nonexistent/k.pem";
        auto a = connect(h, cfg, *env(pg ? "TAVRINO_PG_PASSWORD" : "TAVRINO_MY_PASSWORD"));
        EXPECT_TRUE(a.ok) << a.payload;
    }
}

TEST(Connect, ClientCertificateAndKeyGoTogether) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    // Each round gives one half of the pair and leaves the other out, so both orders are covered.
    for (const char* only : {"ssl_cert_path", "ssl_key_path"}) {
        json cfg = pg_config(new_id());
        cfg["username"] = *env("TAVRINO_PG_CERT_USER");
        cfg["ssl_enabled"] = true;
        cfg["ssl_mode"] = "require";
        // The loop variable is the profile key; the environment variable must be the one for the
        // same half.
        cfg[only] = *env(std::string(only) == "ssl_cert_path" ? "TAVRINO_PG_CLIENT_CERT" : "TAVRINO_PG_CLIENT_KEY");
        auto a = connect(h, cfg, std::string(""));
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.payload.find("must be given together"), std::string::npos) << a.payload;
    }
}

// A client key is read without a passphrase: an encrypted one fails the connect, and nothing is
// asked on the terminal or read from standard input (the headless tool's commands).
TEST(Connect, EncryptedClientKeyFailsWithoutAskingForAPassphrase) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    test::TempDir dir;
    const std::string key = dir.path() + "/client.key";
    // Makes an encrypted copy of the client key in the temporary directory. The paths stand in
    // single quotes for the shell.
    const std::string cmd = "openssl pkey -in '" + *env("TAVRINO_PG_CLIENT_KEY") +
                            "' -aes256 -passout pass:Sesame-31 -out '" + key + "' 2>/dev/null";
    // Without the encrypted key the rest would fail for another reason and prove nothing, so the
    // test stops here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ::chmod(key.c_str(), 0600);

    // This must be the passphrase the key was encrypted with. With a wrong one, a client that did
    // read standard input would fail as well, and the connect checks could not tell the
    // difference.
    const std::string offered = "Sesame-31\n";
    // Has to be in place before the first connect, so that a read at any point would find the line
    // waiting.
    test::StdinOffer stdin_offer(offered);

    Harness h;
    json cfg = pg_config(new_id());
    cfg["username"] = *env("TAVRINO_PG_CERT_USER");
    cfg["host"] = "localhost";
    cfg["ssl_enabled"] = true;
    cfg["ssl_mode"] = "verify-full";
    cfg["ssl_ca_path"] = *env("TAVRINO_CA_CERT");
    cfg["ssl_cert_path"] = *env("TAVRINO_PG_CLIENT_CERT");
    cfg["ssl_key_path"] = key;
    auto a = connect(h, cfg, std::string(""));
    auto t = h.call_args("test_connection", {{"config", cfg}});

    // Taken once both calls are over: if either had read from standard input, part of the line
    // would be gone.
    const std::string left = stdin_offer.unread();
    EXPECT_FALSE(a.ok) << "connected with a passphrase read from standard input";
    // The error has to name the key file, which shows that the key was the cause.
    EXPECT_NE(a.payload.find(key), std::string::npos) << a.payload;
    EXPECT_FALSE(t.ok) << "tested with a passphrase read from standard input";
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // answer begins with these words.
    EXPECT_EQ(t.payload.rfind("Connection/Ping failed: ", 0), 0u) << t.payload;
    EXPECT_EQ(left, offered) << "standard input was read";
}

// The pair is needed only where TLS is set up: with "disable" no certificate is read at all.
TEST(Connect, LoneClientCertificateIsIgnoredWithoutTls) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    struct Case {
        const char* name;
        const char* mode;
        bool ok;
    };
    // The two rows differ only in the mode, so the lone certificate is harmless in one and fatal
    // in the other.
    const std::vector<Case> cases = {{"disable", "disable", true}, {"require", "require", false}};
    Harness h;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json cfg = pg_config(new_id());
        cfg["ssl_enabled"] = true;
        cfg["ssl_mode"] = c.mode;
        cfg["ssl_cert_path"] = *env("TAVRINO_PG_CLIENT_CERT");
        auto a = connect(h, cfg, *env("TAVRINO_PG_PASSWORD"));
        EXPECT_EQ(a.ok, c.ok) << a.payload;
        // The connection test takes the same profile and must reach the same verdict as connect.
        a = h.call_args("test_connection", {{"config", cfg}, {"password", *env("TAVRINO_PG_PASSWORD")}});
        EXPECT_EQ(a.ok, c.ok) << a.payload;
    }
}

TEST(Connect, MissingCaFileFailsTheConnect) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        bool pg = cfg["db_type"] == "Postgres";
        cfg["ssl_enabled"] = true;
        cfg["ssl_mode"] = "verify-ca";
        cfg["ssl_ca_path"] = "/nonexistent/ca.pem";
        auto a = connect(h, cfg, *env(pg ? "TAVRINO_PG_PASSWORD" : "TAVRINO_MY_PASSWORD"));
        EXPECT_FALSE(a.ok);
        // Naming the path tells this failure from a refused login or an unreachable server.
        EXPECT_NE(a.payload.find("/nonexistent/ca.pem"), std::string::npos) << a.payload;
    }
}

// ---- failures and time-outs ----

TEST(Connect, RefusedPortFailsAfterTheTimeOutWithoutThePassword) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    // An unusual word, so finding it in an answer could only mean that the password leaked.
    const std::string password = "Secret-pw-7731";
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        SCOPED_TRACE(cfg["db_type"].get<std::string>());
        // A new harness for each kind, so the second connect starts with nothing left from the
        // first.
        Harness h;
        cfg["port"] = refused_port();
        auto start = Clock::now();
        auto a = connect(h, cfg, password);
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload.rfind(kPoolTimeoutMessage, 0), 0u) << a.payload;
        EXPECT_EQ(a.payload.find(password), std::string::npos) << a.payload;
        // The lower bound shows that a refused port is tried again until the time runs out, though
        // each refusal comes at once. The upper bound shows that the retries do end.
        EXPECT_GE(secs, 4.5);
        EXPECT_LE(secs, 6.5);
        std::printf("refused port, %s: %.2f s\n", cfg["db_type"].get<std::string>().c_str(), secs);
    }
}

TEST(Connect, WrongPasswordAnswersTheServerMessageWithoutThePassword) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    const std::string password = "Wrong-pw-19283";
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        auto start = Clock::now();
        auto a = connect(h, cfg, password);
        EXPECT_FALSE(a.ok);
        // A refused port takes at least 4.5 seconds in the test above, so an answer in under three
        // cannot have waited for the time-out.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "an authentication failure is not retried";
        EXPECT_EQ(a.payload.find(password), std::string::npos) << a.payload;
        EXPECT_FALSE(a.payload.empty());
    }
}

// Where "localhost" also names ::1 (nothing listens there), one refused address among others is
// no reason to try again: the server's answer comes back at once.
TEST(Connect, RefusalOfOneAddressAmongOthersIsNotRetried) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    json cfg = pg_config(new_id());
    cfg["host"] = "localhost";
    auto start = Clock::now();
    auto a = connect(h, cfg, std::string("Wrong-pw-3321"));
    EXPECT_FALSE(a.ok);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << a.payload;
    // The second sign that nothing was retried: the answer is not the time-out message.
    EXPECT_EQ(a.payload.find("Timed out"), std::string::npos) << a.payload;
}

TEST(Connect, BlackHoledServerFailsWithinTheTimeOut) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    // Declared outside the loop, so the listening socket stays open for both kinds.
    BlackHole hole;
    for (json cfg : {pg_config(new_id()), my_config(new_id())}) {
        SCOPED_TRACE(cfg["db_type"].get<std::string>());
        Harness h;
        cfg["port"] = hole.port;
        auto start = Clock::now();
        auto a = connect(h, cfg, "pw");
        double secs = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_FALSE(a.ok);
        // Only an upper limit is set. The TCP connect succeeds here, so what must be bounded is
        // the wait for the server's first reply.
        EXPECT_LE(secs, 6.5) << a.payload;
    }
}

// ---- kinds, lookup, switch ----

TEST(Connect, ProfileDefaultsAndDbTypeDecideThePool) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    // All the connects below share this id, so each success must replace what the id had before.
    std::string id = new_id();
    ASSERT_TRUE(connect(h, pg_config(id), *env("TAVRINO_PG_PASSWORD")).ok);
    EXPECT_EQ(scalar(h, id, "SELECT current_database()"), "pg:" + *env("TAVRINO_PG_DB"));
    // The same id connected as MySQL afterwards answers from MySQL only.
    ASSERT_TRUE(connect(h, my_config(id), *env("TAVRINO_MY_PASSWORD")).ok);
    EXPECT_EQ(scalar(h, id, "SELECT DATABASE()"), "my:" + *env("TAVRINO_MY_DB"));
    EXPECT_FALSE(h.state->connection_manager->get_postgres_pools().contains(Uuid::parse(id)));
    // A failed connect of another kind keeps the working pool.
    json bad = pg_config(id);
    bad["password"] = "x";
    EXPECT_FALSE(connect(h, bad, std::string("wrong")).ok);
    // The failed attempt was for Postgres; the "my:" prefix shows that the MySQL pool is still the
    // one found.
    EXPECT_EQ(scalar(h, id, "SELECT DATABASE()"), "my:" + *env("TAVRINO_MY_DB"));
}

TEST(Connect, ReconnectReplacesThePoolAndTheOldOneServesItsHolder) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    std::string id = new_id();
    ASSERT_TRUE(connect(h, pg_config(id), *env("TAVRINO_PG_PASSWORD")).ok);
    // The handle is taken before the second connect and held, standing for an operation that is
    // under way during a reconnect.
    auto old = h.state->connection_manager->find_pool(Uuid::parse(id));
    json next = pg_config(id);
    next["database"] = *env("TAVRINO_PG_DB2");
    ASSERT_TRUE(connect(h, next, *env("TAVRINO_PG_PASSWORD")).ok);
    EXPECT_EQ(scalar(h, id, "SELECT current_database()"), "pg:" + *env("TAVRINO_PG_DB2"));
    // A connection is acquired from the old pool only after its replacement, and it must still
    // lead to the first database.
    auto l = old.postgres->acquire();
    PGresult* r = PQexec(l->native(), "SELECT current_database()");
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), *env("TAVRINO_PG_DB"));
    PQclear(r);
}

TEST(SwitchDatabase, MovesToTheOtherDatabaseOrKeepsTheOldPool) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    struct Kind {
        // Each row carries what differs between the servers: profile, password, second database,
        // the query that names the current database and the prefix scalar puts before it.
        json cfg;
        std::string password, db2, probe, prefix;
    };
    std::vector<Kind> kinds = {
        {pg_config(new_id()), *env("TAVRINO_PG_PASSWORD"), *env("TAVRINO_PG_DB2"), "SELECT current_database()", "pg:"},
        {my_config(new_id()), *env("TAVRINO_MY_PASSWORD"), *env("TAVRINO_MY_DB2"), "SELECT DATABASE()", "my:"},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.prefix);
        Harness h;
        std::string id = k.cfg["id"];
        ASSERT_TRUE(connect(h, k.cfg, k.password).ok);
        auto a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", k.db2}});
        ASSERT_TRUE(a.ok) << a.payload;
        // A command that succeeds without a value answers the JSON null.
        EXPECT_EQ(a.payload, "null");
        EXPECT_EQ(scalar(h, id, k.probe), k.prefix + k.db2);
        // The pool and the stored profile have to move together, or a later step based on the
        // profile would go back to the old database.
        EXPECT_EQ(h.state->connection_manager->record(Uuid::parse(id))->config.database, k.db2);

        a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", "no_such_db_4471"}});
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.payload.find("no_such_db_4471"), std::string::npos) << a.payload;
        EXPECT_EQ(a.payload.find(k.password), std::string::npos);
        // After the failed switch both the pool and the profile still name the second database:
        // the state before the call, not the one of the first connect.
        EXPECT_EQ(scalar(h, id, k.probe), k.prefix + k.db2);
        EXPECT_EQ(h.state->connection_manager->record(Uuid::parse(id))->config.database, k.db2);
    }
}

// A connect that fails leaves the id's profile, password and pool as they were, so the working
// connection, its database switch included, goes on with the profile that connected.
TEST(Connect, FailedReconnectKeepsTheWorkingProfile) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    struct Kind {
        json cfg;
        std::string password, db, db2, probe, prefix;
    };
    std::vector<Kind> kinds = {
        {pg_config(new_id()), *env("TAVRINO_PG_PASSWORD"), *env("TAVRINO_PG_DB"), *env("TAVRINO_PG_DB2"),
         "SELECT current_database()", "pg:"},
        {my_config(new_id()), *env("TAVRINO_MY_PASSWORD"), *env("TAVRINO_MY_DB"), *env("TAVRINO_MY_DB2"),
         "SELECT DATABASE()", "my:"},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.prefix);
        Harness h;
        std::string id = k.cfg["id"];
        ASSERT_TRUE(connect(h, k.cfg, k.password).ok);
        auto before = h.state->connection_manager->find_pool(Uuid::parse(id));

        json other = k.cfg;
        // The failing profile also names another database. If it were stored before the connect
        // had succeeded, the check of the record below would find that name.
        other["database"] = k.db2;
        auto a = connect(h, other, std::string("not-the-password"));
        ASSERT_FALSE(a.ok);
        auto rec = h.state->connection_manager->record(Uuid::parse(id));
        ASSERT_TRUE(rec);
        EXPECT_EQ(rec->config.database, k.db);
        EXPECT_EQ(rec->password, k.password);
        // Each kind uses only one of the two pools, but both comparisons hold for either kind,
        // since the unused one is the same before and after.
        EXPECT_EQ(rec->pool.postgres, before.postgres);
        EXPECT_EQ(rec->pool.mysql, before.mysql);
        EXPECT_EQ(scalar(h, id, k.probe), k.prefix + k.db);

        // The call carries no password, so the switch has to use the stored one. It would fail if
        // the refused password had replaced it.
        a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", k.db2}});
        ASSERT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(scalar(h, id, k.probe), k.prefix + k.db2);
        EXPECT_EQ(h.state->connection_manager->record(Uuid::parse(id))->password, k.password);
    }
}

// libpq tries TLS and then plain text by default; the same refusal is reported once.
TEST(Connect, FailureTextNamesEachFailureOnce) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    struct Case {
        const char* name;
        json cfg;
    };
    json prefer = pg_config(new_id());
    json tls = pg_config(new_id());
    tls["ssl_enabled"] = true;
    tls["ssl_mode"] = "prefer";
    // The first profile is left as it is and the second asks for "prefer"; both must give the same
    // single report.
    for (const auto& c : {Case{"default", prefer}, Case{"prefer", tls}}) {
        SCOPED_TRACE(c.name);
        auto a = connect(h, c.cfg, std::string("not-the-password"));
        ASSERT_FALSE(a.ok);
        const std::string failure = "password authentication failed";
        auto first = a.payload.find(failure);
        ASSERT_NE(first, std::string::npos) << a.payload;
        // The search goes on one character after the first hit, so any second mention of the
        // failure is found.
        EXPECT_EQ(a.payload.find(failure, first + 1), std::string::npos) << a.payload;
    }
}

// The lookups by kind answer from the one record of the id: only the kind it is open with.
TEST(FindPool, LookupsByKindAgreeWithTheRecord) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    std::string id = new_id();
    const Uuid uid = Uuid::parse(id);
    // A reference, so every lookup below sees the manager as it is at that moment, not a copy from
    // the start.
    auto& cm = *h.state->connection_manager;
    EXPECT_FALSE(cm.get_postgres_pools().contains(uid));
    ASSERT_TRUE(connect(h, pg_config(id), *env("TAVRINO_PG_PASSWORD")).ok);
    // The two lookups must return the very same pool, not merely one for the same database.
    EXPECT_EQ(cm.get_postgres_pools().get(uid), cm.find_pool(uid).postgres);
    EXPECT_FALSE(cm.get_mysql_pools().contains(uid));
    EXPECT_FALSE(cm.get_sqlite_pools().contains(uid));
    ASSERT_TRUE(connect(h, my_config(id), *env("TAVRINO_MY_PASSWORD")).ok);
    EXPECT_FALSE(cm.get_postgres_pools().contains(uid));
    EXPECT_EQ(cm.get_mysql_pools().get(uid), cm.find_pool(uid).mysql);
    // Two connects of different kinds under one id leave one record, not one for each kind.
    EXPECT_EQ(cm.size(), 1u);
}

// An id whose only connect failed is not open: nothing to switch.
TEST(Connect, FailedFirstConnectLeavesNothing) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    std::string id = new_id();
    ASSERT_FALSE(connect(h, pg_config(id), std::string("not-the-password")).ok);
    // A failed connect must not leave a half-made record, which the switch below would then find.
    EXPECT_EQ(h.state->connection_manager->size(), 0u);
    auto a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", *env("TAVRINO_PG_DB2")}});
    EXPECT_FALSE(a.ok);
    // The same answer as for an id that was never used.
    EXPECT_EQ(a.payload, "Connection config not found");
}

TEST(SwitchDatabase, MessagesForUnknownIdsAndSqlite) {
    Harness h;
    std::string id = new_id();
    auto a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", "x"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "Connection config not found");

    test::TempDir dir;
    std::string path = dir.path() + "/s.db";
    sqlite3* db = nullptr;
    // Opening and closing leaves an empty file, which SQLite accepts as an empty database. It must
    // exist beforehand, because connect does not create a missing one.
    sqlite3_open(path.c_str(), &db);
    sqlite3_close(db);
    ASSERT_TRUE(connect(h, sqlite_config(id, path), std::nullopt).ok);
    a = h.call_args("switch_database", {{"connectionId", id}, {"dbName", "other.db"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "SQLite does not support switching databases within the same file connection.");
    // The refused name must not get into the profile, whose database field holds the file path for
    // SQLite.
    EXPECT_EQ(h.state->connection_manager->record(Uuid::parse(id))->config.database, path);
}

TEST(Disconnect, DropsTheRecordAndThePoolServesItsHolderToTheEnd) {
    Harness h;
    test::TempDir dir;
    std::string path = dir.path() + "/d.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_close(db);
    std::string id = new_id();
    ASSERT_TRUE(connect(h, sqlite_config(id, path), std::nullopt).ok);
    // Taken before the disconnect, so it stands for an operation that is still running when the id
    // goes away.
    auto held = h.state->connection_manager->find_pool(Uuid::parse(id));
    auto a = h.call_args("disconnect", {{"connectionId", id}});
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null");
    // The record is gone at once, even though the pool is still held here.
    EXPECT_EQ(h.state->connection_manager->record(Uuid::parse(id)), nullptr);
    auto q = h.call_args("get_tables", {{"connectionId", id}});
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(q.payload, "Connection not found");
    // An operation that took the pool before goes on with it.
    auto l = held.sqlite->acquire();
    EXPECT_NE(l->native(), nullptr);
    // Again, or an id never opened: the same answer, nothing else changes.
    EXPECT_EQ(h.call_args("disconnect", {{"connectionId", id}}).payload, "null");
    EXPECT_EQ(h.call_args("disconnect", {{"connectionId", new_id()}}).payload, "null");
    EXPECT_EQ(h.state->connection_manager->size(), 0u);
    // A text that is no UUID is an error, unlike a well-formed id that is not open, which answers
    // null.
    auto bad = h.call_args("disconnect", {{"connectionId", "x"}});
    EXPECT_FALSE(bad.ok);
}

TEST(FindPool, UnknownIdIsNotFound) {
    Harness h;
    EXPECT_THROW(
        {
            try {
                h.state->connection_manager->find_pool(Uuid::random_v4());
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Connection not found");
                // The inner catch checks the message and then throws the exception on. Without
                // this line the outer EXPECT_THROW would see no exception and fail.
                throw;
            }
        },
        Error);
}

// Host, port, user, password and database always come from the profile: no PG variable of
// the environment can send the connection elsewhere.
TEST(Connect, PostgresEnvironmentCannotRedirectTheConnection) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    // Each value would break the connection by itself if it were used. PGHOSTADDR needs special
    // care: libpq connects to a given address in preference to the host name, so a profile that
    // sets just the host would not override it.
    const std::vector<std::pair<const char*, const char*>> vars = {
        {"PGHOSTADDR", "10.255.255.1"}, {"PGHOST", "nowhere.invalid"}, {"PGPORT", "1"},
        {"PGDATABASE", "no_such_db"},   {"PGUSER", "nobody"},          {"PGPASSWORD", "nothing"}};
    // The last argument replaces a value that is already set. The variables belong to the whole
    // process, so they are removed again at the end of the test.
    for (auto [k, v] : vars) ::setenv(k, v, 1);
    Harness h;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        json cfg = pg_config(new_id());
        cfg["host"] = host;
        auto a = connect(h, cfg, *env("TAVRINO_PG_PASSWORD"));
        EXPECT_TRUE(a.ok) << host << ": " << a.payload;
        // A condition instead of an ASSERT, which would leave the test at once and keep the
        // variables set for the tests that follow.
        if (a.ok) {
            // The server names the database and user it really sees, so a connect that succeeded
            // with the wrong ones is noticed as well.
            EXPECT_EQ(scalar(h, cfg["id"], "SELECT current_database() || ' ' || current_user"),
                      "pg:" + *env("TAVRINO_PG_DB") + " " + *env("TAVRINO_PG_USER"));
        }
    }
    for (auto [k, v] : vars) ::unsetenv(k);
}

// Without a password argument the password is the empty text: neither PGPASSWORD nor a
// password file may supply one, for connect and for the connection test alike.
TEST(Connect, PostgresWithoutPasswordTakesNoneFromTheEnvironment) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    test::TempDir dir;
    const std::string passfile = dir.path() + "/pgpass";
    {
        // The four stars match any host, port, database and user, so this entry would apply if the
        // file were read. The unnamed stream is closed at the end of the statement. The mode 0600
        // set next matters: libpq ignores a password file that others can read, and the test would
        // then pass without proving anything.
        std::ofstream(passfile) << "*:*:*:*:" << *env("TAVRINO_PG_PASSWORD") << "\n";
        ::chmod(passfile.c_str(), 0600);
    }
    struct Case {
        const char* name;
        const char* var;
        // A string, not a pointer like its neighbours, because the values are built at run time.
        std::string value;
    };
    const std::vector<Case> cases = {
        {"PGPASSWORD", "PGPASSWORD", *env("TAVRINO_PG_PASSWORD")},
        {"PGPASSFILE", "PGPASSFILE", passfile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv(c.var, c.value.c_str(), 1);
        Harness h;
        json cfg = pg_config(new_id());
        // No password argument at all, the case in which libpq would look for one by itself.
        auto a = connect(h, cfg, std::nullopt);
        EXPECT_FALSE(a.ok) << "connected with a password taken from " << c.var;
        // The refusal must also leave no pool behind under the id.
        EXPECT_FALSE(h.state->connection_manager->get_postgres_pools().contains(Uuid::parse(cfg["id"].get<std::string>())));
        a = h.call_args("test_connection", {{"config", pg_config(new_id())}});
        EXPECT_FALSE(a.ok) << "tested with a password taken from " << c.var;
        EXPECT_EQ(a.payload.rfind("Connection/Ping failed: ", 0), 0u) << a.payload;
        // The password argument still works beside the variable.
        EXPECT_TRUE(connect(h, cfg, *env("TAVRINO_PG_PASSWORD")).ok);
        ::unsetenv(c.var);
    }
    // A database name that reads like parameters stays a database name.
    Harness h;
    json cfg = pg_config(new_id());
    // libpq can expand a database name with an equals sign into connection parameters, which would
    // send this connect to another host.
    cfg["database"] = "host=nowhere.invalid dbname=postgres";
    auto a = connect(h, cfg, *env("TAVRINO_PG_PASSWORD"));
    EXPECT_FALSE(a.ok);
    // The whole text comes back in quotes as one name, so it was not split into a host and a
    // database.
    EXPECT_NE(a.payload.find("\"host=nowhere.invalid dbname=postgres\""), std::string::npos) << a.payload;
}

// A hostile server must not be able to read the user's files.
TEST(Connect, MySqlRefusesLoadDataLocal) {
    TAVRINO_REQUIRE_ENV("TAVRINO_MY_PORT");
    Harness h;
    test::TempDir dir;
    std::string file = dir.path() + "/secret.txt";
    std::ofstream(file) << "1\n2\n";
    json cfg = my_config(new_id());
    ASSERT_TRUE(connect(h, cfg, *env("TAVRINO_MY_PASSWORD")).ok);
    auto handle = h.state->connection_manager->find_pool(Uuid::parse(cfg["id"].get<std::string>()));
    // All statements below use this one connection, because a temporary table is visible only in
    // the session that created it.
    auto l = handle.mysql->acquire();
    ASSERT_EQ(mysql_query(l->native(), "CREATE TEMPORARY TABLE li (x INT)"), 0) << mysql_error(l->native());
    std::string sql = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE li";
    // The statement itself must fail. The count that follows makes sure that no row arrived in
    // spite of the error.
    EXPECT_NE(mysql_query(l->native(), sql.c_str()), 0);
    mysql_query(l->native(), "SELECT COUNT(*) FROM li");
    MYSQL_RES* r = mysql_store_result(l->native());
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    // A missing row is compared as the empty text, so it shows up as a failed check and not as a
    // null pointer being read.
    EXPECT_STREQ(row ? row[0] : "", "0");
    mysql_free_result(r);
    l.discard();  // the temporary table stays with this connection only
}

// ---- SQLite ----

TEST(ConnectSqlite, OpensExistingDatabasesOnly) {
    Harness h;
    test::TempDir dir;
    std::string good = dir.path() + "/good.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(good.c_str(), &db);
        // The table makes SQLite write real pages, so this file has the content of a database and
        // not only its name.
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::string text = dir.path() + "/notes.db";
    // The name ends like a database but the content is plain text, so it is the content that must
    // be refused.
    std::ofstream(text) << "these are not the pages of a database, only some text\n";
    std::string missing = dir.path() + "/missing.db";

    std::string id = new_id();
    auto a = connect(h, sqlite_config(id, good), std::nullopt);
    ASSERT_TRUE(a.ok) << a.payload;
    // SQLite leaves foreign keys off by default and keeps the setting per connection, so a 1 shows
    // that the pool turned them on.
    EXPECT_EQ(scalar(h, id, "PRAGMA foreign_keys"), "lite:1");

    a = connect(h, sqlite_config(new_id(), missing), std::nullopt);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload.rfind("Failed to connect to SQLite: ", 0), 0u) << a.payload;
    // Opening with SQLite's defaults would create the missing file, and a mistyped path would then
    // look like an empty database.
    EXPECT_FALSE(file_exists(missing));

    a = connect(h, sqlite_config(new_id(), text), std::nullopt);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload.rfind("Failed to connect to SQLite: ", 0), 0u) << a.payload;

    for (json cfg : {sqlite_config(new_id(), ""), sqlite_config(new_id(), "")}) {
        a = connect(h, cfg, std::nullopt);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, "Path required for SQLite");
    }
    json absent = sqlite_config(new_id(), "");
    // A profile without the key must get the same answer as one with an empty path.
    absent.erase("database");
    a = connect(h, absent, std::nullopt);
    EXPECT_EQ(a.payload, "Path required for SQLite");
    // A failed connect stores nothing.
    EXPECT_FALSE(h.state->connection_manager->record(Uuid::parse(absent["id"].get<std::string>())));
}

// The assistant's cached schema of the id is dropped by every connect, also a failed one, and
// by a successful switch only.
TEST(Connect, DropsTheAssistantsCachedSchema) {
    Harness h;
    test::TempDir dir;
    std::string id = new_id();
    auto uid = Uuid::parse(id);
    // An empty entry is enough, since the test only asks whether the id is in the cache.
    h.state->ai_schema_cache->put(uid, AiSchemaCacheEntry{});
    auto a = connect(h, sqlite_config(id, dir.path() + "/missing.db"), std::nullopt);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(h.state->ai_schema_cache->contains(uid));

    // The first half needs no server, so the check comes here and not at the top: without one, the
    // SQLite part has still run.
    if (!env("TAVRINO_PG_PORT")) return;
    std::string pg = new_id();
    auto upg = Uuid::parse(pg);
    ASSERT_TRUE(connect(h, pg_config(pg), *env("TAVRINO_PG_PASSWORD")).ok);
    h.state->ai_schema_cache->put(upg, AiSchemaCacheEntry{});
    EXPECT_FALSE(h.call_args("switch_database", {{"connectionId", pg}, {"dbName", "no_such_db_9"}}).ok);
    EXPECT_TRUE(h.state->ai_schema_cache->contains(upg));
    EXPECT_TRUE(h.call_args("switch_database", {{"connectionId", pg}, {"dbName", *env("TAVRINO_PG_DB2")}}).ok);
    EXPECT_FALSE(h.state->ai_schema_cache->contains(upg));
}

// ---- concurrency ----

TEST(Connect, SlowConnectOnOneIdDelaysNoOtherId) {
    TAVRINO_REQUIRE_ENV("TAVRINO_PG_PORT");
    Harness h;
    BlackHole hole;
    json stuck = pg_config(new_id());
    stuck["port"] = hole.port;
    // The task uses the harness, the profile and the socket by reference. All three are declared
    // before it, and the future of std::async waits in its destructor, so they outlive the task
    // even if the test ends early.
    auto slow = std::async(std::launch::async, [&] { return connect(h, stuck, std::string("pw")); });
    // Gives the stuck connect time to begin, so the others really run beside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::future<test::Answer>> others;
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) {
        json cfg = i % 2 ? my_config(new_id()) : pg_config(new_id());
        ids.push_back(cfg["id"]);
        std::string pw = *env(i % 2 ? "TAVRINO_MY_PASSWORD" : "TAVRINO_PG_PASSWORD");
        // The profile and password are local to this round and are captured by value; only the
        // shared harness is taken by reference.
        others.push_back(std::async(std::launch::async, [&h, cfg, pw] { return connect(h, cfg, pw); }));
    }
    // get waits for each connect in turn, so the checks below run when all of them have finished.
    for (auto& f : others) EXPECT_TRUE(f.get().ok);
    for (auto& id : ids) EXPECT_NO_THROW(h.state->connection_manager->find_pool(Uuid::parse(id)));
    // All ten are done while the black-holed connect still waits for its server.
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    // Waits for the stuck connect, which must end by itself with a failure.
    EXPECT_FALSE(slow.get().ok);
}

}  // namespace
}  // namespace tavrino
