// test_connection through the dispatcher: answers, messages, nothing left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// A fresh id for every profile keeps the tests from meeting each other's connections.
json pg_profile() { return test::pg_profile(Uuid::random_v4().to_string()); }
json my_profile() { return test::mysql_profile(Uuid::random_v4().to_string()); }

// Works on its own copy, so the caller's profile stays without SSH. The environment must supply
// the host, port, user and key path, as each is read without a fallback.
json with_ssh(json p) {
    p["ssh_enabled"] = true;
    p["ssh_host"] = *env("TAVRINO_SSH_HOST");
    p["ssh_port"] = std::stoi(*env("TAVRINO_SSH_PORT"));
    p["ssh_username"] = *env("TAVRINO_SSH_KEY_USER");
    p["ssh_private_key_path"] = *env("TAVRINO_SSH_KEY_ED25519");
    return p;
}

test::Answer run_test(Harness& h, const json& profile, const std::optional<std::string>& password) {
    json args = {{"config", profile}};
    // Without a password the key is absent from the arguments rather than null.
    if (password) args["password"] = *password;
    return h.call_args("test_connection", args);
}

// Ports this process listens on (its own sockets only, whatever other tests do meanwhile).
std::set<int> own_listening_ports() {
    // Works in two steps: first the inode numbers of the sockets among this process's descriptors,
    // then the rows of the kernel's IPv4 socket table that listen and have one of these inodes.
    std::set<std::string> inodes;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        // A descriptor can be closed between being listed and being read. The error code turns
        // that into a skipped entry instead of an exception.
        std::error_code ec;
        auto target = fs::read_symlink(e.path(), ec).string();
        // The link reads like "socket:[12345]". The prefix takes 8 characters and the closing
        // bracket 1, so size - 9 leaves just the number: 14 - 9 = 5 digits.
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<int> ports;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // Skips the heading line.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string sl, local, remote, state, queues, tr, retr, uid, timeout, inode;
        ss >> sl >> local >> remote >> state >> queues >> tr >> retr >> uid >> timeout >> inode;
        // State 0A is a listening socket. The local address is hexadecimal, so "0100007F:1F90"
        // gives 1F90 after the colon, which is port 8080.
        if (state == "0A" && inodes.count(inode)) ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return ports;
}

// A listener may close a moment after the answer arrives, so this polls up to 50 times at 20 ms,
// about one second, with a last look at the end. The sets must be equal, so a port that has
// disappeared since also counts as a difference.
bool no_new_listener(const std::set<int>& before) {
    for (int i = 0; i < 50; ++i) {
        if (own_listening_ports() == before) return true;
        std::this_thread::sleep_for(20ms);
    }
    return own_listening_ports() == before;
}

// Runs each test with HOME set to a temporary directory that holds the test servers' known_hosts,
// so host keys looked up under HOME do not depend on the user's own file. HOME belongs to the
// whole process and is therefore put back after every test.
class TestConnection : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns before HOME is touched. TearDown still runs, finds no saved value and
        // changes nothing.
        if (!env("TAVRINO_PG_PORT")) GTEST_SKIP() << "TAVRINO_PG_PORT is not set (run scripts/test.sh)";
        if (const char* h = std::getenv("HOME")) saved_home_ = h;
        ::setenv("HOME", home_.path().c_str(), 1);
        fs::create_directories(home_.path() + "/.ssh");
        fs::copy_file(*env("TAVRINO_SSH_KNOWN_HOSTS"), home_.path() + "/.ssh/known_hosts");
    }
    void TearDown() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    }
    // Destroyed only after TearDown, so the directory exists for as long as HOME points to it.
    test::TempDir home_;
    std::optional<std::string> saved_home_;
};

TEST_F(TestConnection, GoodProfilesAnswerNullAndLeaveNothing) {
    test::TempDir dir;
    std::string lite = dir.path() + "/t.db";
    {
        // SQLite writes the file only when there is something to store, so creating a table makes
        // sure that it exists. It is closed again before the test opens it.
        sqlite3* db = nullptr;
        sqlite3_open(lite.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    json sqlite = {{"id", Uuid::random_v4().to_string()}, {"name", "l"}, {"db_type", "Sqlite"},
                   {"database", lite}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    struct Case {
        const char* name;
        json profile;
        std::optional<std::string> password;
    };
    std::vector<Case> cases = {
        {"postgres", pg_profile(), *env("TAVRINO_PG_PASSWORD")},
        {"mysql", my_profile(), *env("TAVRINO_MY_PASSWORD")},
        {"sqlite", sqlite, std::nullopt},
        {"postgres through ssh", with_ssh(pg_profile()), *env("TAVRINO_PG_PASSWORD")},
        {"mysql through ssh", with_ssh(my_profile()), *env("TAVRINO_MY_PASSWORD")},
        {"sqlite with ssh", with_ssh(sqlite), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // Taken before the call, so that only ports opened by it can make a difference.
        auto before = own_listening_ports();
        auto a = run_test(h, c.profile, c.password);
        ASSERT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(a.payload, "null");
        EXPECT_TRUE(no_new_listener(before)) << "a tunnel is still listening";
        auto id = Uuid::parse(c.profile["id"].get<std::string>());
        // A tested profile must leave neither a record nor a pool under its id. find_pool reports
        // an unknown id by throwing, so getting past that call is the failure.
        EXPECT_FALSE(h.state->connection_manager->record(id));
        try {
            h.state->connection_manager->find_pool(id);
            ADD_FAILURE() << "a pool was registered";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Connection not found");
        }
    }
}

// Checks the helper itself: if it could not see an open tunnel, the "nothing left behind" checks
// of the other tests would pass whatever happened.
TEST_F(TestConnection, ListenerCheckSeesALiveTunnel) {
    auto before = own_listening_ports();
    json p = with_ssh(pg_profile());
    auto tunnel = ConnectionManager::establish_ssh_tunnel(read_connection_config(p));
    EXPECT_EQ(own_listening_ports().count(tunnel->local_port()), 1u);
    tunnel.reset();
    EXPECT_TRUE(no_new_listener(before));
}

TEST_F(TestConnection, MissingFieldsAnswerTheirMessages) {
    struct Case {
        const char* kind;
        const char* drop;
        const char* expect;
    };
    std::vector<Case> cases = {
        {"Postgres", "host", "Host required for Postgres"},
        {"Postgres", "username", "Username required for Postgres"},
        {"Postgres", "database", "Database name required for Postgres"},
        {"MySql", "host", "Host required for MySQL"},
        {"MySql", "username", "Username required for MySQL"},
        {"MySql", "database", "Database name required for MySQL"},
        {"Sqlite", "database", "Path required for SQLite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " without " + c.drop);
        Harness h;
        // The Sqlite case starts from the PostgreSQL profile too. Only the type is replaced, and
        // the fields that SQLite has no use for stay in.
        json p = std::string(c.kind) == "MySql" ? my_profile() : pg_profile();
        p["db_type"] = c.kind;
        p.erase(c.drop);
        auto a = run_test(h, p, "pw");
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, c.expect);
    }
    // With SSH the tunnel comes first; the missing user name is reported and the tunnel ends.
    Harness h;
    auto before = own_listening_ports();
    json p = with_ssh(my_profile());
    p.erase("username");
    auto a = run_test(h, p, "pw");
    EXPECT_EQ(a.payload, "Username required for MySQL");
    EXPECT_TRUE(no_new_listener(before));
    // And a tunnel failure is reported unchanged.
    p = with_ssh(pg_profile());
    // This profile logs in with a password instead of the key, and the password is wrong. The
    // expected answer has no "Connection/Ping failed: " in front.
    p["ssh_username"] = *env("TAVRINO_SSH_PW_USER");
    p["ssh_auth_method"] = "password";
    p["ssh_password"] = "not-the-password";
    EXPECT_EQ(run_test(h, p, "pw").payload, "SSH authentication failed");
}

TEST_F(TestConnection, FailuresAnswerConnectionPingFailedWithoutThePassword) {
    Harness h;
    const std::string password = "Wrong-pw-55012";
    for (json p : {pg_profile(), my_profile()}) {
        auto a = run_test(h, p, password);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload.rfind("Connection/Ping failed: ", 0), 0u) << a.payload;
        // Server messages are passed on to the user, so they must not repeat the password.
        EXPECT_EQ(a.payload.find(password), std::string::npos) << a.payload;
    }
    test::TempDir dir;
    std::string missing = dir.path() + "/missing.db";
    json lite = {{"id", Uuid::random_v4().to_string()}, {"name", "l"}, {"db_type", "Sqlite"},
                 {"database", missing}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    auto a = run_test(h, lite, std::nullopt);
    EXPECT_EQ(a.payload.rfind("Connection/Ping failed: ", 0), 0u) << a.payload;
    // Opening a missing SQLite file creates it by default. Testing a mistyped path must fail
    // without leaving an empty database there.
    struct stat st {};
    EXPECT_NE(::stat(missing.c_str(), &st), 0) << "the test created the file";
}

TEST_F(TestConnection, PasswordWithAddressCharactersAndTlsModes) {
    // A password holding the characters of an address still reaches the server unchanged: the
    // wrong one fails, and a TLS profile verified against the test CA passes.
    Harness h;
    json p = pg_profile();
    auto a = run_test(h, p, std::string("p@ss:w/rd?x=1"));
    EXPECT_EQ(a.payload.rfind("Connection/Ping failed: ", 0), 0u) << a.payload;
    p["host"] = "localhost";
    p["ssl_enabled"] = true;
    p["ssl_mode"] = "verify-full";
    p["ssl_ca_path"] = *env("TAVRINO_CA_CERT");
    a = run_test(h, p, *env("TAVRINO_PG_PASSWORD"));
    EXPECT_TRUE(a.ok) << a.payload;
    // Only the host changes, to the same machine by address. verify-full compares the host with
    // the names in the certificate, so the login that has just passed must now be refused.
    p["host"] = "127.0.0.1";
    a = run_test(h, p, *env("TAVRINO_PG_PASSWORD"));
    EXPECT_FALSE(a.ok);
}

TEST_F(TestConnection, OpenConnectionOfTheSameIdIsUndisturbed) {
    Harness h;
    json p = pg_profile();
    json args = {{"config", p}, {"password", *env("TAVRINO_PG_PASSWORD")}};
    ASSERT_TRUE(h.call_args("connect", args).ok);
    auto id = Uuid::parse(p["id"].get<std::string>());
    auto before = h.state->connection_manager->find_pool(id);
    // Keeps the id but names another database, so a test that touched the open connection would
    // show in its pool or in its record.
    json other = p;
    other["database"] = *env("TAVRINO_PG_DB2");
    EXPECT_TRUE(run_test(h, other, *env("TAVRINO_PG_PASSWORD")).ok);
    // The pool must be the very one from before, not an equal replacement, and the record must
    // still name the first database.
    EXPECT_EQ(h.state->connection_manager->find_pool(id).postgres, before.postgres);
    EXPECT_EQ(h.state->connection_manager->record(id)->config.database, *env("TAVRINO_PG_DB"));
}

}  // namespace
}  // namespace tavrino
