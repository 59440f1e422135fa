#include "importer/sql_importer.hpp"

#include <cstring>
#include <type_traits>

#include "core/client_error.hpp"
#include "core/client_handles.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/connection_manager/kinds.hpp"
#include "core/query_engine/runner.hpp"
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
    refuse_nul_sql(sql);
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

// A file that is an SQL dump in another form (an archive, a compressed file) is refused at the
// start by its first bytes, with a text that says what it is.
void refuse_non_sql(std::string_view head) {
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    const char* what = nullptr;
    if (starts("PGDMP")) {
        throw Error("The file is a pg_dump archive in the custom format, not an SQL script: restore it with "
                    "pg_restore, or write a plain SQL dump (pg_dump --format=plain)");
    }
    if (starts("\x1f\x8b")) what = "gzip";
    else if (starts("BZh")) what = "bzip2";
    else if (starts(std::string_view("\xfd" "7zXZ\0", 6))) what = "xz";
    else if (starts("\x28\xb5\x2f\xfd")) what = "zstd";
    else if (starts("PK\x03\x04")) what = "zip";
    if (what) {
        throw Error(std::string("The file is compressed with ") + what +
                    ", not an SQL script: decompress it first and import the plain SQL dump");
    }
}

// The first bytes of a source, read ahead and handed out again before the rest.
class HeadSource final : public ByteSource {
public:
    explicit HeadSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {
        char buf[16];
        std::size_t got = 0, n;
        while (got < sizeof buf && (n = inner_->read(buf + got, sizeof buf - got)) > 0) got += n;
        head_.assign(buf, got);
    }
    std::string_view head() const { return head_; }
    std::size_t read(char* buf, std::size_t cap) override {
        if (pos_ < head_.size()) {
            std::size_t n = std::min(cap, head_.size() - pos_);
            std::memcpy(buf, head_.data() + pos_, n);
            pos_ += n;
            return n;
        }
        return inner_->read(buf, cap);
    }

private:
    std::unique_ptr<ByteSource> inner_;
    std::string head_;
    std::size_t pos_ = 0;
};

// What a SQLite dump may change in its session, read before it runs and put back after, so the
// pooled connection a dump had to run on goes back as it was (sqlite3's .dump begins with
// PRAGMA foreign_keys=OFF).
class SqliteSession {
public:
    explicit SqliteSession(sqlite3* db) : db_(db) {
        for (const char* name : kPragmas) pragmas_.emplace_back(name, read_one(std::string("PRAGMA ") + name));
        databases_ = attached();
    }
    // Rolls back a transaction the dump left open (true when there was one) and restores the
    // settings and the list of attached databases.
    bool restore() {
        const bool open = sqlite3_get_autocommit(db_) == 0;
        if (open) exec("ROLLBACK");
        for (const auto& [name, value] : pragmas_) {
            if (read_one(std::string("PRAGMA ") + name) != value) exec(std::string("PRAGMA ") + name + " = " + value);
        }
        for (const auto& d : attached()) {
            bool was = false;
            for (const auto& b : databases_) was = was || b == d;
            if (!was) exec("DETACH DATABASE \"" + quote_inner(d) + "\"");
        }
        return open;
    }

private:
    static constexpr const char* kPragmas[] = {
        "foreign_keys",     "defer_foreign_keys",        "recursive_triggers", "writable_schema",
        "ignore_check_constraints", "legacy_alter_table", "query_only",        "trusted_schema",
        "reverse_unordered_selects", "automatic_index",   "cell_size_check",   "busy_timeout",
        "temp_store",       "synchronous",               "cache_size"};

    static std::string quote_inner(const std::string& s) {
        std::string out;
        for (char c : s) {
            out.push_back(c);
            if (c == '"') out.push_back('"');
        }
        return out;
    }
    std::string read_one(const std::string& sql) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return {};
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
        if (sqlite3_step(raw) != SQLITE_ROW) return {};
        const unsigned char* t = sqlite3_column_text(raw, 0);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    std::vector<std::string> attached() {
        std::vector<std::string> out;
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, "PRAGMA database_list", -1, &raw, nullptr) != SQLITE_OK) return out;
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> st(raw, &sqlite3_finalize);
        while (sqlite3_step(raw) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(raw, 1);
            std::string name = t ? reinterpret_cast<const char*>(t) : "";
            if (name != "main" && name != "temp") out.push_back(name);
        }
        return out;
    }
    void exec(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        std::unique_ptr<char, decltype(&sqlite3_free)> e(err, &sqlite3_free);
        if (rc != SQLITE_OK) throw Error("The dump's session could not be put back: " + std::string(err ? err : sqlite3_errmsg(db_)));
    }

    sqlite3* db_;
    std::vector<std::pair<std::string, std::string>> pragmas_;
    std::vector<std::string> databases_;
};

// A database that only its own connection sees (":memory:", a temporary one): its file name is
// empty. A dump must then run on that very connection.
bool private_database(sqlite3* db) {
    const char* f = sqlite3_db_filename(db, "main");
    return !f || !*f;
}

const char* const kLeftOpen = "the dump left a transaction open; it was rolled back";

// Runs one statement of the dump on the dump's own connection; a failure throws, and `usable`
// then tells whether the connection can run the next one.
template <class Native>
void run_statement_on(Native conn, const DumpStatement& st, DumpSplitter& split, bool& usable) {
    if constexpr (std::is_same_v<Native, PGconn*>) {
        if (st.copy_from_stdin) {
            pg_copy(conn, st.text, split);
            usable = PQstatus(conn) == CONNECTION_OK;
            return;
        }
    }
    Discard discard;
    run_text_on(conn, st.text, discard, usable);
}

// The dump's statements on `conn`, one after another. Returns the statements that succeeded.
template <class Native>
std::uint64_t run_dump(Native conn, DumpSplitter& split, runtime::EventSink& events,
                       const std::string& import_id, const SqlImportOptions& o) {
    std::uint64_t run = 0, succeeded = 0, failed = 0;
    std::string first_failure;
    DumpStatement st;
    auto where = [&] { return "statement " + std::to_string(run) + " (line " + std::to_string(st.line) + ")"; };
    while (split.next(st)) {
        ++run;
        bool usable = true;
        try {
            run_statement_on(conn, st, split, usable);
        } catch (const Error& e) {
            if (o.stop_on_error || !usable) throw Error(where() + ": " + e.what());
            if (failed++ == 0) first_failure = where() + ": " + e.what();
            continue;
        }
        // A statement the end of the file ended gets no event of its own: "complete" follows.
        if (++succeeded % kStatementsPerProgress == 0 && !st.at_end_of_file) {
            send_processing(events, import_id, succeeded);
        }
    }
    if (failed > 0) {
        throw ImportFailure(std::to_string(failed) + " of " + std::to_string(run) +
                                " statements failed; first at " + first_failure,
                            succeeded);
    }
    return succeeded;
}

}  // namespace

void do_import_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const SqlImportOptions& o) {
    PoolHandle target = cm.find_pool(connection_id);
    auto source = std::make_unique<HeadSource>(open_file_source(o.file_path));
    refuse_non_sql(source->head());
    DumpSplitter split(std::move(source), target.kind);
    kinds::visit(target.kind, [&](auto kind) {
        using P = typename decltype(kind)::Pool;
        const std::shared_ptr<P>& pool = target.pool_of<P>();
        if constexpr (std::is_same_v<P, SqlitePool>) {
            // A database no second connection can see gets the dump on the pooled connection
            // itself, held for the whole dump and given back with its session as it was.
            auto lease = pool->acquire();
            if (private_database(lease->native())) {
                SqliteSession session(lease->native());
                std::uint64_t done = 0;
                // A session that cannot be put back is not given back to the pool.
                auto put_back = [&]() -> bool {
                    try {
                        return session.restore();
                    } catch (...) {
                        lease.discard();
                        throw;
                    }
                };
                try {
                    done = run_dump(lease->native(), split, events, import_id, o);
                } catch (...) {
                    try {
                        put_back();
                    } catch (...) {
                    }
                    throw;
                }
                if (put_back()) throw Error(kLeftOpen);
                send_complete(events, import_id, done);
                return;
            }
        }
        // Closed when the dump ends, whatever it set on its session.
        auto conn = pool->open_unpooled();
        std::uint64_t done = run_dump(conn->native(), split, events, import_id, o);
        // Closing the connection would silently undo an open transaction.
        if (conn->holds_open_transaction()) throw Error(kLeftOpen);
        send_complete(events, import_id, done);
    });
}

}  // namespace tavrino
