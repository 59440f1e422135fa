// Connection figures beside their floor on the same servers (source the env.sh of
// scripts/services.sh first):
//  - opening a pool (connect) beside one bare client-library connection;
//  - SELECT 1 on a pooled connection (acquire, statement, give back) beside one bare round trip;
//  - bytes each way through the SSH tunnel beside ssh -L through the same sshd (and plain
//    loopback TCP), and a 500,000-row MariaDB stream and a 500,000-row PostgreSQL execute_query
//    of 200-character rows through the tunnel beside the same calls direct: the median of five
//    rounds taken alternately after a warm-up, with the machine's load printed beside them.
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
#include "core/connection_manager/connection_manager.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"
#include "core/query_engine/query_engine.hpp"
#include "support/test_servers.hpp"

using namespace tavrino;
using Clock = std::chrono::steady_clock;

// Returns a reference into the optional, so the caller's server object must outlive it. Exits with
// status 2 when the server is absent, apart from the status 1 used for failures later on.
template <class T>
static const T& need(const std::optional<T>& server, const char* what) {
    if (!server) {
        std::fprintf(stderr, "no %s test server: source the env.sh of scripts/services.sh\n", what);
        std::exit(2);
    }
    return *server;
}

// Mean time of one call over n calls in a row, loop overhead included: 50 calls in 100 ms give 2
// ms. n must be above zero.
template <class F>
static double ms_per(int n, F f) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / n;
}

// Takes its vector by value, so sorting leaves the caller's samples in order. It needs at least
// one sample, and an odd count for a true middle: of five values it returns v[2].
static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Opens a loopback listener on a port chosen by the kernel: sin_port stays 0 for the bind, and
// getsockname then reads back the number that was given. The caller owns the returned descriptor.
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

// Opens a blocking loopback connection to the port and hands the descriptor to the caller, who
// closes it. push uses it for the tunnel, the ssh -L forward and the sink itself, so the three
// paths differ only in the port number.
static int dial(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Seconds to move `total` bytes through `via_port` to the sink listening on `lfd` (upload) or
// from it (download); the receiving side reads them all and answers one byte.
static double push(std::uint16_t via_port, std::size_t total, int lfd, bool upload) {
    // Sends exactly total bytes unless the connection fails. send may accept less than it was
    // offered, so progress follows its return value, and the last piece is cut to what remains.
    // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the process.
    auto pour = [total](int fd) {
        std::string chunk(65536, 'x');
        for (std::size_t sent = 0; sent < total;) {
            ssize_t w = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += static_cast<std::size_t>(w);
        }
    };
    // Reads until total bytes have arrived; a return of 0 means the peer closed early and ends the
    // loop.
    auto drink = [total](int fd) {
        char buf[65536];
        std::size_t got = 0;
        while (got < total) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    };
    // The sink accepts one connection per push. lfd is already listening, so a connection made
    // before this thread reaches accept waits in the backlog. The references it captures stay
    // valid because push joins the thread before returning.
    std::thread sink([&, lfd, upload] {
        int c = ::accept(lfd, nullptr, nullptr);
        if (upload) {
            drink(c);
            ::send(c, "k", 1, MSG_NOSIGNAL);
        } else {
            pour(c);
            char k;
            ::recv(c, &k, 1, 0);
        }
        ::close(c);
    });
    // The clock covers the connect, the transfer and the one-byte answer. For an upload that
    // answer matters: send returns once data is in a local buffer, so stopping after pour would
    // leave out bytes still on their way through the tunnel.
    auto t0 = Clock::now();
    int fd = dial(via_port);
    char k;
    if (upload) {
        pour(fd);
        ::recv(fd, &k, 1, 0);
    } else {
        drink(fd);
        ::send(fd, "k", 1, MSG_NOSIGNAL);
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ::close(fd);
    // The join makes sure this round's accept is over, so the next push on the same listener has
    // no rival thread waiting.
    sink.join();
    return s;
}

// Gives the averages over 1, 5 and 15 minutes as text, or "unknown" when the file cannot be opened
// or does not start with three numbers.
static std::string load_average() {
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    if (!f) return "unknown";
    double a = 0, b = 0, c = 0;
    int n = std::fscanf(f, "%lf %lf %lf", &a, &b, &c);
    std::fclose(f);
    if (n != 3) return "unknown";
    char out[64];
    std::snprintf(out, sizeof out, "%.2f %.2f %.2f", a, b, c);
    return out;
}

// Counts the rows of a stream and drops the rest.
class CountingSink final : public runtime::EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        if (event == "query-batch") {
            // {"query_id":"...","rows":[[...],...]}: one row per "],[" plus one.
            std::size_t n = 1;
            // Counts separators in the text without parsing the JSON, which keeps the sink cheap
            // inside a timed run. [[1,2],[3,4],[5,6]] holds "],[" twice, so n ends at 3. This
            // relies on cells that never contain that sequence, as with the queries in main.
            for (std::size_t i = payload.find("],["); i != std::string::npos; i = payload.find("],[", i + 3)) ++n;
            rows += n;
        } else if (event == "query-error") {
            // Keeps the payload for the caller, which takes a non-empty error as a failed stream.
            error = payload;
        }
    }
    std::uint64_t rows = 0;
    std::string error;
};

int main() {
    const auto& servers = test::TestServers::get();
    const auto& pg = need(servers.postgres, "PostgreSQL");
    PgSettings s;
    s.host = pg.host;
    s.port = pg.port;
    s.user = pg.user;
    s.password = pg.password;
    s.dbname = pg.database;
    // A named string, because vals stores only its pointer and is used again for the bare
    // connection further down.
    std::string port_text = std::to_string(s.port);
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* vals[] = {s.host.c_str(), port_text.c_str(), s.user.c_str(), s.password.c_str(), s.dbname.c_str(), nullptr};

    const int n = 50;
    double bare_connect = ms_per(n, [&] { PQfinish(PQconnectdbParams(keys, vals, 0)); });
    // Each round builds a pool, takes one connection, gives it back and destroys the pool, so
    // teardown is timed here just as PQfinish is on the bare side. The inner braces end the lease
    // before the pool goes away.
    double pool_open = ms_per(n, [&] {
        PgPool pool(PoolSettings{5}, [s](Deadline d) { return open_pg(s, d, true); });
        { auto first = pool.acquire(); }
    });
    std::printf("postgres connect:        pool open %.2f ms   bare PQconnectdbParams %.2f ms   ratio %.2f\n", pool_open,
                bare_connect, pool_open / bare_connect);

    // A separate long-lived pool for the statement rounds. Taking and dropping one lease opens its
    // first connection outside any timing.
    PgPool pool(PoolSettings{5}, [s](Deadline d) { return open_pg(s, d, true); });
    { auto warm = pool.acquire(); }
    PGconn* bare = PQconnectdbParams(keys, vals, 0);
    const int m = 2000;
    auto bare_round = [&] { return ms_per(m, [&] { PQclear(PQexec(bare, "SELECT 1")); }); };
    // The floor of a pooled statement: its hand-out ping and the statement, on a bare connection.
    auto floor_round = [&] {
        return ms_per(m, [&] {
            // An empty query string still makes a full round trip, but the server has nothing to
            // execute.
            PQclear(PQexec(bare, ""));
            PQclear(PQexec(bare, "SELECT 1"));
        });
    };
    auto pool_round = [&] {
        return ms_per(m, [&] {
            // The lease ends with the lambda body, so giving the connection back is part of each
            // timed call.
            auto l = pool.acquire();
            PQclear(PQexec(l->native(), "SELECT 1"));
        });
    };
    // A warm-up round each (the pool opens the connections a tight loop keeps busy), then
    // rounds taken alternately, the median of each side.
    bare_round();
    pool_round();
    std::vector<double> bare_ms, pool_ms, floor_ms;
    // Taking the three sides in turn spreads slow drift in machine load over all of them. Each
    // entry is already a mean over 2000 calls, and the median is taken over five such means.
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

    // Without an SSH server the program ends here successfully, with only the PostgreSQL
    // connection figures printed.
    if (!servers.ssh) return 0;
    const auto& ssh = *servers.ssh;
    std::printf("load average before the tunnel rounds: %s\n", load_average().c_str());
    // A home of its own: trusting the test server's key must not touch the user's known_hosts.
    char home[] = "/tmp/tavrino-connect-bench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why home is a writable array and not a
    // pointer to a literal.
    if (!::mkdtemp(home)) return 1;
    ::setenv("HOME", home, 1);
    ConnectionConfig c;
    c.ssh_host = ssh.host;
    c.ssh_port = ssh.port;
    c.ssh_username = ssh.key_user;
    c.ssh_private_key_path = ssh.key_ed25519;
    // 52,428,800 bytes, which makes mb exactly 50.
    const std::size_t total = 50 * 1024 * 1024;
    const double mb = static_cast<double>(total) / (1024 * 1024);
    std::uint16_t sink_port = 0;
    // One listener serves as the far end for all rounds on all three paths, so it stays open until
    // the last transfer is done.
    int lfd = listen_any(sink_port);
    c.host = "127.0.0.1";
    c.port = sink_port;
    // The tunnel's destination is the host and port set just above, so whatever is sent to its
    // local port comes out at the sink.
    auto tunnel = establish_ssh_tunnel(c);
    // The OpenSSH client forwarding to the same sink over the same server, as the reference.
    std::uint16_t ref_port = 0;
    ::close(listen_any(ref_port));
    // The port in ref_port was found by opening a listener and closing it at once, which frees the
    // number for ssh to bind. BatchMode stops ssh from prompting, and ExitOnForwardFailure ends it
    // if the port cannot be bound. The trailing & lets the shell return while ssh runs on, and its
    // process id is stored for the later kill.
    std::string cmd = "ssh -N -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
                      std::string(home) + "/ref_known_hosts -o ExitOnForwardFailure=yes -i " +
                      *c.ssh_private_key_path + " -p " + std::to_string(*c.ssh_port) + " -L " +
                      std::to_string(ref_port) + ":127.0.0.1:" + std::to_string(sink_port) + " " + *c.ssh_username +
                      "@" + *c.ssh_host + " & echo $! > " + home + "/ref.pid";
    bool have_reference = std::system(cmd.c_str()) == 0;
    if (have_reference) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the forward listens
    const int rounds = 5;
    for (bool upload : {true, false}) {
        std::vector<double> through, reference, direct;
        // Runs six passes for five rounds; pass 0 is discarded.
        for (int i = 0; i <= rounds; ++i) {
            double t = push(tunnel->local_port(), total, lfd, upload);
            double r = have_reference ? push(ref_port, total, lfd, upload) : 0;
            double d = push(sink_port, total, lfd, upload);
            if (i == 0) continue;  // warm-up
            // Stored as a rate, so higher is better: 50 MB in 0.25 s gives 200 MB/s. The tunnel
            // ratio below is therefore good when it is near or above 1.
            through.push_back(mb / t);
            if (have_reference) reference.push_back(mb / r);
            direct.push_back(mb / d);
        }
        double tm = median(through), rm = have_reference ? median(reference) : 0;
        std::printf("%.0f MB %s: through the tunnel %.1f MB/s   ssh -L %.1f MB/s   ratio %.2f (target at least 0.90)   "
                    "plain loopback %.1f MB/s   (median of %d alternated rounds)\n",
                    mb, upload ? "upload  " : "download", tm, rm, rm > 0 ? tm / rm : 0.0, median(direct), rounds);
    }
    // Ends the background ssh by the process id saved when it was started; otherwise it would
    // outlive the bench.
    if (have_reference) std::system(("kill $(cat " + std::string(home) + "/ref.pid)").c_str());
    ::close(lfd);
    tunnel.reset();

    // Database results through the tunnel beside the same calls direct, each side a pool of its own.
    const std::uint64_t db_rows = 500000;
    // One database comparison: the label to print, which server it runs on, and a query that must
    // return exactly db_rows rows, since run() checks the count.
    struct DbCase {
        const char* name;
        bool postgres;
        std::string sql;
    };
    const std::vector<DbCase> cases = {
        {"mariadb stream of 500000 x 5", false,
         "SELECT seq AS id, seq % 1000 AS n, CONCAT('row ', seq) AS s, seq / 7e0 AS f, "
         "TIMESTAMP'2024-01-01 00:00:00' + INTERVAL seq SECOND AS t FROM seq_1_to_" + std::to_string(db_rows)},
        {"postgres execute_query of 500000 x 200 chars", true,
         "SELECT lpad(g::text, 200, 'x') AS c FROM generate_series(1, " + std::to_string(db_rows) + ") g"},
    };
    for (const auto& dc : cases) {
        // PostgreSQL was required at the start, so in practice this skips only the MariaDB case.
        if (dc.postgres ? !servers.postgres : !servers.mysql) continue;
        const auto& server = dc.postgres ? *servers.postgres : *servers.mysql;
        // Copies the SSH login from c and changes only the destination, which is now the database
        // server.
        ConnectionConfig tc = c;
        tc.host = server.host;
        tc.port = server.port;
        auto db_tunnel = establish_ssh_tunnel(tc);
        auto cm = ConnectionManager::create();
        const Uuid direct_id = Uuid::random_v4(), tunnel_id = Uuid::random_v4();
        // Registers two connections to the same server with the same login: direct_id goes
        // straight to it, tunnel_id to the tunnel's local port. Everything else is alike, so a
        // difference in time comes from the path.
        for (bool through : {false, true}) {
            std::string host = through ? "127.0.0.1" : server.host;
            std::uint16_t port = through ? db_tunnel->local_port() : server.port;
            PoolHandle h;
            if (dc.postgres) {
                PgSettings ps;
                ps.host = host;
                ps.port = port;
                ps.user = server.user;
                ps.password = server.password;
                ps.dbname = server.database;
                // TLS is off on both paths; otherwise the tunnelled side would encrypt twice and
                // the direct side once.
                ps.tls = TlsMode::Disable;
                // The lambda copies ps because the pool opens connections long after this loop
                // pass has ended.
                h = PoolHandle::of(std::make_shared<PgPool>(PoolSettings{}, [ps](Deadline d) { return open_pg(ps, d, true); }));
            } else {
                MySqlSettings ms;
                ms.host = host;
                ms.port = port;
                ms.user = server.user;
                ms.password = server.password;
                ms.database = server.database;
                ms.tls = TlsMode::Disable;
                h = PoolHandle::of(std::make_shared<MySqlPool>(PoolSettings{}, [ms](Deadline d) { return open_mysql(ms, d, true); }));
            }
            cm->put_record(ConnectionRecord::of(through ? tunnel_id : direct_id, std::move(h)));
        }
        // Runs the case's query over the connection named by id and returns the seconds taken.
        // Counting the rows falls inside the timing for both paths alike, and a wrong count ends
        // the program, so a truncated result cannot pass for a fast one.
        auto run = [&](const Uuid& id) {
            auto t0 = Clock::now();
            std::uint64_t got = 0;
            if (dc.postgres) {
                std::string json = QueryEngine::execute_query_json(*cm, id, dc.sql, std::nullopt, std::nullopt);
                std::size_t n = 0;
                // The whole result is one JSON string here, so the separators are counted
                // directly: 500,000 rows hold 499,999 of them, hence the + 1.
                for (std::size_t i = json.find("],["); i != std::string::npos; i = json.find("],[", i + 3)) ++n;
                got = n + 1;
            } else {
                CountingSink sink;
                runtime::CancellationToken token;
                QueryEngine::execute_query_streaming(sink, Uuid::random_v4(), *cm, id, dc.sql, token);
                if (!sink.error.empty()) {
                    std::fprintf(stderr, "%s failed: %s\n", dc.name, sink.error.c_str());
                    std::exit(1);
                }
                got = sink.rows;
            }
            if (got != db_rows) {
                std::fprintf(stderr, "%s: %llu rows arrived, expected %llu\n", dc.name,
                             static_cast<unsigned long long>(got), static_cast<unsigned long long>(db_rows));
                std::exit(1);
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        std::vector<double> direct_s, tunnel_s;
        for (int i = 0; i <= rounds; ++i) {
            // The direct run completes before the tunnelled one starts, in this order in every
            // round.
            double d = run(direct_id), t = run(tunnel_id);
            if (i == 0) continue;
            direct_s.push_back(d);
            tunnel_s.push_back(t);
        }
        // These are seconds, not rates, so the ratio reads the other way from the MB/s lines: 1.50
        // means the tunnel took half as long again.
        double dm = median(direct_s), tm = median(tunnel_s);
        std::printf("%-46s through the tunnel %.2f s   direct %.2f s   ratio %.2f (target at most 1.50)   "
                    "(median of %d alternated rounds)\n",
                    dc.name, tm, dm, tm / dm, rounds);
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
