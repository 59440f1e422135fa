#include "importer/sql_importer.hpp"

#include <type_traits>

#include "core/client_error.hpp"
#include "core/client_handles.hpp"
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

// COPY ... FROM stdin with the dump's data lines through the copy protocol. The data is read
// to its end whatever happens, so the next statement starts after it.
void pg_copy(PGconn* c, const std::string& sql, DumpSplitter& split) {
    detail::refuse_nul(sql);
    PgResult r(PQexec(c, sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COPY_IN) {
        std::string m = client_error::message(r.get(), c);
        r.reset();
        while (PgResult more{PQgetResult(c)}) {
        }
        throw Error(m);
    }
    std::string line, failure;
    while (split.next_copy_line(line)) {
        if (failure.empty() && PQputCopyData(c, line.data(), static_cast<int>(line.size())) != 1) {
            failure = client_error::message(c);
        }
    }
    if (PQputCopyEnd(c, failure.empty() ? nullptr : failure.c_str()) != 1 && failure.empty()) {
        failure = client_error::message(c);
    }
    std::string server_error;
    while (PgResult done{PQgetResult(c)}) {
        if (PQresultStatus(done.get()) != PGRES_COMMAND_OK && server_error.empty()) {
            server_error = client_error::message(done.get(), c);
        }
    }
    if (!server_error.empty()) throw Error(server_error);
    if (!failure.empty()) throw Error(failure);
}

// Runs one statement of the dump on the dump's own connection; a failure throws, and `usable`
// then tells whether the connection can run the next one.
template <class E>
void run_statement_on(typename E::Native conn, const DumpStatement& st, DumpSplitter& split, bool& usable) {
    if constexpr (std::is_same_v<E, detail::PgEngine>) {
        if (st.copy_from_stdin) {
            pg_copy(conn, st.text, split);
            usable = PQstatus(conn) == CONNECTION_OK;
            return;
        }
    }
    Discard discard;
    std::unique_ptr<detail::Cursor> cur = E::text_cursor(conn, st.text, false, {});
    try {
        detail::drive(*cur, discard);
    } catch (...) {
        usable = cur->reusable();
        if constexpr (std::is_same_v<E, detail::PgEngine>) usable = usable && PQstatus(conn) == CONNECTION_OK;
        throw;
    }
}

}  // namespace

void do_import_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const SqlImportOptions& o) {
    PoolHandle target = cm.find_pool(connection_id);
    DumpSplitter split(open_file_source(o.file_path), target.kind);
    detail::visit_engine(target, [&](auto engine, const auto& pool) {
        using E = decltype(engine);
        // Closed when the dump ends, whatever it set on its session.
        auto conn = pool->open_unpooled();
        std::uint64_t run = 0, succeeded = 0, failed = 0, first_failed = 0;
        std::string first_message;
        DumpStatement st;
        while (split.next(st)) {
            ++run;
            bool usable = true;
            try {
                run_statement_on<E>(conn->native(), st, split, usable);
            } catch (const Error& e) {
                if (o.stop_on_error || !usable) throw;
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
        // A dump that opened a transaction and never ended it: closing its connection rolls
        // that work back, so the import is not complete.
        if (conn->holds_open_transaction()) throw Error("the dump left a transaction open; it was rolled back");
        if (failed > 0) {
            throw ImportFailure(std::to_string(failed) + " of " + std::to_string(run) +
                                    " statements failed; first at statement " + std::to_string(first_failed) + ": " +
                                    first_message,
                                succeeded);
        }
        send_complete(events, import_id, succeeded);
    });
}

}  // namespace tavrino
