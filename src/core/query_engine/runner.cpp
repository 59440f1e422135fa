// The shared SQL runner: takes a pooled connection, runs the text through the kind's cursor and
// makes sure the connection goes back clean (every result read, every statement finalized) or
// is closed.
#include "core/query_engine/runner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/connection_manager/pool.hpp"
#include "core/connection_manager/ssh_tunnel.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino {

const char* const kLeftTransactionOpenMessage = "the statement left a transaction open; it was rolled back";

namespace detail {

// The first repeat of a fired action comes soon (a statement that was still on its way is read
// within milliseconds), later ones less often, so a statement that ignores the request a while
// does not bring a flood of them.
constexpr std::chrono::milliseconds kFirstRepeat{20};
constexpr std::chrono::milliseconds kLongestRepeat{500};

struct CancelGuard::State {
    std::mutex mu;
    std::condition_variable cv;
    bool armed = true;
    bool fired = false;
    std::function<void()> action;
    std::thread repeater;

    // With `mu` held: runs the action and starts repeating it, unless disarmed or already fired.
    static void fire_locked(const std::shared_ptr<State>& st) {
        if (!st->armed || st->fired) return;
        st->fired = true;
        st->action();
        try {
            st->repeater = std::thread([st] { st->repeat(); });
        } catch (const std::system_error&) {
            // No thread to spare: the request was sent once.
        }
    }

    void repeat() {
        std::unique_lock lk(mu);
        auto wait = kFirstRepeat;
        while (!cv.wait_for(lk, wait, [this] { return !armed; })) {
            try {
                action();
            } catch (...) {
            }
            wait = std::min(wait * 2, kLongestRepeat);
        }
    }
};

CancelGuard::CancelGuard(const runtime::CancellationToken* token, std::function<void()> action)
    : state_(std::make_shared<State>()) {
    state_->action = std::move(action);
    work_.emplace();
    if (token) {
        token_ = *token;  // a handle to the same token
        id_ = token_->on_cancel([st = state_] {
            std::lock_guard lk(st->mu);
            State::fire_locked(st);
        });
    }
    // Every running statement hears the app's end, each on a thread of its own: one server that
    // is slow to take the request must not hold up the others.
    ending_id_ = ending_.on_cancel([st = state_] {
        auto fire = [st] {
            std::lock_guard lk(st->mu);
            State::fire_locked(st);
        };
        try {
            std::thread(fire).detach();
        } catch (const std::system_error&) {
            fire();
        }
    });
}

CancelGuard::~CancelGuard() { disarm(); }

void CancelGuard::disarm() {
    std::thread repeater;
    {
        std::lock_guard lk(state_->mu);
        state_->armed = false;
        repeater = std::move(state_->repeater);
    }
    state_->cv.notify_all();
    if (repeater.joinable()) repeater.join();
    if (token_ && id_) {
        token_->remove_callback(id_);
        id_ = 0;
    }
    if (ending_id_) {
        ending_.remove_callback(ending_id_);
        ending_id_ = 0;
    }
    work_.reset();
}

void refuse_after_app_end() {
    if (runtime::app_ending().is_cancelled()) throw Error("The statement was not run: the app is closing");
}

bool CancelGuard::fired() const {
    std::lock_guard lk(state_->mu);
    return state_->fired;
}

void CancelGuard::fire() {
    std::lock_guard lk(state_->mu);
    State::fire_locked(state_);
}

void refuse_nul(std::string_view sql) {
    if (sql.find('\0') != std::string_view::npos) throw Error("The SQL text contains a NUL character");
}

void refuse_nul_params(const Params& params) {
    for (const auto& p : params) {
        if (p && p->find('\0') != std::string::npos) throw Error("A value contains a NUL character");
    }
}

bool drive(Cursor& cursor, ResultVisitor& visitor) {
    // One row buffer for the run: a visitor that only reads the row (and does not move from it)
    // gets the same storage back for the next row, so converting does not allocate per row.
    Row row;
    for (;;) {
        Step s = cursor.next();
        if (cursor.take_columns_changed()) visitor.on_columns(cursor.columns());
        switch (s) {
            case Step::End: return true;
            case Step::StatementDone:
                if (!visitor.on_statement_done(cursor.affected())) return false;
                break;
            case Step::Row: {
                if (visitor.wants_raw()) {
                    if (!visitor.on_raw_row(cursor.raw_row())) return false;
                    break;
                }
                cursor.read_row(row);
                if (!visitor.on_row(std::move(row))) return false;
                break;
            }
        }
    }
}

namespace {

// Runs `body` with a leased connection of the pool's kind; the connection is closed rather than
// given back when the cursor says so or when a cancel reached a MySQL server (KILL QUERY can
// also hit the connection's next statement). Through a tunnel whose SSH session died while the
// connection was leased, the failure names the SSH cause ahead of the database client's text
// (a closed socket).
//
// A text may leave a transaction open (BEGIN, or autocommit turned off, and no COMMIT). Such a
// connection is never given back, and closing it rolls the work back: the run is then answered
// as a failure saying so, never as done.
template <class PoolT, class Body>
auto with_lease(PoolT& pool, const SshTunnel* via, Body&& body) {
    auto lease = pool.acquire();
    const auto leased_at = std::chrono::steady_clock::now();
    bool keep = true;
    bool body_returned = false;
    auto settle = [&] {
        body_returned = true;
        if (lease->holds_open_transaction()) {
            lease.discard();
            throw Error(kLeftTransactionOpenMessage);
        }
        if (!keep) lease.discard();
    };
    try {
        if constexpr (std::is_void_v<decltype(body(*lease, keep))>) {
            body(*lease, keep);
            settle();
        } else {
            auto r = body(*lease, keep);
            settle();
            return r;
        }
    } catch (const Error& e) {
        if (body_returned) throw;
        if (!keep) lease.discard();
        if (via) {
            if (auto lost = via->lost_since(leased_at)) throw Error(*lost, e);
        }
        if (lease->holds_open_transaction()) {
            // What ran before the failure inside that transaction is gone as well.
            lease.discard();
            throw Error(std::string(e.what()) + " (" + kLeftTransactionOpenMessage + ")", e);
        }
        throw;
    } catch (...) {
        if (!keep || lease->holds_open_transaction()) lease.discard();
        throw;
    }
}

}  // namespace

namespace {

// Drives one text run on a leased connection. A run that stops early (its reader declined a row
// or threw) first asks the server to stop the statement, then reads or drops what is left.
void drive_guarded(Cursor& cur, CancelGuard& guard, ResultVisitor& visitor) {
    try {
        if (!drive(cur, visitor)) {
            guard.fire();
            cur.abandon();
        }
    } catch (...) {
        if (!cur.finished()) {
            guard.fire();
            cur.abandon();
        }
        guard.disarm();
        throw;
    }
    guard.disarm();
}

// A run cancelled while it waited for a connection is not started at all, nor one that would
// start after the app began to end.
bool cancelled_already(const runtime::CancellationToken* cancel) {
    return (cancel && cancel->is_cancelled()) || runtime::app_ending().is_cancelled();
}

}  // namespace

void run_text(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor,
              const runtime::CancellationToken* cancel, bool streaming, bool single) {
    visit_engine(pool, [&](auto engine, const auto& kind_pool) {
        using E = decltype(engine);
        with_lease(*kind_pool, pool.tunnel.get(), [&](auto& c, bool& keep) {
            refuse_after_app_end();
            if (cancelled_already(cancel)) return;
            auto stop = E::cancel_action(kind_pool, c.native());
            CancelGuard guard(cancel, stop);
            typename E::RunScope scope(c.native(), cancel);
            std::unique_ptr<Cursor> cur;
            auto settle = [&] {
                keep = cur ? cur->reusable() && !(E::drop_after_cancel && guard.fired()) : E::keep_after_failed_start;
            };
            try {
                // A cancel that came before the text reached the server met an idle connection:
                // it is sent again once the statement is on its way.
                auto after_send = [&] {
                    if (cancelled_already(cancel)) stop();
                };
                cur = single ? E::statement_cursor(c.native(), sql, after_send)
                             : E::text_cursor(c.native(), sql, streaming, after_send);
                drive_guarded(*cur, guard, visitor);
            } catch (...) {
                guard.disarm();
                settle();
                throw;
            }
            settle();
        });
    });
}

namespace {

// Keeps every row; the column names are those of the first row set.
class Collector final : public ResultVisitor {
public:
    explicit Collector(QueryResult& r) : r_(r) {}
    void on_columns(const std::vector<ResultColumn>& cols) override {
        if (!have_names_) {
            for (const auto& c : cols) r_.columns.push_back(c.name);
            have_names_ = true;
        }
    }
    bool on_row(Row&& row) override {
        r_.rows.push_back(std::move(row));
        return true;
    }
    bool on_statement_done(std::uint64_t n) override {
        r_.affected_rows += n;
        return true;
    }

private:
    QueryResult& r_;
    bool have_names_ = false;
};

// Runs one statement with parameters through the engine's cursor and keeps its rows.
template <class E>
QueryResult collect(E, typename E::Native conn, bool& keep, std::string_view sql, const Params& params) {
    QueryResult r;
    Collector col(r);
    std::unique_ptr<Cursor> cur;
    try {
        cur = E::param_cursor(conn, sql, params);
        drive(*cur, col);
    } catch (...) {
        keep = !cur || cur->reusable();
        throw;
    }
    keep = cur->reusable();
    return r;
}

// While a statement that answers in one piece runs: the app's end stops it on the server. A
// MySQL connection that was sent a KILL QUERY is not given back.
template <class E>
class StatementGuard {
public:
    template <class PoolPtr>
    StatementGuard(E, const PoolPtr& pool, typename E::Native conn, bool& keep)
        : guard_((refuse_after_app_end(), nullptr), E::cancel_action(pool, conn)), keep_(keep) {}
    ~StatementGuard() {
        guard_.disarm();
        if (E::drop_after_cancel && guard_.fired()) keep_ = false;
    }
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

private:
    CancelGuard guard_;
    bool& keep_;
};

// A statement without rows of interest (BEGIN, COMMIT, ROLLBACK) as plain text.
template <class E>
void run_plain(E, typename E::Native conn, std::string_view sql) {
    QueryResult r;
    Collector col(r);
    auto cur = E::text_cursor(conn, sql, false, {});
    drive(*cur, col);
}

// Runs `body` between BEGIN and COMMIT on a leased connection; rolls back when it throws.
template <class Body>
std::uint64_t in_transaction(const PoolHandle& pool, Body&& body) {
    return visit_engine(pool, [&](auto engine, const auto& kind_pool) -> std::uint64_t {
        return with_lease(*kind_pool, pool.tunnel.get(), [&](auto& c, bool& keep) -> std::uint64_t {
            StatementGuard guard(engine, kind_pool, c.native(), keep);
            run_plain(engine, c.native(), "BEGIN");
            try {
                std::uint64_t total = body(engine, c.native(), keep);
                // Changes made while the app began to end are rolled back, not committed.
                refuse_after_app_end();
                run_plain(engine, c.native(), "COMMIT");
                return total;
            } catch (const Error&) {
                try {
                    run_plain(engine, c.native(), "ROLLBACK");
                } catch (...) {
                    keep = false;
                }
                throw;
            }
        });
    });
}

}  // namespace

void RowsCollector::on_columns(const std::vector<ResultColumn>& cols) { current_ = &cols; }

bool RowsCollector::on_row(Row&& row) {
    if (!have_names_ && current_) {
        for (const auto& c : *current_) result.columns.push_back(c.name);
        have_names_ = true;
    }
    result.rows.push_back(std::move(row));
    return true;
}

bool RowsCollector::on_statement_done(std::uint64_t n) {
    result.affected_rows += n;
    return true;
}

}  // namespace detail

void run_sql_text(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor,
                  const runtime::CancellationToken* cancel) {
    detail::run_text(pool, sql, visitor, cancel, true);
}

void stream_statement(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor) {
    detail::run_text(pool, sql, visitor, nullptr, true, true);
}

QueryResult run_statement(const PoolHandle& pool, std::string_view sql,
                          const std::vector<std::optional<std::string>>& params) {
    using namespace detail;
    return visit_engine(pool, [&](auto engine, const auto& kind_pool) {
        return with_lease(*kind_pool, pool.tunnel.get(), [&](auto& c, bool& keep) {
            StatementGuard guard(engine, kind_pool, c.native(), keep);
            return collect(engine, c.native(), keep, sql, params);
        });
    });
}

std::vector<std::string> prepared_column_names(const PoolHandle& pool, std::string_view sql) {
    using namespace detail;
    return visit_engine(pool, [&](auto engine, const auto& kind_pool) {
        using E = decltype(engine);
        return with_lease(*kind_pool, pool.tunnel.get(), [&](auto& c, bool& keep) {
            StatementGuard guard(engine, kind_pool, c.native(), keep);
            return E::prepared_columns(c.native(), sql);
        });
    });
}

std::uint64_t run_in_transaction(const PoolHandle& pool, const std::vector<std::string>& statements) {
    using namespace detail;
    return in_transaction(pool, [&](auto engine, auto conn, bool& keep) {
        std::uint64_t total = 0;
        for (const auto& s : statements) {
            total += collect(engine, conn, keep, s, Params{}).affected_rows;
            if (!keep) throw Error("The connection was lost during the transaction");
        }
        return total;
    });
}

std::uint64_t run_batch(const PoolHandle& pool, std::string_view sql, const std::vector<ParamRow>& rows) {
    using namespace detail;
    if (rows.empty()) return 0;
    refuse_nul(sql);
    for (const auto& row : rows) refuse_nul_params(row);
    // Each engine reads every answer of the batch before it throws, so the rollback can follow.
    return in_transaction(pool, [&](auto engine, auto conn, bool&) {
        using E = decltype(engine);
        return E::execute_batch(conn, sql, rows);
    });
}

std::uint64_t run_copy_in(const PoolHandle& pool, std::string_view copy_sql, std::string_view table_name,
                          const std::function<void(CopyInWriter&)>& feed) {
    using namespace detail;
    if (pool.kind != DatabaseType::Postgres || !pool.postgres) throw Error("COPY FROM STDIN is a PostgreSQL statement");
    // The transaction is begun and committed by the COPY's own text: fewer round trips per batch.
    return with_lease(*pool.postgres, pool.tunnel.get(), [&](auto& c, bool& keep) -> std::uint64_t {
        StatementGuard guard(PgEngine{}, pool.postgres, c.native(), keep);
        return pg_copy_in(c.native(), copy_sql, table_name, feed, keep);
    });
}

namespace {
[[noreturn]] void wrong_type(std::string_view column, std::string_view expected) {
    throw Error("The value of column " + std::string(column) + " is not " + std::string(expected));
}
}  // namespace

std::string cell_text(const Row& row, std::size_t index, std::string_view column) {
    if (index >= row.size()) throw Error("The result has no column " + std::string(column));
    if (auto* s = std::get_if<std::string>(&row[index])) return *s;
    wrong_type(column, "a text");
}

std::optional<std::string> cell_opt_text(const Row& row, std::size_t index, std::string_view column) {
    if (index >= row.size()) throw Error("The result has no column " + std::string(column));
    if (std::holds_alternative<std::monostate>(row[index])) return std::nullopt;
    return cell_text(row, index, column);
}

std::int64_t cell_i64(const Row& row, std::size_t index, std::string_view column) {
    if (index >= row.size()) throw Error("The result has no column " + std::string(column));
    const Cell& c = row[index];
    if (auto* v = std::get_if<std::int64_t>(&c)) return *v;
    if (auto* u = std::get_if<std::uint64_t>(&c)) {
        if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
        throw Error("The value of column " + std::string(column) + " is out of range for a 64-bit integer");
    }
    if (auto* b = std::get_if<bool>(&c)) return *b ? 1 : 0;
    wrong_type(column, "an integer");
}

bool cell_bool(const Row& row, std::size_t index, std::string_view column) {
    if (index >= row.size()) throw Error("The result has no column " + std::string(column));
    const Cell& c = row[index];
    if (auto* b = std::get_if<bool>(&c)) return *b;
    if (auto* v = std::get_if<std::int64_t>(&c)) return *v != 0;
    wrong_type(column, "a boolean");
}

namespace {

template <class E>
void text_on(typename E::Native conn, std::string_view sql, ResultVisitor& visitor, bool& usable) {
    std::unique_ptr<detail::Cursor> cur = E::text_cursor(conn, sql, false, {});
    try {
        detail::drive(*cur, visitor);
    } catch (...) {
        usable = cur->reusable();
        if constexpr (std::is_same_v<E, detail::PgEngine>) usable = usable && PQstatus(conn) == CONNECTION_OK;
        throw;
    }
}

}  // namespace

void run_text_on(PGconn* conn, std::string_view sql, ResultVisitor& visitor, bool& usable) {
    text_on<detail::PgEngine>(conn, sql, visitor, usable);
}
void run_text_on(MYSQL* conn, std::string_view sql, ResultVisitor& visitor, bool& usable) {
    text_on<detail::MySqlEngine>(conn, sql, visitor, usable);
}
void run_text_on(sqlite3* conn, std::string_view sql, ResultVisitor& visitor, bool& usable) {
    text_on<detail::SqliteEngine>(conn, sql, visitor, usable);
}

void refuse_nul_sql(std::string_view sql) { detail::refuse_nul(sql); }

}  // namespace tavrino
