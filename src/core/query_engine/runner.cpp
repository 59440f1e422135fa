// The shared SQL runner: takes a pooled connection, runs the text through the kind's cursor and
// makes sure the connection goes back clean (every result read, every statement finalized) or
// is closed.
#include "core/query_engine/runner.hpp"

#include <mutex>

#include "core/connection_manager/pool.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino {
namespace detail {

struct CancelGuard::State {
    std::mutex mu;
    bool armed = true;
    bool fired = false;
    std::function<void()> action;
};

CancelGuard::CancelGuard(const runtime::CancellationToken* token, std::function<void()> action)
    : state_(std::make_shared<State>()) {
    state_->action = std::move(action);
    if (token) {
        token_ = *token;  // a handle to the same token
        id_ = token_->on_cancel([st = state_] {
            std::lock_guard lk(st->mu);
            if (!st->armed || st->fired) return;
            st->fired = true;
            st->action();
        });
    }
}

CancelGuard::~CancelGuard() { disarm(); }

void CancelGuard::disarm() {
    {
        std::lock_guard lk(state_->mu);
        state_->armed = false;
    }
    if (token_ && id_) {
        token_->remove_callback(id_);
        id_ = 0;
    }
}

bool CancelGuard::fired() const {
    std::lock_guard lk(state_->mu);
    return state_->fired;
}

void CancelGuard::fire() {
    std::lock_guard lk(state_->mu);
    if (!state_->armed || state_->fired) return;
    state_->fired = true;
    state_->action();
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
// also hit the connection's next statement).
template <class PoolT, class Body>
auto with_lease(PoolT& pool, Body&& body) {
    auto lease = pool.acquire();
    bool keep = true;
    try {
        if constexpr (std::is_void_v<decltype(body(*lease, keep))>) {
            body(*lease, keep);
            if (!keep) lease.discard();
        } else {
            auto r = body(*lease, keep);
            if (!keep) lease.discard();
            return r;
        }
    } catch (...) {
        if (!keep) lease.discard();
        throw;
    }
}

std::function<void()> mysql_kill_action(const std::shared_ptr<MySqlPool>& pool, MYSQL* conn) {
    unsigned long thread_id = mysql_thread_id(conn);
    return [pool, thread_id] {
        try {
            auto side = pool->open_unpooled();
            std::string kill = "KILL QUERY " + std::to_string(thread_id);
            mysql_real_query(side->native(), kill.data(), static_cast<unsigned long>(kill.size()));
        } catch (...) {
            // The statement then runs to its end; the connection is dropped all the same.
        }
    };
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

// While a cancellable SQLite run goes on, the engine asks every 1000 instructions whether to stop.
class ProgressStop {
public:
    ProgressStop(sqlite3* db, const runtime::CancellationToken* token) : db_(token ? db : nullptr) {
        if (db_) sqlite3_progress_handler(db_, 1000, &stop_if_cancelled, const_cast<runtime::CancellationToken*>(token));
    }
    ~ProgressStop() {
        if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
    ProgressStop(const ProgressStop&) = delete;
    ProgressStop& operator=(const ProgressStop&) = delete;

private:
    static int stop_if_cancelled(void* token) {
        return static_cast<const runtime::CancellationToken*>(token)->is_cancelled() ? 1 : 0;
    }
    sqlite3* db_;
};

// A run cancelled while it waited for a connection is not started at all.
bool cancelled_already(const runtime::CancellationToken* cancel) { return cancel && cancel->is_cancelled(); }

}  // namespace

void run_text(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor,
              const runtime::CancellationToken* cancel, bool streaming) {
    switch (pool.kind) {
        case DatabaseType::Postgres:
            with_lease(*pool.postgres, [&](PgConnection& c, bool& keep) {
                if (cancelled_already(cancel)) return;
                auto stop = pg_cancel_action(c.native());
                CancelGuard guard(cancel, stop);
                auto cur = pg_text_cursor(c.native(), sql, streaming);
                // A cancel that came before the text reached the server met an idle connection.
                if (cancelled_already(cancel)) stop();
                try {
                    drive_guarded(*cur, guard, visitor);
                } catch (...) {
                    keep = cur->reusable();
                    throw;
                }
                keep = cur->reusable();
            });
            return;
        case DatabaseType::MySql:
            with_lease(*pool.mysql, [&](MySqlConnection& c, bool& keep) {
                // A KILL QUERY that reached the server can also stop the connection's next
                // statement: a connection that was sent one is never given back.
                if (cancelled_already(cancel)) return;
                auto kill = mysql_kill_action(pool.mysql, c.native());
                CancelGuard guard(cancel, kill);
                std::unique_ptr<Cursor> cur;
                try {
                    // A cancel that came before the text reached the server met an idle
                    // connection: it is sent again once the statement runs.
                    cur = mysql_text_cursor(c.native(), sql, streaming, [&] {
                        if (cancelled_already(cancel)) kill();
                    });
                    drive_guarded(*cur, guard, visitor);
                } catch (...) {
                    guard.disarm();
                    keep = cur && cur->reusable() && !guard.fired();
                    throw;
                }
                keep = cur->reusable() && !guard.fired();
            });
            return;
        case DatabaseType::Sqlite:
            with_lease(*pool.sqlite, [&](SqliteConnection& c, bool& keep) {
                if (cancelled_already(cancel)) return;
                CancelGuard guard(cancel, sqlite_cancel_action(c.native()));
                // sqlite3_interrupt reaches only a statement that is running: the progress
                // handler also stops one that began after the cancel.
                ProgressStop progress(c.native(), cancel);
                auto cur = sqlite_text_cursor(c.native(), sql);
                try {
                    drive_guarded(*cur, guard, visitor);
                } catch (...) {
                    keep = cur->reusable();
                    throw;
                }
                keep = cur->reusable();
            });
            return;
    }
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

template <class Conn>
QueryResult collect(Conn& c, bool& keep, std::unique_ptr<Cursor> (*make)(decltype(c.native()), std::string_view,
                                                                          const Params&),
                    std::string_view sql, const Params& params) {
    QueryResult r;
    Collector col(r);
    std::unique_ptr<Cursor> cur;
    try {
        cur = make(c.native(), sql, params);
        drive(*cur, col);
    } catch (...) {
        keep = !cur || cur->reusable();
        throw;
    }
    keep = cur->reusable();
    return r;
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

QueryResult run_statement(const PoolHandle& pool, std::string_view sql,
                          const std::vector<std::optional<std::string>>& params) {
    using namespace detail;
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return with_lease(*pool.postgres, [&](PgConnection& c, bool& keep) {
                return collect(c, keep, &pg_param_cursor, sql, params);
            });
        case DatabaseType::MySql:
            return with_lease(*pool.mysql, [&](MySqlConnection& c, bool& keep) {
                return collect(c, keep, &mysql_param_cursor, sql, params);
            });
        case DatabaseType::Sqlite:
            return with_lease(*pool.sqlite, [&](SqliteConnection& c, bool& keep) {
                return collect(c, keep, &sqlite_param_cursor, sql, params);
            });
    }
    throw Error("Connection not found");
}

std::vector<std::string> prepared_column_names(const PoolHandle& pool, std::string_view sql) {
    using namespace detail;
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return with_lease(*pool.postgres,
                              [&](PgConnection& c, bool&) { return pg_prepared_columns(c.native(), sql); });
        case DatabaseType::MySql:
            return with_lease(*pool.mysql,
                              [&](MySqlConnection& c, bool&) { return mysql_prepared_columns(c.native(), sql); });
        case DatabaseType::Sqlite:
            return with_lease(*pool.sqlite,
                              [&](SqliteConnection& c, bool&) { return sqlite_prepared_columns(c.native(), sql); });
    }
    throw Error("Connection not found");
}

std::uint64_t run_in_transaction(const PoolHandle& pool, const std::vector<std::string>& statements) {
    using namespace detail;
    auto body = [&](auto& c, bool& keep, auto make, auto plain) -> std::uint64_t {
        plain(c.native(), "BEGIN");
        std::uint64_t total = 0;
        try {
            for (const auto& s : statements) {
                QueryResult r = collect(c, keep, make, s, Params{});
                total += r.affected_rows;
                if (!keep) throw Error("The connection was lost during the transaction");
            }
            plain(c.native(), "COMMIT");
        } catch (const Error& e) {
            try {
                plain(c.native(), "ROLLBACK");
            } catch (...) {
                keep = false;
            }
            throw;
        }
        return total;
    };
    auto pg_plain = [](PGconn* conn, std::string_view sql) {
        QueryResult r;
        Collector col(r);
        auto cur = pg_text_cursor(conn, sql, false);
        drive(*cur, col);
    };
    auto my_plain = [](MYSQL* conn, std::string_view sql) {
        QueryResult r;
        Collector col(r);
        auto cur = mysql_text_cursor(conn, sql, false);
        drive(*cur, col);
    };
    auto lite_plain = [](sqlite3* db, std::string_view sql) {
        QueryResult r;
        Collector col(r);
        auto cur = sqlite_text_cursor(db, sql);
        drive(*cur, col);
    };
    switch (pool.kind) {
        case DatabaseType::Postgres:
            return with_lease(*pool.postgres,
                              [&](PgConnection& c, bool& keep) { return body(c, keep, &pg_param_cursor, pg_plain); });
        case DatabaseType::MySql:
            return with_lease(*pool.mysql, [&](MySqlConnection& c, bool& keep) {
                return body(c, keep, &mysql_param_cursor, my_plain);
            });
        case DatabaseType::Sqlite:
            return with_lease(*pool.sqlite, [&](SqliteConnection& c, bool& keep) {
                return body(c, keep, &sqlite_param_cursor, lite_plain);
            });
    }
    throw Error("Connection not found");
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

}  // namespace tavrino
