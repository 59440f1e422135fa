// Connection figures beside their floor on the same servers (source the env.sh of
// scripts/services.sh first):
//  - opening a pool (connect) beside one bare client-library connection;
//  - SELECT 1 on a pooled connection (acquire, statement, give back) beside one bare round trip;
//  - 10 MB through an SSH tunnel beside the same bytes over plain loopback TCP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/connection_manager/openers.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"
#include "support/test_servers.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

template <class T>
static const T& need(const std::optional<T>& server, const char* what) {
    if (!server) {
        std::fprintf(stderr, "no %s test server: source the env.sh of scripts/services.sh\n", what);
        std::exit(2);
    }
    return *server;
}

template <class F>
static double ms_per(int n, F f) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static int listen_any(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

static int dial(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Seconds to push `total` bytes to a sink that reads them all, through `port`.
static double push(std::uint16_t sink_port, std::uint16_t via_port, std::size_t total, int lfd) {
    std::thread sink([lfd, total] {
        int c = ::accept(lfd, nullptr, nullptr);
        char buf[65536];
        std::size_t got = 0;
        while (got < total) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ::send(c, "k", 1, MSG_NOSIGNAL);
        ::close(c);
    });
    (void)sink_port;
    std::string chunk(65536, 'x');
    auto t0 = Clock::now();
    int fd = dial(via_port);
    for (std::size_t sent = 0; sent < total;) {
        ssize_t w = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
    }
    char k;
    ::recv(fd, &k, 1, 0);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    sink.join();
    return s;
}

int main() {
    const auto& servers = test::TestServers::get();
    const auto& pg = need(servers.postgres, "PostgreSQL");
    PgSettings s;
    s.host = pg.host;
    s.port = pg.port;
    s.user = pg.user;
    s.password = pg.password;
    s.dbname = pg.database;
    std::string port_text = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* vals[] = {s.host.c_str(), port_text.c_str(), s.user.c_str(), s.password.c_str(), s.dbname.c_str(), nullptr};

    const int n = 50;
    double bare_connect = ms_per(n, [&] { PQfinish(PQconnectdbParams(keys, vals, 0)); });
    double pool_open = ms_per(n, [&] {
        PgPool pool(PoolSettings{5}, [s](Deadline d) { return open_pg(s, d, true); });
        { auto first = pool.acquire(); }
    });
    std::printf("postgres connect:        pool open %.2f ms   bare PQconnectdbParams %.2f ms   ratio %.2f\n", pool_open,
                bare_connect, pool_open / bare_connect);

    PgPool pool(PoolSettings{5}, [s](Deadline d) { return open_pg(s, d, true); });
    { auto warm = pool.acquire(); }
    PGconn* bare = PQconnectdbParams(keys, vals, 0);
    const int m = 2000;
    auto bare_round = [&] { return ms_per(m, [&] { PQclear(PQexec(bare, "SELECT 1")); }); };
    // The floor of a pooled statement: its hand-out ping and the statement, on a bare connection.
    auto floor_round = [&] {
        return ms_per(m, [&] {
            PQclear(PQexec(bare, ""));
            PQclear(PQexec(bare, "SELECT 1"));
        });
    };
    auto pool_round = [&] {
        return ms_per(m, [&] {
            auto l = pool.acquire();
            PQclear(PQexec(l->native(), "SELECT 1"));
        });
    };
    // A warm-up round each (the pool opens the connections a tight loop keeps busy), then
    // rounds taken alternately, the median of each side.
    bare_round();
    pool_round();
    std::vector<double> bare_ms, pool_ms, floor_ms;
    for (int i = 0; i < 5; ++i) {
        bare_ms.push_back(bare_round());
        pool_ms.push_back(pool_round());
        floor_ms.push_back(floor_round());
    }
    PQfinish(bare);
    double round_trip = median(bare_ms), leased = median(pool_ms);
    std::printf("postgres SELECT 1:       through the pool %.3f ms   bare %.3f ms   ratio %.2f   (median of 5 rounds of "
                "%d, %zu pooled connections)\n",
                leased, round_trip, leased / round_trip, m, pool.size());
    std::printf("                         floor (bare ping + SELECT 1) %.3f ms   through the pool / floor %.2f\n",
                median(floor_ms), leased / median(floor_ms));

    if (!servers.ssh) return 0;
    const auto& ssh = *servers.ssh;
    // A home of its own: trusting the test server's key must not touch the user's known_hosts.
    char home[] = "/tmp/tavrino-connect-bench.XXXXXX";
    if (!::mkdtemp(home)) return 1;
    ::setenv("HOME", home, 1);
    ConnectionConfig c;
    c.ssh_host = ssh.host;
    c.ssh_port = ssh.port;
    c.ssh_username = ssh.key_user;
    c.ssh_private_key_path = ssh.key_ed25519;
    const std::size_t total = 10 * 1024 * 1024;
    std::uint16_t sink_port = 0;
    int lfd = listen_any(sink_port);
    double direct = push(sink_port, sink_port, total, lfd);
    c.host = "127.0.0.1";
    c.port = sink_port;
    auto tunnel = establish_ssh_tunnel(c);
    double tunnelled = push(sink_port, tunnel->local_port(), total, lfd);
    // The OpenSSH client forwarding the same bytes over the same server, as the reference.
    std::uint16_t ref_port = 0;
    ::close(listen_any(ref_port));
    std::string cmd = "ssh -N -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
                      std::string(home) + "/ref_known_hosts -o ExitOnForwardFailure=yes -i " +
                      *c.ssh_private_key_path + " -p " + std::to_string(*c.ssh_port) + " -L " +
                      std::to_string(ref_port) + ":127.0.0.1:" + std::to_string(sink_port) + " " + *c.ssh_username +
                      "@" + *c.ssh_host + " & echo $! > " + home + "/ref.pid";
    double reference = 0;
    if (std::system(cmd.c_str()) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // until the forward listens
        reference = push(sink_port, ref_port, total, lfd);
        std::system(("kill $(cat " + std::string(home) + "/ref.pid)").c_str());
    }
    ::close(lfd);
    std::printf("10 MB upload:            through the tunnel %.1f MB/s   ssh -L %.1f MB/s   plain loopback %.1f MB/s\n",
                10 / tunnelled, reference > 0 ? 10 / reference : 0.0, 10 / direct);
    return 0;
}
