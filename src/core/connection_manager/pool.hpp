// Pools of database connections, one generic pool for the three kinds.
//
// A pool is held through std::shared_ptr; a lease keeps the pool's inner state alive, so a
// lease may outlive the pool object (its connection is then closed on return instead of kept).
// A connection goes back into the pool only when it is clean (in a fresh connection's state for
// what callers rely on: no open transaction, MySQL's autocommit on, no unread rows) and answers
// a ping; otherwise it is closed. A dirty one is closed on give-back; the ping
// of a clean one runs on a worker thread after the caller has gone on, and until it answers
// the connection is not handed out (it still counts towards the pool's size).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/error.hpp"

namespace tavrino {

// Owns one database handle of the client library (PGconn, MYSQL, sqlite3); nothing else frees
// it. What differs by kind (closing, the ping, what "clean" means) is in pool.cpp.
template <class Handle>
class DbConnection {
public:
    explicit DbConnection(Handle* h) noexcept : h_(h) {}
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    Handle* native() const noexcept { return h_; }
    // One round trip to the server (SQLite: the handle is open); false when it is broken.
    bool ping() noexcept;
    // False when the ping needs no server (SQLite).
    bool ping_waits_for_server() const noexcept;
    // Nothing left behind: no open transaction, no unread result or unfinished statement, and on
    // MySQL autocommit still on (a session that turned it off would keep the next user's writes
    // uncommitted until the connection is closed and they are rolled back).
    bool is_clean() const noexcept;
    // Work that closing the connection would roll back: a transaction is open.
    bool holds_open_transaction() const noexcept;

private:
    Handle* h_;
};

extern template class DbConnection<PGconn>;
extern template class DbConnection<MYSQL>;
extern template class DbConnection<sqlite3>;

class PgConnection : public DbConnection<PGconn> {
public:
    using DbConnection::DbConnection;
};
class MySqlConnection : public DbConnection<MYSQL> {
public:
    using DbConnection::DbConnection;
};
class SqliteConnection : public DbConnection<sqlite3> {
public:
    using DbConnection::DbConnection;
};

struct PoolSettings {
    std::size_t max_size = 5;
    std::chrono::milliseconds acquire_timeout{5000};
    std::chrono::milliseconds max_lifetime{std::chrono::seconds(1800)};
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(600)};
};

// The message of an acquire that did not get a connection in time.
extern const char* const kPoolTimeoutMessage;

namespace detail {
template <class Conn>
struct PoolCore;
}

template <class Conn>
class Pool {
public:
    // Opens one new connection; gives up at `deadline`, throwing Error.
    using Opener = std::function<std::unique_ptr<Conn>(std::chrono::steady_clock::time_point deadline)>;

    // `keep_alive` is held for as long as any connection of the pool is open (an SSH tunnel).
    Pool(PoolSettings settings, Opener opener, std::shared_ptr<void> keep_alive = nullptr);
    virtual ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {  // movable, not copyable
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();  // gives it back: kept only when clean and a ping succeeds (run off the caller's path)

        Conn& operator*() const { return *conn_; }
        Conn* operator->() const { return conn_.get(); }
        // Close this connection instead of giving it back (e.g. cancelled mid-result).
        void discard() noexcept { discard_ = true; }

    private:
        friend class Pool;
        Lease(std::shared_ptr<detail::PoolCore<Conn>> core, std::unique_ptr<Conn> conn,
              std::chrono::steady_clock::time_point created) noexcept;
        void give_back() noexcept;

        std::shared_ptr<detail::PoolCore<Conn>> core_;
        std::unique_ptr<Conn> conn_;
        std::chrono::steady_clock::time_point created_{};
        bool discard_ = false;
    };

    // FIFO waiters, time-out of the settings: throws Error(kPoolTimeoutMessage, last failure).
    // A connection that cannot be opened for any reason other than the time-out throws that error.
    Lease acquire();

    // A side connection with the same settings, not counted in the pool.
    std::unique_ptr<Conn> open_unpooled();

    // Counts, for tests and diagnostics.
    std::size_t size() const;       // open connections (idle + leased + opening)
    std::size_t idle_count() const;
    // Blocks until no connection given back is still under its ping.
    void wait_for_give_backs() const;

    // Closes idle connections past their idle time or lifetime (run by the periodic upkeep).
    void upkeep();

private:
    std::shared_ptr<detail::PoolCore<Conn>> core_;
};

class PgPool : public Pool<PgConnection> {
public:
    using Pool<PgConnection>::Pool;
};
class MySqlPool : public Pool<MySqlConnection> {
public:
    using Pool<MySqlConnection>::Pool;
};
class SqlitePool : public Pool<SqliteConnection> {
public:
    using Pool<SqliteConnection>::Pool;
};

extern template class Pool<PgConnection>;
extern template class Pool<MySqlConnection>;
extern template class Pool<SqliteConnection>;

}  // namespace tavrino
