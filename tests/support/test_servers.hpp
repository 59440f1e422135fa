// The test servers that scripts/services.sh started, as its env.sh describes them: the one place
// tests and benchmarks read those variables. Header only, so that benchmarks use it without the
// test framework.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace tavrino::test {

// One database server: where it listens, the user the tests connect as, and its two databases.
struct DbServer {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
    std::string database2;
};

struct SshServer {
    std::string host;
    std::uint16_t port = 0;
    std::string password_user;
    std::string password;
    std::string key_user;
    std::string key_ed25519;
    std::string key_rsa;
};

struct TestServers {
    std::optional<DbServer> postgres;
    std::optional<DbServer> mysql;
    std::optional<SshServer> ssh;

    // Read once from the environment; a server whose port is not set is absent.
    static const TestServers& get() {
        static const TestServers servers = read();
        return servers;
    }

    // A variable of the environment, or nothing when unset or empty.
    static std::optional<std::string> var(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        if (!v || !*v) return std::nullopt;
        return std::string(v);
    }

private:
    static std::optional<DbServer> db(const std::string& prefix) {
        auto port = var(prefix + "PORT");
        if (!port) return std::nullopt;
        auto text = [&](const char* suffix) { return var(prefix + suffix).value_or(""); };
        return DbServer{text("HOST"), static_cast<std::uint16_t>(std::stoi(*port)), text("USER"), text("PASSWORD"),
                        text("DB"), text("DB2")};
    }

    static TestServers read() {
        TestServers s;
        s.postgres = db("TAVRINO_PG_");
        s.mysql = db("TAVRINO_MY_");
        if (auto port = var("TAVRINO_SSH_PORT")) {
            auto text = [](const char* name) { return var(name).value_or(""); };
            s.ssh = SshServer{text("TAVRINO_SSH_HOST"),       static_cast<std::uint16_t>(std::stoi(*port)),
                              text("TAVRINO_SSH_PW_USER"),    text("TAVRINO_SSH_PASSWORD"),
                              text("TAVRINO_SSH_KEY_USER"),   text("TAVRINO_SSH_KEY_ED25519"),
                              text("TAVRINO_SSH_KEY_RSA")};
        }
        return s;
    }
};

}  // namespace tavrino::test
