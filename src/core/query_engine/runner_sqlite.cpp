// SQLite adapter: the text is prepared and stepped statement by statement; values are read by
// their storage class.
#include "core/client_error.hpp"
#include "core/client_handles.hpp"
#include "core/error.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino::detail {
namespace {

// Runs SQL text on SQLite through cursors and batch calls, and stops it on request. A cursor's
// next() prepares one statement from the remaining text, steps it until it is done, then moves on
// to the following one; each result is described before its first row can be read. The three
// cursor factories differ in whether several statements may run and whether parameters are
// checked. Batches bind many rows to one prepared statement. A failed cursor drops the rest of its
// text, so the next call reports the end.
std::string db_error(sqlite3* db) { return client_error::message(db); }

// The type name of a declared column type: a few exact names, otherwise the affinity the
// declaration gives ("varchar(20)" is text, "bigint" integer, an unknown word numeric).
std::string decl_type_name(const char* decl) {
    std::string d = lower_ascii(decl);
    while (!d.empty() && d.back() == ' ') d.pop_back();
    // Exact names are tested before the substrings, which would otherwise send "date" and
    // "boolean" to numeric.
    if (d == "bool" || d == "boolean") return "boolean";
    if (d == "date" || d == "time" || d == "datetime") return d;
    if (d == "timestamp") return "datetime";
    // The order of these tests decides names that match several: "charint" holds both "char" and
    // "int" and becomes integer, as in SQLite's own affinity rules.
    if (d.find("int") != std::string::npos) return "integer";
    if (d.find("char") != std::string::npos || d.find("clob") != std::string::npos ||
        d.find("text") != std::string::npos) {
        return "text";
    }
    if (d.empty() || d.find("blob") != std::string::npos) return "blob";
    if (d.find("real") != std::string::npos || d.find("floa") != std::string::npos ||
        d.find("doub") != std::string::npos) {
        return "real";
    }
    // What is left falls here: "decimal(10,2)" matches no test above and becomes numeric.
    return "numeric";
}

class SqliteCursor final : public Cursor, private RawRowColumns {
public:
    SqliteCursor(sqlite3* db, std::string_view sql, const Params* params, bool single)
        : db_(db), sql_(sql), params_(params), single_(single) {
        tail_ = sql_.c_str();
        end_ = sql_.c_str() + sql_.size();
    }
    ~SqliteCursor() override { finalize(); }

    Step next() override {
        for (;;) {
            if (!stmt_.get()) {
                // The end is reported again on each further call, since the tail stays at the end.
                if (tail_ >= end_) return Step::End;
                const char* next_tail = nullptr;
                sqlite3_stmt* prepared = nullptr;
                int rc = sqlite3_prepare_v2(db_, tail_, static_cast<int>(end_ - tail_), &prepared, &next_tail);
                stmt_.reset(prepared);
                if (rc != SQLITE_OK) {
                    // The message is copied before the statement is released, because a later call
                    // on the connection can replace it.
                    std::string m = db_error(db_);
                    finalize();
                    tail_ = end_;
                    throw Error(m);
                }
                // No progress (a NUL character, refused before the run) ends the text.
                tail_ = next_tail && next_tail > tail_ ? next_tail : end_;
                if (!stmt_.get()) continue;  // white space or a comment
                // The count rises in both modes; the bind step below relies on it being 1 for the
                // first statement.
                if (prepared_++ > 0 && single_) {
                    finalize();
                    tail_ = end_;
                    throw Error("Only one statement can run here");
                }
                if (single_ && holds_statement(tail_)) {
                    finalize();
                    tail_ = end_;
                    throw Error("Only one statement can run here");
                }
                if (params_ && prepared_ == 1) bind();
                // Taken before the first step, so the difference at the end belongs to this
                // statement alone.
                changes_before_ = sqlite3_total_changes64(db_);
                described_ = false;
            }
            int rc = sqlite3_step(stmt_.get());
            if (rc == SQLITE_ROW) {
                // Description waits for the first row because a column without a declared type is
                // named after its value.
                if (!described_) describe(true);
                return Step::Row;
            }
            if (rc == SQLITE_DONE) {
                // A query that returned no rows still reports its columns.
                if (!described_ && sqlite3_column_count(stmt_.get()) > 0) describe(false);
                // sqlite3_changes() keeps the count of the last data change, so a later SELECT or
                // CREATE would report it again: count only when this statement changed rows.
                affected_ = sqlite3_total_changes64(db_) != changes_before_
                                ? static_cast<std::uint64_t>(sqlite3_changes64(db_))
                                : 0;
                finalize();
                return Step::StatementDone;
            }
            std::string m = db_error(db_);
            finalize();
            tail_ = end_;
            throw Error(m);
        }
    }

    // Valid only after next() returned Row: it reads the statement's current row, with one rule
    // per column from describe().
    void read_row(Row& out) override {
        out.resize(rules_.size());
        for (std::size_t c = 0; c < rules_.size(); ++c) {
            convert_sqlite_cell(rules_[c], stmt_.get(), static_cast<int>(c), out[c]);
        }
    }

    // The cursor is its own raw row, so no values are gathered ahead; cell() reads them from the
    // statement when asked.
    const RawRow& raw_row() override { return *this; }
    // Text and blob cells point into memory owned by SQLite, which holds only until the next step
    // or the release of the statement. A NULL keeps the default storage of RawCell.
    RawCell cell(std::size_t i) const override {
        RawCell c;
        sqlite3_stmt* st = stmt_.get();
        const int col = static_cast<int>(i);
        switch (sqlite3_column_type(st, col)) {
            case SQLITE_INTEGER:
                c.storage = RawCell::Storage::Integer;
                c.integer = sqlite3_column_int64(st, col);
                break;
            case SQLITE_FLOAT:
                c.storage = RawCell::Storage::Real;
                c.real = sqlite3_column_double(st, col);
                break;
            case SQLITE_TEXT:
                c.storage = RawCell::Storage::Text;
                // The text is fetched before its byte count: this call may convert the value to
                // UTF-8, and the count must describe the converted form.
                c.data = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
                c.size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
                break;
            case SQLITE_BLOB:
                c.storage = RawCell::Storage::Blob;
                // A blob of length zero comes back as a null pointer with size 0.
                c.data = static_cast<const char*>(sqlite3_column_blob(st, col));
                c.size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
                break;
            default: break;
        }
        return c;
    }

    void abandon() override {
        finalize();
        tail_ = end_;
    }

    // Trailing white space still counts as text left: after the statement in "SELECT 1; " this is
    // false until one more next() reaches the end.
    bool finished() const override { return !stmt_ && tail_ >= end_; }

private:
    // Whether the text from `from` holds another statement (not only white space or comments);
    // asked before the first one runs, so nothing of a refused text takes effect.
    bool holds_statement(const char* from) const {
        while (from < end_) {
            sqlite3_stmt* probe = nullptr;
            const char* next = nullptr;
            int rc = sqlite3_prepare_v2(db_, from, static_cast<int>(end_ - from), &probe, &next);
            SqliteStmt owner(probe);
            // Text that does not compile counts as a statement too. In "CREATE TABLE t(a); INSERT
            // INTO t VALUES(1)" the insert fails to prepare because t does not exist yet, and the
            // whole text is still refused.
            if (rc != SQLITE_OK || probe) return true;
            if (!next || next <= from) break;
            from = next;
        }
        return false;
    }

    // Rebuilds the three column lists together, so one index means the same column in each of
    // them.
    void describe(bool have_row) {
        int n = sqlite3_column_count(stmt_.get());
        columns_.clear();
        rules_.clear();
        raw_columns.clear();
        for (int c = 0; c < n; ++c) {
            const char* name = sqlite3_column_name(stmt_.get(), c);
            raw_columns.push_back(RawColumn{name ? name : ""});
            const char* decl = sqlite3_column_decltype(stmt_.get(), c);
            std::string type;
            // A declared type wins even without rows: a varchar(20) column is text in an empty
            // result, while an expression there is "null". The first row settles an expression's
            // type for the whole result.
            if (decl) {
                type = decl_type_name(decl);
            } else if (have_row) {
                // An expression has no declared type: name it by the first value's storage class.
                switch (sqlite3_column_type(stmt_.get(), c)) {
                    case SQLITE_INTEGER: type = "integer"; break;
                    case SQLITE_FLOAT: type = "real"; break;
                    case SQLITE_TEXT: type = "text"; break;
                    case SQLITE_BLOB: type = "blob"; break;
                    default: type = "null"; break;
                }
            } else {
                type = "null";
            }
            // The rule is made first, since the type string is moved away on the next line.
            rules_.push_back(sqlite_rule(type));
            columns_.push_back(ResultColumn{name ? name : "", std::move(type)});
        }
        described_ = true;
        columns_changed_ = true;
    }

    // Values are bound as text, or as NULL when absent, after the count is checked. SQLite numbers
    // parameters from 1, hence i + 1.
    void bind() {
        int expected = sqlite3_bind_parameter_count(stmt_.get());
        if (expected != static_cast<int>(params_->size())) {
            finalize();
            tail_ = end_;
            throw Error("The statement expects " + std::to_string(expected) + " parameters, " +
                        std::to_string(params_->size()) + " were given");
        }
        for (std::size_t i = 0; i < params_->size(); ++i) {
            const auto& p = (*params_)[i];
            int rc = p ? sqlite3_bind_text(stmt_.get(), static_cast<int>(i + 1), p->data(), static_cast<int>(p->size()),
                                           SQLITE_TRANSIENT)
                       : sqlite3_bind_null(stmt_.get(), static_cast<int>(i + 1));
            if (rc != SQLITE_OK) {
                std::string m = db_error(db_);
                finalize();
                tail_ = end_;
                throw Error(m);
            }
        }
    }

    void finalize() { stmt_.reset(); }

    sqlite3* db_;
    // An owned copy: tail_ and end_ point into it, so it must not change while the cursor lives.
    std::string sql_;
    // Borrowed, and must live until the first statement is bound. Null means parameters are not
    // checked, and an unbound one reads as NULL.
    const Params* params_;
    bool single_;
    const char* tail_ = nullptr;
    const char* end_ = nullptr;
    SqliteStmt stmt_;
    int prepared_ = 0;
    bool described_ = false;
    sqlite3_int64 changes_before_ = 0;
    std::vector<CellRule> rules_;
};

}  // namespace

// The progress handler stops the run after a cancel; nothing needs to happen once the text is
// "sent" (SQLite runs it in this thread).
template <>
std::unique_ptr<Cursor> SqliteEngine::text_cursor(sqlite3* db, std::string_view sql, bool,
                                                  const std::function<void()>&) {
    // SQLite stops reading at a NUL character, so text after one would be dropped silently.
    refuse_nul(sql);
    return std::make_unique<SqliteCursor>(db, sql, nullptr, false);
}

template <>
std::unique_ptr<Cursor> SqliteEngine::statement_cursor(sqlite3* db, std::string_view sql,
                                                       const std::function<void()>&) {
    refuse_nul(sql);
    // No parameters: a statement that asks for one is refused rather than run with NULL.
    static const Params kNone;
    // The cursor keeps the address of the list beyond this call, which is why it is static.
    return std::make_unique<SqliteCursor>(db, sql, &kNone, true);
}

template <>
std::unique_ptr<Cursor> SqliteEngine::param_cursor(sqlite3* db, std::string_view sql, const Params& params) {
    refuse_nul(sql);
    // The caller's list must stay alive until the first next(), which copies the values into the
    // statement.
    return std::make_unique<SqliteCursor>(db, sql, &params, true);
}

namespace {

// Compiles without running. White space or a comment alone gives an empty handle and no error, so
// callers test for it.
SqliteStmt prepare_one(sqlite3* db, std::string_view sql) {
    refuse_nul(sql);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    SqliteStmt owner(stmt);
    if (rc != SQLITE_OK) throw Error(db_error(db));
    return owner;
}

}  // namespace

template <>
std::vector<std::string> SqliteEngine::prepared_columns(sqlite3* db, std::string_view sql) {
    // Names are known once the text is compiled, so nothing is stepped. A statement without a
    // result gives an empty list.
    SqliteStmt stmt = prepare_one(db, sql);
    std::vector<std::string> names;
    if (stmt) {
        for (int c = 0; c < sqlite3_column_count(stmt.get()); ++c) {
            const char* n = sqlite3_column_name(stmt.get(), c);
            names.emplace_back(n ? n : "");
        }
    }
    return names;
}

template <>
std::uint64_t SqliteEngine::execute_batch(sqlite3* db, std::string_view sql, const std::vector<Params>& rows) {
    // One compiled statement serves all the rows. No transaction is opened here, so rows before a
    // failing one have already run when the error is thrown.
    SqliteStmt stmt = prepare_one(db, sql);
    if (!stmt) throw Error("The statement is empty");
    const int expected = sqlite3_bind_parameter_count(stmt.get());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Params& row = rows[i];
        // The error carries the row's index, counted from 0.
        auto fail = [&](const std::string& m) { throw BatchRowError(i, m); };
        if (expected != static_cast<int>(row.size())) {
            fail("The statement expects " + std::to_string(expected) + " parameters, " + std::to_string(row.size()) +
                 " were given");
        }
        // A statement that has been stepped refuses new values until it is reset. Old bindings
        // survive a reset, but the count check above ensures each one is overwritten.
        sqlite3_reset(stmt.get());
        // The rows outlive the statement: SQLite reads the values in place instead of copying them.
        for (std::size_t p = 0; p < row.size(); ++p) {
            const int at = static_cast<int>(p + 1);
            int rc = row[p] ? sqlite3_bind_text(stmt.get(), at, row[p]->data(), static_cast<int>(row[p]->size()),
                                                SQLITE_STATIC)
                            : sqlite3_bind_null(stmt.get(), at);
            if (rc != SQLITE_OK) fail(db_error(db));
        }
        const sqlite3_int64 before = sqlite3_total_changes64(db);
        int rc;
        // Returned rows, as from a RETURNING clause, are discarded; stepping on to the end
        // completes the statement.
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(db_error(db));
        // An insert of one row whose trigger logs another raises the total count by 2 but adds 1
        // here, as sqlite3_changes64 leaves out the work of triggers.
        if (sqlite3_total_changes64(db) != before) total += static_cast<std::uint64_t>(sqlite3_changes64(db));
    }
    return total;
}

template <>
std::function<void()> SqliteEngine::cancel_action(const std::shared_ptr<SqlitePool>&, sqlite3* db) {
    // Meant to be called from another thread while a statement runs; the connection must still be
    // open at that moment.
    return [db] { sqlite3_interrupt(db); };
}

namespace {
// A nonzero result makes SQLite interrupt the running statement, and the step then fails like any
// other error.
int stop_if_cancelled(void* token) {
    return static_cast<const runtime::CancellationToken*>(token)->is_cancelled() ? 1 : 0;
}
}  // namespace

// Without a token db_ stays null, and neither constructor nor destructor touches the connection's
// handler.
SqliteProgressStop::SqliteProgressStop(sqlite3* db, const runtime::CancellationToken* token)
    : db_(token ? db : nullptr) {
    // The check comes about every 1000 virtual machine instructions, so a long step that yields no
    // rows can be stopped too. The token must outlive this object.
    if (db_) sqlite3_progress_handler(db_, 1000, &stop_if_cancelled, const_cast<runtime::CancellationToken*>(token));
}

SqliteProgressStop::~SqliteProgressStop() {
    // Clears the handler so that later work on the connection does not read a token that may be
    // gone.
    if (db_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

}  // namespace tavrino::detail
