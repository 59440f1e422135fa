// Running SQL on a pooled connection of any kind: one row loop over three thin adapters
// (libpq, MariaDB Connector/C, sqlite3). Every cell is converted with cell_to_json.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "core/connection_manager/connection_manager.hpp"
#include "core/query_engine/raw_row.hpp"
#include "core/records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

struct ResultColumn {
    std::string name;
    std::string type_name;  // lower-cased, as cell_to_json matches it
};

// Receives the items of a run in the order the database delivers them.
class ResultVisitor {
public:
    virtual ~ResultVisitor() = default;
    // A row set begins; called before its first row (and for a row set without rows).
    virtual void on_columns(const std::vector<ResultColumn>& columns) { (void)columns; }
    // One row, converted. Return false to stop the run.
    virtual bool on_row(Row&& row) = 0;
    // A visitor that reads rows as the client library delivered them (typed forms of its own)
    // says so here; it then gets on_raw_row in place of on_row and no cell is converted.
    virtual bool wants_raw() const { return false; }
    virtual bool on_raw_row(const RawRow& row) {
        (void)row;
        return true;
    }
    // A statement completed with the number of rows it changed. Return false to stop the run
    // there: the statements after it are not started.
    virtual bool on_statement_done(std::uint64_t affected_rows) {
        (void)affected_rows;
        return true;
    }
};

// The failure of a run that left a transaction open: its connection is closed instead of being
// given back, which rolls the work back.
extern const char* const kLeftTransactionOpenMessage;

// One row of bound text parameters; nullopt binds NULL.
using ParamRow = std::vector<std::optional<std::string>>;

// A batch that failed at one of its rows: the message reads "Row N: ..." (N from 1), `row` is
// that row's index from 0 and `detail` the database's message alone, so a caller can name the
// row its own way.
class BatchRowError : public Error {
public:
    BatchRowError(std::size_t row, std::string detail)
        : Error("Row " + std::to_string(row + 1) + ": " + detail), row(row), detail(std::move(detail)) {}
    std::size_t row;
    std::string detail;
};

// Runs plain SQL text (one or more statements, no parameters) on a connection taken from the
// pool. Throws Error with the database client's message. With a token, a cancel also stops
// the statement on the server; the connection goes back clean or is dropped.
void run_sql_text(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor,
                  const runtime::CancellationToken* cancel = nullptr);

// Runs exactly one statement without parameters, its rows streamed to the visitor as the
// server delivers them (a built statement: a second statement in the text is refused before
// anything runs). A visitor that stops or throws stops the statement on the server; the
// connection goes back clean or is dropped. Throws Error.
void stream_statement(const PoolHandle& pool, std::string_view sql, ResultVisitor& visitor);

// Runs one statement with bound text parameters ($1.. on PostgreSQL, ? elsewhere; nullopt binds
// NULL) and collects its rows and column names. Throws Error.
QueryResult run_statement(const PoolHandle& pool, std::string_view sql,
                          const std::vector<std::optional<std::string>>& params = {});

// Column names of a statement prepared without running it. Throws Error.
std::vector<std::string> prepared_column_names(const PoolHandle& pool, std::string_view sql);

// Runs each statement as a single statement, all on one connection in one transaction: all of
// them take effect or none. Returns the sum of the rows they changed. Throws Error with the
// failing statement's message after rolling back.
std::uint64_t run_in_transaction(const PoolHandle& pool, const std::vector<std::string>& statements);

// Runs one statement ($1.. on PostgreSQL, ? elsewhere) once per parameter row, all rows on one
// connection in one transaction: all of them take effect or none. Returns the sum of the rows
// changed. PostgreSQL sends the rows in pipeline mode and reads their answers after, MariaDB binds
// them as arrays and runs them in one execution, SQLite steps one prepared statement per row.
// Parameters are sent untyped, so the server reads each text as its column's type. Throws Error
// with the failing row's message (and its number from 1 where the server tells it) after rolling
// back.
std::uint64_t run_batch(const PoolHandle& pool, std::string_view sql, const std::vector<ParamRow>& rows);

// Where COPY data goes while a COPY ... FROM STDIN runs: pieces of whole lines, sent on as they
// fill a buffer, so the server reads while the caller produces the rest.
class CopyInWriter {
public:
    virtual ~CopyInWriter() = default;
    virtual void write(std::string_view data) = 0;
};

// PostgreSQL only: runs `copy_sql` (a COPY ... FROM STDIN) in one transaction of its own on one
// leased connection, its data written by `feed`: every row takes effect or none. Returns the
// rows copied. A failure the server places on a line of the data ("COPY <table_name>, line N")
// throws BatchRowError for that line's row (the data holding one row per line); any other throws
// Error. When `feed` throws, the COPY is abandoned, rolled back and its exception goes on.
std::uint64_t run_copy_in(const PoolHandle& pool, std::string_view copy_sql, std::string_view table_name,
                          const std::function<void(CopyInWriter&)>& feed);

// Plain SQL text on a connection the caller holds itself instead of leasing one from a pool (a
// dump's own session), whole result sets read at once. Throws Error; `usable` is then false when
// the connection cannot run another statement.
void run_text_on(PGconn* conn, std::string_view sql, ResultVisitor& visitor, bool& usable);
void run_text_on(MYSQL* conn, std::string_view sql, ResultVisitor& visitor, bool& usable);
void run_text_on(sqlite3* conn, std::string_view sql, ResultVisitor& visitor, bool& usable);

// Throws Error for an SQL text holding a NUL character: libpq takes texts as C strings and SQLite
// stops reading at a NUL, so the text would run cut short.
void refuse_nul_sql(std::string_view sql);

// Reading catalog cells: a value that is not of the stated type throws Error with a message
// naming the column.
std::string cell_text(const Row& row, std::size_t index, std::string_view column);
std::optional<std::string> cell_opt_text(const Row& row, std::size_t index, std::string_view column);
std::int64_t cell_i64(const Row& row, std::size_t index, std::string_view column);
bool cell_bool(const Row& row, std::size_t index, std::string_view column);

}  // namespace tavrino
