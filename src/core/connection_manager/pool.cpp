#include "core/connection_manager/pool.hpp"

#include "core/client_handles.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrino {

const char* const kPoolTimeoutMessage = "Timed out after 5 s waiting for a database connection";

// ---- connections ----

namespace {

void close_handle(PGconn* c) { PQfinish(c); }
void close_handle(MYSQL* c) { mysql_close(c); }
void close_handle(sqlite3* db) {
    // Statements a caller forgot would keep the handle open under sqlite3_close_v2.
    while (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(s);
    sqlite3_close_v2(db);
}

bool ping_handle(PGconn* c) {
    if (PQstatus(c) != CONNECTION_OK) return false;
    // An empty query is one round trip with no work on the server.
    PgResult r(PQexec(c, ""));
    bool ok = r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
    return ok && PQstatus(c) == CONNECTION_OK;
}
bool ping_handle(MYSQL* c) { return mysql_ping(c) == 0; }
bool ping_handle(sqlite3*) { return true; }

// Whether the ping waits for a server; one that does not is run where the connection is given back.
bool ping_waits(PGconn*) { return true; }
bool ping_waits(MYSQL*) { return true; }
bool ping_waits(sqlite3*) { return false; }

bool clean_handle(PGconn* c) {
    return PQstatus(c) == CONNECTION_OK && PQtransactionStatus(c) == PQTRANS_IDLE && !PQisBusy(c);
}
// The server status flags of the last answer; nothing when the library cannot tell.
std::optional<unsigned int> server_status(MYSQL* c) {
    unsigned int status = 0;
    if (mariadb_get_infov(c, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return std::nullopt;
    return status;
}
bool clean_handle(MYSQL* c) {
    // The library's own state: a result not yet read (use/store not called, or rows of a
    // use_result not fetched to the end) leaves it out of READY.
    if (c->status != MYSQL_STATUS_READY) return false;
    if (mysql_more_results(c)) return false;
    auto status = server_status(c);
    return status && (*status & SERVER_STATUS_IN_TRANS) == 0 && (*status & SERVER_STATUS_AUTOCOMMIT) != 0;
}
bool clean_handle(sqlite3* db) {
    return sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr;
}

bool open_transaction(PGconn* c) {
    auto t = PQtransactionStatus(c);
    return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}
bool open_transaction(MYSQL* c) {
    auto status = server_status(c);
    return status && (*status & SERVER_STATUS_IN_TRANS) != 0;
}
bool open_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

}  // namespace

template <class Handle>
DbConnection<Handle>::~DbConnection() {
    if (h_) close_handle(h_);
}

template <class Handle>
bool DbConnection<Handle>::ping() noexcept {
    return h_ && ping_handle(h_);
}

template <class Handle>
bool DbConnection<Handle>::ping_waits_for_server() const noexcept {
    return h_ && ping_waits(h_);
}

template <class Handle>
bool DbConnection<Handle>::is_clean() const noexcept {
    return h_ && clean_handle(h_);
}

template <class Handle>
bool DbConnection<Handle>::holds_open_transaction() const noexcept {
    return h_ && open_transaction(h_);
}

template class DbConnection<PGconn>;
template class DbConnection<MYSQL>;
template class DbConnection<sqlite3>;

// ---- pool core ----

namespace detail {

using Clock = std::chrono::steady_clock;

template <class Conn>
struct PoolCore {
    struct Idle {
        std::unique_ptr<Conn> conn;
        Clock::time_point created;
        Clock::time_point since;
    };

    PoolSettings settings;
    typename Pool<Conn>::Opener opener;
    std::shared_ptr<void> keep_alive;  // released only when the last connection is gone

    mutable std::mutex mu;
    std::condition_variable cv;
    std::deque<std::uint64_t> waiters;  // tickets, in the order callers began to wait
    std::uint64_t next_ticket = 0;
    std::deque<Idle> idle;
    std::size_t total = 0;    // idle + leased + being opened + under their give-back test
    std::size_t testing = 0;  // given back, their ping not answered yet: not handed out meanwhile
    bool closed = false;

    bool expired(Clock::time_point created, Clock::time_point now) const {
        return now - created >= settings.max_lifetime;
    }

    // A connection (leased or being opened) no longer counts.
    void release_slot() {
        std::lock_guard lk(mu);
        --total;
        cv.notify_all();
    }

    // Keeps a connection that was given back clean when it answers its ping, else closes it.
    // `counted_as_testing`: the connection was counted in `testing` while the ping ran.
    void finish_give_back(std::unique_ptr<Conn> conn, Clock::time_point created, bool counted_as_testing) {
        bool alive = conn->ping();
        auto now = Clock::now();
        {
            std::lock_guard lk(mu);
            if (counted_as_testing) --testing;
            if (alive && !closed && !expired(created, now)) {
                idle.push_back({std::move(conn), created, now});
                cv.notify_all();
                return;
            }
            --total;
            cv.notify_all();
        }
        conn.reset();
    }
};

}  // namespace detail

namespace {

using detail::Clock;

// One thread for the upkeep of every pool; it holds pools only weakly.
class Upkeep {
public:
    static Upkeep& instance() {
        static Upkeep* u = new Upkeep();  // never destroyed: the thread may outlive main's statics
        return *u;
    }

    void add(std::function<bool()> task) {
        std::lock_guard lk(mu_);
        tasks_.push_back(std::move(task));
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
    }

private:
    void run() {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::vector<std::function<bool()>> tasks;
            {
                std::lock_guard lk(mu_);
                tasks.swap(tasks_);
            }
            std::vector<std::function<bool()>> keep;
            for (auto& t : tasks) {
                bool alive = false;
                try {
                    alive = t();
                } catch (...) {
                }
                if (alive) keep.push_back(std::move(t));
            }
            std::lock_guard lk(mu_);
            for (auto& t : keep) tasks_.push_back(std::move(t));
        }
    }

    std::mutex mu_;
    std::vector<std::function<bool()>> tasks_;
    bool started_ = false;
};

// Takes out the idle connections past their idle time or lifetime; the caller closes them
// after unlocking.
template <class Conn>
std::vector<std::unique_ptr<Conn>> take_stale(detail::PoolCore<Conn>& c) {
    auto now = Clock::now();
    std::vector<std::unique_ptr<Conn>> doomed;
    std::lock_guard lk(c.mu);
    for (auto it = c.idle.begin(); it != c.idle.end();) {
        if (now - it->since >= c.settings.idle_timeout || c.expired(it->created, now)) {
            doomed.push_back(std::move(it->conn));
            it = c.idle.erase(it);
            --c.total;
        } else {
            ++it;
        }
    }
    if (!doomed.empty()) c.cv.notify_all();
    return doomed;
}

}  // namespace

template <class Conn>
Pool<Conn>::Pool(PoolSettings settings, Opener opener, std::shared_ptr<void> keep_alive)
    : core_(std::make_shared<detail::PoolCore<Conn>>()) {
    core_->settings = settings;
    core_->opener = std::move(opener);
    core_->keep_alive = std::move(keep_alive);
    std::weak_ptr<detail::PoolCore<Conn>> weak = core_;
    Upkeep::instance().add([weak]() -> bool {
        auto core = weak.lock();
        if (!core) return false;
        {
            std::lock_guard lk(core->mu);
            if (core->closed) return false;
        }
        take_stale(*core);
        return true;
    });
}

template <class Conn>
Pool<Conn>::~Pool() {
    std::deque<typename detail::PoolCore<Conn>::Idle> idle;
    {
        std::lock_guard lk(core_->mu);
        core_->closed = true;
        idle.swap(core_->idle);
        core_->total -= idle.size();
        core_->cv.notify_all();
    }
    // Closes the idle connections; leased ones are closed when given back.
}

template <class Conn>
void Pool<Conn>::upkeep() {
    take_stale(*core_);
}

template <class Conn>
std::size_t Pool<Conn>::size() const {
    std::lock_guard lk(core_->mu);
    return core_->total;
}

template <class Conn>
std::size_t Pool<Conn>::idle_count() const {
    std::lock_guard lk(core_->mu);
    return core_->idle.size();
}

template <class Conn>
typename Pool<Conn>::Lease Pool<Conn>::acquire() {
    auto& c = *core_;
    const auto deadline = Clock::now() + c.settings.acquire_timeout;
    std::unique_lock lk(c.mu);
    const std::uint64_t ticket = c.next_ticket++;
    c.waiters.push_back(ticket);
    std::optional<Error> last_failure;

    for (;;) {
        if (!c.waiters.empty() && c.waiters.front() == ticket) {
            auto now = Clock::now();
            // Most recently used first: it is the likeliest to be alive.
            while (!c.idle.empty()) {
                auto entry = std::move(c.idle.back());
                c.idle.pop_back();
                if (c.expired(entry.created, now)) {
                    --c.total;
                    lk.unlock();
                    entry.conn.reset();
                    lk.lock();
                    continue;
                }
                // Ping outside the lock, keeping our place at the front of the queue.
                lk.unlock();
                bool alive = entry.conn->ping();
                if (alive) {
                    lk.lock();
                    c.waiters.pop_front();
                    c.cv.notify_all();
                    lk.unlock();
                    return Lease(core_, std::move(entry.conn), entry.created);
                }
                entry.conn.reset();
                lk.lock();
                --c.total;
                now = Clock::now();
            }
            if (c.total < c.settings.max_size) {
                ++c.total;
                c.waiters.pop_front();
                c.cv.notify_all();
                lk.unlock();
                try {
                    auto conn = c.opener(deadline);
                    if (!conn) throw Error("The database connection could not be opened");
                    return Lease(core_, std::move(conn), Clock::now());
                } catch (const Error&) {
                    c.release_slot();
                    throw;
                } catch (const std::exception& e) {
                    c.release_slot();
                    throw Error(e.what());
                }
            }
        }
        if (c.cv.wait_until(lk, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            auto it = std::find(c.waiters.begin(), c.waiters.end(), ticket);
            if (it != c.waiters.end()) c.waiters.erase(it);
            c.cv.notify_all();
            throw Error(kPoolTimeoutMessage);
        }
    }
}

template <class Conn>
void Pool<Conn>::wait_for_give_backs() const {
    std::unique_lock lk(core_->mu);
    core_->cv.wait(lk, [&] { return core_->testing == 0; });
}

template <class Conn>
std::unique_ptr<Conn> Pool<Conn>::open_unpooled() {
    auto conn = core_->opener(Clock::now() + core_->settings.acquire_timeout);
    if (!conn) throw Error("The database connection could not be opened");
    return conn;
}

// ---- lease ----

template <class Conn>
Pool<Conn>::Lease::Lease(std::shared_ptr<detail::PoolCore<Conn>> core, std::unique_ptr<Conn> conn,
                         Clock::time_point created) noexcept
    : core_(std::move(core)), conn_(std::move(conn)), created_(created) {}

template <class Conn>
Pool<Conn>::Lease::Lease(Lease&& other) noexcept
    : core_(std::move(other.core_)),
      conn_(std::move(other.conn_)),
      created_(other.created_),
      discard_(other.discard_) {}

template <class Conn>
typename Pool<Conn>::Lease& Pool<Conn>::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        give_back();
        core_ = std::move(other.core_);
        conn_ = std::move(other.conn_);
        created_ = other.created_;
        discard_ = other.discard_;
    }
    return *this;
}

template <class Conn>
Pool<Conn>::Lease::~Lease() {
    give_back();
}

template <class Conn>
void Pool<Conn>::Lease::give_back() noexcept {
    if (!core_) return;
    auto core = std::move(core_);
    if (!conn_) {
        return;
    }
    if (discard_ || !conn_->is_clean()) {
        // Left in a state the next user must not inherit: closed at once, never tested.
        conn_.reset();
        core->release_slot();
        return;
    }
    if (!conn_->ping_waits_for_server()) {
        core->finish_give_back(std::move(conn_), created_, false);
        return;
    }
    // The ping is a round trip: it runs after the caller has gone on with its answer. Until it
    // ends the connection still counts as open but is not idle, so nobody is handed it.
    {
        std::lock_guard lk(core->mu);
        ++core->testing;
    }
    // std::function copies what it holds: the connection travels in a shared box.
    std::shared_ptr<std::unique_ptr<Conn>> box;
    try {
        box = std::make_shared<std::unique_ptr<Conn>>(std::move(conn_));
        runtime::spawn([core, box, created = created_] { core->finish_give_back(std::move(*box), created, true); });
    } catch (...) {
        // No task could be queued: the test runs here instead.
        if (box && *box) conn_ = std::move(*box);
        if (conn_) core->finish_give_back(std::move(conn_), created_, true);
    }
}

template class Pool<PgConnection>;
template class Pool<MySqlConnection>;
template class Pool<SqliteConnection>;

}  // namespace tavrino
