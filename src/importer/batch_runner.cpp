// The batched run of one prepared INSERT per kind, each inside one transaction on one pooled
// connection. PostgreSQL sends the batch in pipeline mode (parameters untyped, so the server
// reads each text as its column's type), MariaDB binds the batch as arrays and runs it in one
// execution, SQLite steps one prepared statement.
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include <memory>

#include "core/connection_manager/pool.hpp"
#include "importer/batch_insert.hpp"

namespace tavrino {

namespace {

// ---- PostgreSQL ----

std::string pg_message(const PGresult* r, PGconn* c) {
    // The result's primary message is preferred; without a result, as when a send fails, the
    // connection's message serves, less its trailing line end. The text is copied, so the caller
    // may clear the result afterwards.
    if (r) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) return primary;
    }
    std::string m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m.empty() ? "The database reported an unknown error" : m;
}

// Executions sent before their results are read: a bound on what the server writes back
// while the client is still sending, so neither side waits on a full socket.
constexpr std::size_t kPipelineChunk = 1024;

// Keeps a connection in pipeline mode and counts the commands whose results are still unread.
// Every successful send has to pass through sent(): with a count too low, sync() would meet a
// command's result where it expects the sync marker. The first server error is stored, not thrown,
// so that the pipeline can still be drained and left in order.
class PgPipeline {
public:
    explicit PgPipeline(PGconn* c) : c_(c) {
        if (!PQenterPipelineMode(c_)) throw Error(pg_message(nullptr, c_));
    }
    ~PgPipeline() {
        // Acts only when an exception cut the work short, as sync() has already left the mode
        // otherwise. The result can be ignored because pg_batch then discards the connection.
        if (PQpipelineStatus(c_) != PQ_PIPELINE_OFF) PQexitPipelineMode(c_);
    }
    PgPipeline(const PgPipeline&) = delete;
    PgPipeline& operator=(const PgPipeline&) = delete;

    void sent(int ok) {
        if (!ok) throw Error(pg_message(nullptr, c_));
        ++pending_;
    }
    // Reads the results of every command sent so far; keeps the first failure.
    void read_pending() {
        if (PQflush(c_) != 0) throw Error(pg_message(nullptr, c_));
        for (; pending_ > 0; --pending_) {
            PGresult* r = PQgetResult(c_);
            if (!r) throw Error(pg_message(nullptr, c_));
            ExecStatusType st = PQresultStatus(r);
            // After a failure the server skips the commands up to the next sync, and libpq marks
            // those as aborted, not as fatal errors. The message kept is therefore the cause.
            if (st == PGRES_FATAL_ERROR && error_.empty()) error_ = pg_message(r, c_);
            PQclear(r);
            // Each command's results end with a null result.
            while (PGresult* more = PQgetResult(c_)) PQclear(more);
        }
    }
    void sync() {
        if (!PQpipelineSync(c_)) throw Error(pg_message(nullptr, c_));
        read_pending();
        // The sync marker arrives as a result of its own after those of all the commands. Pipeline
        // mode can be left only once it has been read.
        PGresult* r = PQgetResult(c_);
        bool synced = r && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (!synced) throw Error(pg_message(nullptr, c_));
        if (!PQexitPipelineMode(c_)) throw Error(pg_message(nullptr, c_));
    }
    const std::string& error() const noexcept { return error_; }

private:
    PGconn* c_;
    std::size_t pending_ = 0;
    std::string error_;
};

// Sends BEGIN, one prepare, an execution per row and COMMIT as a pipeline. A server error leaves a
// connection that can be rolled back and reused; a failure thrown inside the block leaves unread
// results behind, so the connection is discarded.
void pg_batch(PgPool& pool, const std::string& sql, const BatchValues& v) {
    // libpq takes texts as C strings: a NUL would cut a value short.
    for (std::size_t r = 0; r < v.rows(); ++r) {
        for (std::size_t p = 0; p < v.params(); ++p) {
            if (v.value(r, p).find('\0') != std::string_view::npos) throw Error("A value contains a NUL character");
        }
    }
    auto lease = pool.acquire();
    PGconn* c = lease->native();
    std::string failure;
    try {
        PgPipeline pipe(c);
        pipe.sent(PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0));
        // The empty name makes this the unnamed statement, which the next unnamed prepare
        // replaces, so nothing has to be deallocated.
        pipe.sent(PQsendPrepare(c, "", sql.c_str(), static_cast<int>(v.params()), nullptr));
        std::vector<const char*> values(v.params());
        // Errors show up only when results are read: a failure in row 10 ends the loop after row
        // 1024, at the first chunk's end.
        for (std::size_t r = 0; r < v.rows() && pipe.error().empty(); ++r) {
            for (std::size_t p = 0; p < v.params(); ++p) values[p] = v.c_str(r, p);
            pipe.sent(PQsendQueryPrepared(c, "", static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0));
            if ((r + 1) % kPipelineChunk == 0) {
                // Asks the server to send the results it has buffered without a sync point;
                // otherwise read_pending could wait for them forever. The first chunk reads 1026
                // results: BEGIN, the prepare and 1024 rows.
                if (!PQsendFlushRequest(c)) throw Error(pg_message(nullptr, c));
                pipe.read_pending();
            }
        }
        // A failure since the last chunk is not known yet, so COMMIT may follow a failed row. The
        // server then skips it with the rest, and nothing is committed.
        if (pipe.error().empty()) pipe.sent(PQsendQueryParams(c, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0));
        pipe.sync();
        failure = pipe.error();
    } catch (...) {
        lease.discard();
        throw;
    }
    if (failure.empty()) return;
    PGresult* r = PQexec(c, "ROLLBACK");
    // A null result from PQexec counts as a fatal error here, so a lost connection is discarded
    // too.
    if (PQresultStatus(r) != PGRES_COMMAND_OK) lease.discard();
    PQclear(r);
    throw Error(failure);
}

// ---- MariaDB ----

std::string my_message(MYSQL* m) {
    const char* e = mysql_error(m);
    return e && *e ? e : "The database reported an unknown error";
}

void my_exec(MYSQL* m, std::string_view sql) {
    if (mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) != 0) throw Error(my_message(m));
    // A result left unread would make the connection refuse its next command. Statements without
    // rows give null.
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

struct StmtCloser {
    void operator()(MYSQL_STMT* s) const noexcept { mysql_stmt_close(s); }
};
using StmtPtr = std::unique_ptr<MYSQL_STMT, StmtCloser>;

[[noreturn]] void stmt_fail(MYSQL_STMT* s) {
    const char* e = mysql_stmt_error(s);
    throw Error(e && *e ? e : "The database reported an unknown error");
}

// Rows per array execution: within the server's packet limit for ordinary values.
constexpr std::size_t kArrayRows = 10000;
// 8 MiB, or 8388608 bytes, counted over the values of one array execution.
constexpr std::size_t kArrayBytes = 8u << 20;

// MariaDB servers run a statement over arrays of parameters in one execution; others would
// need one execution per row.
bool array_binding_supported(MYSQL* m) {
    unsigned long caps = 0, ext = 0;
    // A failed query of the capabilities counts as no support, which is slower but still inserts
    // every row.
    if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) ||
        mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &ext)) {
        return false;
    }
    // The extended capabilities are the upper 32 bits of the flags, so the constant is shifted
    // down to match. A MariaDB server leaves CLIENT_MYSQL unset.
    return !(caps & CLIENT_MYSQL) && (ext & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

void my_rows(MYSQL* m, MYSQL_STMT* s, const BatchValues& v) {
    const std::size_t np = v.params();
    std::vector<MYSQL_BIND> binds(np);
    std::vector<std::vector<char*>> ptrs(np);
    std::vector<std::vector<unsigned long>> lens(np);
    const bool bulk = array_binding_supported(m);
    std::size_t r = 0;
    while (r < v.rows()) {
        // The next run of rows: one array execution, or one row where the server has none.
        std::size_t end = r + 1, bytes = 0;
        if (bulk) {
            end = r;
            // Limits are tested before a row is added, so the row that crosses the byte limit
            // still goes in and a run is never empty. 25000 short rows make runs of 10000, 10000
            // and 5000.
            while (end < v.rows() && end - r < kArrayRows && (bytes < kArrayBytes || end == r)) {
                for (std::size_t p = 0; p < np; ++p) bytes += v.value(end, p).size() + 4;
                ++end;
            }
        }
        const std::size_t n = end - r;
        for (std::size_t p = 0; p < np; ++p) {
            ptrs[p].resize(n);
            lens[p].resize(n);
            for (std::size_t i = 0; i < n; ++i) {
                std::string_view val = v.value(r + i, p);
                // MYSQL_BIND also serves for results, hence its non-const buffer; a parameter is
                // only read. No value is copied, so the batch has to stay unchanged until the
                // execution ends.
                ptrs[p][i] = const_cast<char*>(val.data());
                lens[p][i] = static_cast<unsigned long>(val.size());
            }
            binds[p] = MYSQL_BIND{};
            binds[p].buffer_type = MYSQL_TYPE_STRING;
            // Array binding goes by column: the buffer is an array of text pointers with a
            // parallel array of lengths. A single row binds the text itself.
            if (bulk) {
                binds[p].buffer = ptrs[p].data();
                binds[p].length = lens[p].data();
            } else {
                binds[p].buffer = ptrs[p][0];
                binds[p].buffer_length = lens[p][0];
                binds[p].length = &lens[p][0];
            }
        }
        if (bulk) {
            // Set again for each run, since the last can be shorter; a stale size would have the
            // client read past the arrays.
            unsigned int size = static_cast<unsigned int>(n);
            if (mysql_stmt_attr_set(s, STMT_ATTR_ARRAY_SIZE, &size)) stmt_fail(s);
        }
        if (np && mysql_stmt_bind_param(s, binds.data())) stmt_fail(s);
        if (mysql_stmt_execute(s) != 0) stmt_fail(s);
        r = end;
    }
}

void my_batch(MySqlPool& pool, const std::string& sql, const BatchValues& v) {
    auto lease = pool.acquire();
    MYSQL* m = lease->native();
    // Outside the try block, because there is nothing to roll back if the transaction never began.
    my_exec(m, "START TRANSACTION");
    try {
        StmtPtr s(mysql_stmt_init(m));
        if (!s) throw Error(my_message(m));
        if (mysql_stmt_prepare(s.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) stmt_fail(s.get());
        my_rows(m, s.get(), v);
        // Closes the statement before COMMIT. On an exception, unwinding has closed it before the
        // handler sends ROLLBACK.
        s.reset();
        my_exec(m, "COMMIT");
    } catch (...) {
        // A failing ROLLBACK must not hide the first error, so it is swallowed and the connection,
        // its transaction state unknown, is discarded. The throw below passes on the original
        // exception.
        try {
            my_exec(m, "ROLLBACK");
        } catch (...) {
            lease.discard();
        }
        throw;
    }
}

// ---- SQLite ----

std::string lite_message(sqlite3* db) {
    const char* e = sqlite3_errmsg(db);
    return e && *e ? e : "The database reported an unknown error";
}

void lite_exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw Error(lite_message(db));
}

struct Finalizer {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

void lite_batch(SqlitePool& pool, const std::string& sql, const BatchValues& v) {
    auto lease = pool.acquire();
    sqlite3* db = lease->native();
    lite_exec(db, "BEGIN");
    try {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                               nullptr) != SQLITE_OK) {
            throw Error(lite_message(db));
        }
        std::unique_ptr<sqlite3_stmt, Finalizer> s(raw);
        for (std::size_t r = 0; r < v.rows(); ++r) {
            for (std::size_t p = 0; p < v.params(); ++p) {
                std::string_view val = v.value(r, p);
                // Parameters count from 1, so p = 0 binds to 1. SQLITE_STATIC makes SQLite keep
                // the pointer without a copy, so the value must stay in place while the statement
                // can read it.
                sqlite3_bind_text(raw, static_cast<int>(p + 1), val.data(), static_cast<int>(val.size()),
                                  SQLITE_STATIC);
            }
            // An INSERT yields no rows, so anything but SQLITE_DONE is a failure.
            if (sqlite3_step(raw) != SQLITE_DONE) throw Error(lite_message(db));
            // A stepped statement refuses new bindings until it is reset.
            sqlite3_reset(raw);
        }
        s.reset();
        lite_exec(db, "COMMIT");
    } catch (...) {
        // Some errors make SQLite roll back by itself, which turns autocommit on again. A second
        // ROLLBACK would then fail and cost a usable connection.
        if (!sqlite3_get_autocommit(db)) {
            if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) lease.discard();
        }
        throw;
    }
}

}  // namespace

// The kind decides which pool is dereferenced, so that one must be set. The SQL must already carry
// the placeholders of the same kind, $1 for PostgreSQL and ? for the others.
void run_batch_in_transaction(const PoolHandle& pool, const std::string& sql, const BatchValues& values) {
    switch (pool.kind) {
        case DatabaseType::Postgres: return pg_batch(*pool.postgres, sql, values);
        case DatabaseType::MySql: return my_batch(*pool.mysql, sql, values);
        case DatabaseType::Sqlite: return lite_batch(*pool.sqlite, sql, values);
    }
}

}  // namespace tavrino
