#include "importer/sql_importer.hpp"

#include "core/connection_manager/pool.hpp"
#include "core/query_engine/runner_detail.hpp"
#include "importer/dump_splitter.hpp"
#include "importer/import_task.hpp"

namespace tavrino {

namespace {

class Discard final : public ResultVisitor {
public:
    bool on_row(Row&&) override { return true; }
};

struct PgResultFree {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultFree>;

std::string pg_message(const PGresult* r, PGconn* c) {
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primary && *primary) return primary;
    std::string m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m.empty() ? "The database reported an unknown error" : m;
}

// COPY ... FROM stdin with the dump's data lines through the copy protocol. The data is read
// to its end whatever happens, so the next statement starts after it.
void pg_copy(PGconn* c, const std::string& sql, DumpSplitter& split) {
    detail::refuse_nul(sql);
    PgResultPtr r(PQexec(c, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) {
        std::string m = pg_message(r.get(), c);
        r.reset();
        while (PGresult* more = PQgetResult(c)) PQclear(more);
        throw Error(m);
    }
    std::string line, failure;
    while (split.next_copy_line(line)) {
        if (failure.empty() && PQputCopyData(c, line.data(), static_cast<int>(line.size())) != 1) {
            failure = pg_message(nullptr, c);
        }
    }
    if (PQputCopyEnd(c, failure.empty() ? nullptr : failure.c_str()) != 1 && failure.empty()) {
        failure = pg_message(nullptr, c);
    }
    std::string server_error;
    while (PGresult* res = PQgetResult(c)) {
        PgResultPtr done(res);
        if (PQresultStatus(res) != PGRES_COMMAND_OK && server_error.empty()) server_error = pg_message(res, c);
    }
    if (!server_error.empty()) throw Error(server_error);
    if (!failure.empty()) throw Error(failure);
}

// One connection of the target's kind, opened for the dump alone.
class DumpConnection {
public:
    explicit DumpConnection(const PoolHandle& target) : kind_(target.kind) {
        switch (kind_) {
            case DatabaseType::Postgres: pg_ = target.postgres->open_unpooled(); break;
            case DatabaseType::MySql: my_ = target.mysql->open_unpooled(); break;
            case DatabaseType::Sqlite: lite_ = target.sqlite->open_unpooled(); break;
        }
    }

    void run(const DumpStatement& st, DumpSplitter& split) {
        if (st.copy_from_stdin && pg_) return pg_copy(pg_->native(), st.text, split);
        Discard discard;
        std::unique_ptr<detail::Cursor> cur;
        switch (kind_) {
            case DatabaseType::Postgres: cur = detail::pg_text_cursor(pg_->native(), st.text, false); break;
            case DatabaseType::MySql: cur = detail::mysql_text_cursor(my_->native(), st.text, false); break;
            case DatabaseType::Sqlite: cur = detail::sqlite_text_cursor(lite_->native(), st.text); break;
        }
        try {
            detail::drive(*cur, discard);
        } catch (...) {
            usable_ = cur->reusable();
            throw;
        }
        usable_ = cur->reusable();
    }

    // False once the connection cannot run another statement.
    bool usable() const {
        if (!usable_) return false;
        if (pg_) return PQstatus(pg_->native()) == CONNECTION_OK;
        return true;
    }

private:
    DatabaseType kind_;
    std::unique_ptr<PgConnection> pg_;
    std::unique_ptr<MySqlConnection> my_;
    std::unique_ptr<SqliteConnection> lite_;
    bool usable_ = true;
};

}  // namespace

void do_import_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const SqlImportOptions& o) {
    PoolHandle target = cm.find_pool(connection_id);
    DumpSplitter split(open_file_source(o.file_path), target.kind);
    DumpConnection conn(target);

    std::uint64_t run = 0, succeeded = 0, failed = 0, first_failed = 0;
    std::string first_message;
    DumpStatement st;
    while (split.next(st)) {
        ++run;
        try {
            conn.run(st, split);
        } catch (const Error& e) {
            if (o.stop_on_error || !conn.usable()) throw;
            if (failed++ == 0) {
                first_failed = run;
                first_message = e.what();
            }
            continue;
        }
        // A statement the end of the file ended gets no event of its own: "complete" follows.
        if (++succeeded % kStatementsPerProgress == 0 && !st.at_end_of_file) {
            send_processing(events, import_id, succeeded);
        }
    }
    if (failed > 0) {
        throw ImportFailure(std::to_string(failed) + " of " + std::to_string(run) +
                                " statements failed; first at statement " + std::to_string(first_failed) + ": " +
                                first_message,
                            succeeded);
    }
    send_complete(events, import_id, succeeded);
}

}  // namespace tavrino
