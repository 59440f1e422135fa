// Inside the runner: one cursor interface over the three client libraries. A cursor reads the
// items of one run (rows and statement completions) in the order the database delivers them,
// converting each row with the column's cell rule. The row loop, batching and events are shared;
// the adapters only fetch and convert.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/query_engine/cell_convert.hpp"
#include "core/query_engine/runner.hpp"

namespace tavrino::detail {

enum class Step { Row, StatementDone, End };

// The column half of a cursor's raw row (names and type information of the current row set);
// each adapter supplies the cells.
class RawRowColumns : public RawRow {
public:
    std::size_t size() const override { return raw_columns.size(); }
    const RawColumn& column(std::size_t i) const override { return raw_columns[i]; }
    std::vector<RawColumn> raw_columns;
};

using Params = ParamRow;

class Cursor {
public:
    virtual ~Cursor() = default;
    // The next item. Throws Error with the database client's message; the connection has then
    // been read to the end of the run as far as the client allows.
    virtual Step next() = 0;
    // The current row set's columns; `take_columns_changed` is true once after a row set began.
    const std::vector<ResultColumn>& columns() const { return columns_; }
    bool take_columns_changed() {
        bool c = columns_changed_;
        columns_changed_ = false;
        return c;
    }
    // Converts the current row into `out` (resized to the column count, storage reused).
    virtual void read_row(Row& out) = 0;
    // The current row before conversion; valid until next().
    virtual const RawRow& raw_row() = 0;
    // Rows changed by the statement that just completed.
    std::uint64_t affected() const { return affected_; }
    // Stops a run before its end (after the server was asked to stop the statement).
    virtual void abandon() = 0;
    // True once the run has been read to its end (or its failure).
    virtual bool finished() const = 0;
    // False when the connection must not go back to the pool.
    bool reusable() const { return reusable_; }

protected:
    std::vector<ResultColumn> columns_;
    bool columns_changed_ = false;
    std::uint64_t affected_ = 0;
    bool reusable_ = true;
};

// What differs by kind, behind one shape: the runner's operations are written once over these.
// Each engine names its pool type, how a cancel reaches the server, and its cursors.
struct NoRunScope {
    template <class Native>
    NoRunScope(Native, const runtime::CancellationToken*) {}
};

// What an engine is per kind: the client's connection handle, whether a connection a cancel
// reached may be given back, whether one whose text could not be started may, and what guards a
// cancellable run. The operations below are declared once and defined in each kind's file.
template <class Pool>
struct EngineKind;
// A cancel request only reaches the statement it was sent for.
template <>
struct EngineKind<PgPool> {
    using Native = PGconn*;
    static constexpr bool drop_after_cancel = false, keep_after_failed_start = true;
    using RunScope = NoRunScope;
};
// A KILL QUERY that reached the server can also stop the connection's next statement: a
// connection that was sent one is never given back.
template <>
struct EngineKind<MySqlPool> {
    using Native = MYSQL*;
    static constexpr bool drop_after_cancel = true, keep_after_failed_start = false;
    using RunScope = NoRunScope;
};

// While a cancellable SQLite run goes on, the engine asks every 1000 instructions whether to
// stop: sqlite3_interrupt reaches only a statement that is running, this also stops one that
// began after the cancel.
class SqliteProgressStop {
public:
    SqliteProgressStop(sqlite3* db, const runtime::CancellationToken* token);
    ~SqliteProgressStop();
    SqliteProgressStop(const SqliteProgressStop&) = delete;
    SqliteProgressStop& operator=(const SqliteProgressStop&) = delete;

private:
    sqlite3* db_;
};

template <>
struct EngineKind<SqlitePool> {
    using Native = sqlite3*;
    static constexpr bool drop_after_cancel = false, keep_after_failed_start = true;
    using RunScope = SqliteProgressStop;
};

template <class Pool>
struct Engine : EngineKind<Pool> {
    using PoolType = Pool;
    using Native = typename EngineKind<Pool>::Native;
    // Asks the server to stop what the connection runs.
    static std::function<void()> cancel_action(const std::shared_ptr<Pool>& pool, Native conn);
    // Plain SQL text, several statements allowed. `streaming`: rows come one at a time from the
    // server (single-row mode, mysql_use_result). `after_send` runs once the text has gone to the
    // server, before its first result is read.
    static std::unique_ptr<Cursor> text_cursor(Native conn, std::string_view sql, bool streaming,
                                               const std::function<void()>& after_send);
    // One statement with bound text parameters.
    static std::unique_ptr<Cursor> param_cursor(Native conn, std::string_view sql, const Params& params);
    // Exactly one statement without parameters, rows streamed; a second statement in the text
    // is refused before anything runs.
    static std::unique_ptr<Cursor> statement_cursor(Native conn, std::string_view sql,
                                                    const std::function<void()>& after_send);
    // Column names of a prepared, not executed, statement.
    static std::vector<std::string> prepared_columns(Native conn, std::string_view sql);
    // Runs one statement once per row inside the caller's transaction; the rows changed. Every
    // answer is read before it throws.
    static std::uint64_t execute_batch(Native conn, std::string_view sql, const std::vector<Params>& rows);
};

// Each kind's file defines these.
#define TAVRINO_ENGINE_OPERATIONS(P)                                                                            \
    template <>                                                                                                 \
    std::function<void()> Engine<P>::cancel_action(const std::shared_ptr<P>& pool, Native conn);                \
    template <>                                                                                                 \
    std::unique_ptr<Cursor> Engine<P>::text_cursor(Native conn, std::string_view sql, bool streaming,           \
                                                   const std::function<void()>& after_send);                    \
    template <>                                                                                                 \
    std::unique_ptr<Cursor> Engine<P>::param_cursor(Native conn, std::string_view sql, const Params& params);   \
    template <>                                                                                                 \
    std::unique_ptr<Cursor> Engine<P>::statement_cursor(Native conn, std::string_view sql,                      \
                                                        const std::function<void()>& after_send);               \
    template <>                                                                                                 \
    std::vector<std::string> Engine<P>::prepared_columns(Native conn, std::string_view sql);                    \
    template <>                                                                                                 \
    std::uint64_t Engine<P>::execute_batch(Native conn, std::string_view sql, const std::vector<Params>& rows);
TAVRINO_ENGINE_OPERATIONS(PgPool)
TAVRINO_ENGINE_OPERATIONS(MySqlPool)
TAVRINO_ENGINE_OPERATIONS(SqlitePool)
#undef TAVRINO_ENGINE_OPERATIONS

using PgEngine = Engine<PgPool>;
using MySqlEngine = Engine<MySqlPool>;
using SqliteEngine = Engine<SqlitePool>;

// The one dispatch on the kind: calls `f(engine, pool)` with the engine of the handle's kind and
// its pool.
template <class F>
decltype(auto) visit_engine(const PoolHandle& pool, F&& f) {
    switch (pool.kind) {
        case DatabaseType::Postgres: return f(PgEngine{}, pool.postgres);
        case DatabaseType::MySql: return f(MySqlEngine{}, pool.mysql);
        case DatabaseType::Sqlite: return f(SqliteEngine{}, pool.sqlite);
    }
    throw Error("Connection not found");
}

// libpq takes texts as C strings and SQLite stops reading an SQL text at a NUL character: a text
// holding one would run cut short (or not at all), so it is refused with a clear error.
void refuse_nul(std::string_view sql);
void refuse_nul_params(const Params& params);

// COPY ... FROM STDIN on a connection, in a transaction of its own (run_copy_in); `keep` turns
// false when the connection must not go back to the pool.
std::uint64_t pg_copy_in(PGconn* conn, std::string_view copy_sql, std::string_view table_name,
                         const std::function<void(CopyInWriter&)>& feed, bool& keep);

// The MySQL name of a result field's type, as the cell rules match it.
std::string mysql_type_name(const MYSQL_FIELD& f);

// Runs `action` when the token is cancelled or the app ends, but only while armed: disarm() (or the destructor)
// waits for an action in progress, so no cancel ever reaches a connection that has gone back to
// the pool and runs someone else's statement. Once fired, the action is sent again at growing
// intervals until disarmed: a server drops a cancel that reaches a session which has not yet read
// its statement (PostgreSQL ignores one that comes while the backend waits for input), so the
// first request alone could leave the statement running to its end.
class CancelGuard {
public:
    CancelGuard(const runtime::CancellationToken* token, std::function<void()> action);
    ~CancelGuard();
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;
    void disarm();
    // Whether the action ran (the server was asked to stop).
    bool fired() const;
    // Runs the action now (a run stopped early by its reader), unless it already ran.
    void fire();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::optional<runtime::CancellationToken> token_;
    runtime::CancellationToken::CallbackId id_ = 0;
    // The app's end fires the action too; until disarmed the run counts as work on a server.
    runtime::CancellationToken ending_ = runtime::app_ending();
    runtime::CancellationToken::CallbackId ending_id_ = 0;
    std::optional<runtime::ServerWork> work_;
};

// Throws when the app is ending: no statement starts on a server after that.
void refuse_after_app_end();

// run_sql_text with the fetch mode chosen: `streaming` false reads whole result sets at once
// (faster per row when the caller keeps every row anyway); `single` runs exactly one statement,
// streamed (the engine's statement cursor).
void run_text(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor,
              const runtime::CancellationToken* cancel, bool streaming, bool single = false);

// Keeps every row of a text run; the column names are those of the first row received.
class RowsCollector final : public ResultVisitor {
public:
    QueryResult result;
    void on_columns(const std::vector<ResultColumn>& cols) override;
    bool on_row(Row&& row) override;
    bool on_statement_done(std::uint64_t n) override;

private:
    const std::vector<ResultColumn>* current_ = nullptr;
    bool have_names_ = false;
};

// The shared row loop: feeds every item of the cursor to the visitor. Returns false when the
// visitor stopped the run.
bool drive(Cursor& cursor, ResultVisitor& visitor);

}  // namespace tavrino::detail
