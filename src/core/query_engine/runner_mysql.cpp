// MySQL adapter over MariaDB Connector/C: plain text runs in the text protocol (several
// statements per text, rows streamed with mysql_use_result), statements with parameters as
// server-side prepared statements whose columns are fetched as text.
#include <cstring>

#include "core/client_error.hpp"
#include "core/client_handles.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/error.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino::detail {
namespace {

constexpr unsigned kBinaryCharset = 63;

std::string my_error(MYSQL* m) { return client_error::message(m); }

std::string with_unsigned(const MYSQL_FIELD& f, const char* base) {
    std::string n = base;
    if (f.flags & UNSIGNED_FLAG) n += " unsigned";
    return n;
}

// Prepares every column's rule; JSON columns are told apart only by the extended metadata.
// `session_utc`: false once the text changed the session's time_zone, so TIMESTAMP values no
// longer arrive in UTC and are shown as the wall-clock text they are.
void describe_fields(MYSQL_FIELD* fields, unsigned n, std::vector<ResultColumn>& cols,
                     std::vector<CellRule>& rules, std::vector<unsigned>& widths, std::vector<RawColumn>& raw,
                     bool session_utc = true) {
    cols.clear();
    rules.clear();
    widths.clear();
    raw.clear();
    for (unsigned i = 0; i < n; ++i) {
        raw.push_back(RawColumn{fields[i].name ? fields[i].name : "", static_cast<unsigned>(fields[i].type),
                                fields[i].flags, fields[i].charsetnr, fields[i].length});
        ResultColumn c{fields[i].name ? fields[i].name : "", mysql_type_name(fields[i])};
        CellRule rule = mysql_rule(c.type_name);
        if (!session_utc && rule == CellRule::TimestampTz) rule = CellRule::Timestamp;
        rules.push_back(rule);
        widths.push_back(static_cast<unsigned>(fields[i].length));
        cols.push_back(std::move(c));
    }
}

std::uint64_t affected_count(MYSQL* m) {
    my_ulonglong n = mysql_affected_rows(m);
    // (my_ulonglong)-1 means "no count" (an error, or a result set): count nothing.
    return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(n);
}

// The current row of a text-protocol or statement run, before conversion.
class MySqlRawRow final : public RawRowColumns {
public:
    MYSQL_ROW row = nullptr;  // text protocol
    const unsigned long* lengths = nullptr;
    const std::vector<std::string>* texts = nullptr;  // statement: fetched as text
    const std::vector<my_bool>* nulls = nullptr;

    RawCell cell(std::size_t i) const override {
        RawCell c;
        if (row) {
            if (row[i]) {
                c.storage = RawCell::Storage::Text;
                c.data = row[i];
                c.size = lengths[i];
            }
        } else if (texts && !(*nulls)[i]) {
            c.storage = RawCell::Storage::Text;
            c.data = (*texts)[i].data();
            c.size = (*texts)[i].size();
        }
        return c;
    }
};

class MySqlCursor final : public Cursor {
public:
    // `single`: exactly one statement runs (the session's several-statements switch is off for
    // the run, and on again once it has been read to its end).
    MySqlCursor(MYSQL* m, std::string_view sql, bool streaming, const std::function<void()>& after_send,
                bool single = false)
        : m_(m), streaming_(streaming), single_(single) {
        if (single_ && mysql_set_server_option(m_, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0) {
            state_ = State::Done;
            reusable_ = false;
            throw Error(my_error(m_));
        }
        if (mysql_send_query(m_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
            state_ = State::Done;
            throw Error(my_error(m_));
        }
        if (after_send) after_send();
        if (mysql_read_query_result(m_) != 0) {
            state_ = State::Done;
            throw Error(my_error(m_));
        }
    }
    ~MySqlCursor() override {
        res_.reset();
        if (state_ != State::Done) finish_quietly();
    }

    Step next() override {
        for (;;) {
            switch (state_) {
                case State::Rows: {
                    row_ = mysql_fetch_row(res_.get());
                    if (row_) {
                        lengths_ = mysql_fetch_lengths(res_.get());
                        return Step::Row;
                    }
                    bool failed = mysql_errno(m_) != 0;
                    std::string msg = failed ? my_error(m_) : std::string();
                    res_.reset();
                    if (failed) {
                        // A broken result (a killed statement, a lost connection): never reuse.
                        reusable_ = false;
                        state_ = State::Done;
                        throw Error(msg);
                    }
                    affected_ = 0;
                    state_ = State::Advance;
                    return Step::StatementDone;
                }
                case State::NeedResult: {
                    res_.reset(streaming_ ? mysql_use_result(m_) : mysql_store_result(m_));
                    if (res_) {
                        describe_fields(mysql_fetch_fields(res_.get()), mysql_num_fields(res_.get()), columns_, rules_,
                                        widths_, raw_.raw_columns, session_utc_);
                        columns_changed_ = true;
                        state_ = State::Rows;
                        continue;
                    }
                    if (mysql_field_count(m_) != 0) {
                        state_ = State::Done;
                        reusable_ = false;
                        throw Error(my_error(m_));
                    }
                    affected_ = affected_count(m_);
                    track_time_zone();
                    state_ = State::Advance;
                    return Step::StatementDone;
                }
                case State::Advance: {
                    int r = mysql_next_result(m_);
                    if (r == -1) {
                        state_ = State::Done;
                        // A session left without several statements would break the query tabs.
                        if (single_ && mysql_set_server_option(m_, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) {
                            reusable_ = false;
                        }
                        return Step::End;
                    }
                    if (r > 0) {
                        state_ = State::Done;
                        throw Error(my_error(m_));
                    }
                    state_ = State::NeedResult;
                    continue;
                }
                case State::Done: return Step::End;
            }
        }
    }

    void read_row(Row& out) override {
        out.resize(rules_.size());
        for (std::size_t c = 0; c < rules_.size(); ++c) {
            if (!row_[c]) {
                out[c] = std::monostate{};
            } else {
                convert_text_cell(rules_[c], row_[c], lengths_[c], out[c], widths_[c]);
            }
        }
    }

    const RawRow& raw_row() override {
        raw_.row = row_;
        raw_.lengths = lengths_;
        return raw_;
    }

    void abandon() override {
        // Freeing a streamed result reads its remaining rows; the caller has asked the server to
        // stop the statement first, so this ends soon. The connection is not reused.
        reusable_ = false;
        res_.reset();
        state_ = State::Done;
    }

    bool finished() const override { return state_ == State::Done; }

private:
    enum class State { NeedResult, Rows, Advance, Done };

    // The server reports changed session variables with each statement's result. A text that
    // sets time_zone leaves the connection unlike the pool's others: it is dropped afterwards.
    void track_time_zone() {
        const char* d = nullptr;
        std::size_t n = 0;
        if (mysql_session_track_get_first(m_, SESSION_TRACK_SYSTEM_VARIABLES, &d, &n) != 0) return;
        do {
            std::string_view name(d, n);
            if (mysql_session_track_get_next(m_, SESSION_TRACK_SYSTEM_VARIABLES, &d, &n) != 0) return;
            if (name == "time_zone") {
                std::string_view value(d, n);
                session_utc_ = value == "+00:00";
                reusable_ = false;
            }
        } while (mysql_session_track_get_next(m_, SESSION_TRACK_SYSTEM_VARIABLES, &d, &n) == 0);
    }

    // Reads the remaining results of the text so the connection can take the next command.
    void finish_quietly() {
        while (state_ == State::Advance || state_ == State::NeedResult) {
            if (state_ == State::NeedResult) {
                MySqlResult dropped(mysql_store_result(m_));
                state_ = State::Advance;
            }
            if (mysql_next_result(m_) != 0) state_ = State::Done;
            else state_ = State::NeedResult;
        }
        state_ = State::Done;
    }

    MYSQL* m_;
    bool streaming_;
    MySqlResult res_;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    State state_ = State::NeedResult;
    std::vector<CellRule> rules_;
    std::vector<unsigned> widths_;
    bool session_utc_ = true;
    bool single_;
    MySqlRawRow raw_;
};

// Prepares `sql` on `stmt` and checks that it takes `given` parameters.
void prepare_checked(MYSQL_STMT* stmt, MYSQL* m, std::string_view sql, std::size_t given) {
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        throw Error(client_error::message(stmt, m));
    }
    if (mysql_stmt_param_count(stmt) != given) {
        throw Error("The statement expects " + std::to_string(mysql_stmt_param_count(stmt)) + " parameters, " +
                    std::to_string(given) + " were given");
    }
}

// A prepared statement with text parameters; every result column is fetched as text.
class MySqlStmtCursor final : public Cursor {
public:
    MySqlStmtCursor(MYSQL* m, std::string_view sql, const Params& params) : m_(m), stmt_(mysql_stmt_init(m)) {
        if (!stmt_.get()) throw Error(my_error(m_));
        start(sql, params);
    }

    void start(std::string_view sql, const Params& params) {
        prepare_checked(stmt_.get(), m_, sql, params.size());
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<unsigned long> lens(params.size());
        std::vector<my_bool> nulls(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::memset(&binds[i], 0, sizeof(MYSQL_BIND));
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            nulls[i] = params[i] ? 0 : 1;
            if (params[i]) {
                binds[i].buffer = const_cast<char*>(params[i]->data());
                lens[i] = static_cast<unsigned long>(params[i]->size());
                binds[i].buffer_length = lens[i];
            }
            binds[i].length = &lens[i];
            binds[i].is_null = &nulls[i];
        }
        if (!binds.empty() && mysql_stmt_bind_param(stmt_.get(), binds.data())) fail();
        if (mysql_stmt_execute(stmt_.get()) != 0) fail();
        MySqlResult meta(mysql_stmt_result_metadata(stmt_.get()));
        if (meta) {
            unsigned n = mysql_num_fields(meta.get());
            describe_fields(mysql_fetch_fields(meta.get()), n, columns_, rules_, widths_, raw_.raw_columns);
            meta.reset();
            columns_changed_ = true;
            bufs_.assign(n, std::string(256, '\0'));
            res_binds_.assign(n, MYSQL_BIND{});
            lens_.assign(n, 0);
            nulls_.assign(n, 0);
            for (unsigned i = 0; i < n; ++i) {
                std::memset(&res_binds_[i], 0, sizeof(MYSQL_BIND));
                res_binds_[i].buffer_type = MYSQL_TYPE_STRING;
                res_binds_[i].buffer = bufs_[i].data();
                res_binds_[i].buffer_length = static_cast<unsigned long>(bufs_[i].size());
                res_binds_[i].length = &lens_[i];
                res_binds_[i].is_null = &nulls_[i];
            }
            if (n && mysql_stmt_bind_result(stmt_.get(), res_binds_.data())) fail();
            has_rows_ = true;
        } else {
            my_ulonglong a = mysql_stmt_affected_rows(stmt_.get());
            affected_ = a == static_cast<my_ulonglong>(-1) ? 0 : a;
        }
    }

    Step next() override {
        if (done_) return Step::End;
        if (!has_rows_) {
            done_ = true;
            return Step::StatementDone;
        }
        int r = mysql_stmt_fetch(stmt_.get());
        if (r == 0 || r == MYSQL_DATA_TRUNCATED) {
            if (r == MYSQL_DATA_TRUNCATED) refetch_truncated();
            return Step::Row;
        }
        if (r == MYSQL_NO_DATA) {
            has_rows_ = false;
            affected_ = 0;
            done_ = true;
            return Step::StatementDone;
        }
        fail();
    }

    void read_row(Row& out) override {
        out.resize(rules_.size());
        for (std::size_t c = 0; c < rules_.size(); ++c) {
            if (nulls_[c]) {
                out[c] = std::monostate{};
            } else {
                convert_text_cell(rules_[c], bufs_[c].data(), lens_[c], out[c], widths_[c]);
            }
        }
    }

    const RawRow& raw_row() override {
        // The fetched texts hold the value's bytes up to its length.
        texts_.resize(bufs_.size());
        for (std::size_t i = 0; i < bufs_.size(); ++i) {
            if (!nulls_[i]) texts_[i].assign(bufs_[i].data(), lens_[i]);
        }
        raw_.texts = &texts_;
        raw_.nulls = &nulls_;
        return raw_;
    }

    void abandon() override { reusable_ = false; }
    bool finished() const override { return done_; }

private:
    [[noreturn]] void fail() {
        throw Error(client_error::message(stmt_.get(), m_));
    }

    void refetch_truncated() {
        for (unsigned i = 0; i < bufs_.size(); ++i) {
            if (nulls_[i] || lens_[i] <= bufs_[i].size()) continue;
            bufs_[i].resize(lens_[i]);
            MYSQL_BIND b;
            std::memset(&b, 0, sizeof b);
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = bufs_[i].data();
            b.buffer_length = static_cast<unsigned long>(bufs_[i].size());
            b.length = &lens_[i];
            b.is_null = &nulls_[i];
            if (mysql_stmt_fetch_column(stmt_.get(), &b, i, 0) != 0) fail();
            res_binds_[i].buffer = bufs_[i].data();
            res_binds_[i].buffer_length = static_cast<unsigned long>(bufs_[i].size());
        }
        mysql_stmt_bind_result(stmt_.get(), res_binds_.data());
    }

    MYSQL* m_;
    MySqlStmt stmt_;
    bool has_rows_ = false;
    bool done_ = false;
    std::vector<CellRule> rules_;
    std::vector<unsigned> widths_;
    std::vector<std::string> bufs_;
    std::vector<MYSQL_BIND> res_binds_;
    std::vector<unsigned long> lens_;
    std::vector<my_bool> nulls_;
    std::vector<std::string> texts_;
    MySqlRawRow raw_;
};

}  // namespace

std::string mysql_type_name(const MYSQL_FIELD& f) {
    const bool binary = f.charsetnr == kBinaryCharset;
    switch (f.type) {
        case MYSQL_TYPE_TINY:
            // BOOLEAN is TINYINT(1): display width 1.
            if (f.length == 1) return "boolean";
            return with_unsigned(f, "tinyint");
        case MYSQL_TYPE_SHORT: return with_unsigned(f, "smallint");
        case MYSQL_TYPE_INT24: return with_unsigned(f, "mediumint");
        case MYSQL_TYPE_LONG: return with_unsigned(f, "int");
        case MYSQL_TYPE_LONGLONG: return with_unsigned(f, "bigint");
        case MYSQL_TYPE_YEAR: return "year";
        case MYSQL_TYPE_FLOAT: return "float";
        case MYSQL_TYPE_DOUBLE: return "double";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return "decimal";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return "date";
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2: return "time";
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2: return "datetime";
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2: return "timestamp";
        case MYSQL_TYPE_BIT: return "bit";
        case MYSQL_TYPE_NULL: return "null";
        case MYSQL_TYPE_JSON: return "json";
        case MYSQL_TYPE_ENUM: return "enum";
        case MYSQL_TYPE_SET: return "set";
        case MYSQL_TYPE_GEOMETRY: return "geometry";
        default: break;
    }
    if (f.flags & ENUM_FLAG) return "enum";
    if (f.flags & SET_FLAG) return "set";
    switch (f.type) {
        case MYSQL_TYPE_STRING: return binary ? "binary" : "char";
        case MYSQL_TYPE_VARCHAR:
        case MYSQL_TYPE_VAR_STRING: return binary ? "varbinary" : "varchar";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB: {
            MARIADB_CONST_STRING attr{};
            if (!binary && mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && attr.str &&
                std::string_view(attr.str, attr.length) == "json") {
                return "json";
            }
            const char* size = f.type == MYSQL_TYPE_TINY_BLOB     ? "tiny"
                               : f.type == MYSQL_TYPE_MEDIUM_BLOB ? "medium"
                               : f.type == MYSQL_TYPE_LONG_BLOB   ? "long"
                                                                  : "";
            return std::string(size) + (binary ? "blob" : "text");
        }
        default: return binary ? "blob" : "text";
    }
}

template <>
std::unique_ptr<Cursor> MySqlEngine::text_cursor(MYSQL* conn, std::string_view sql, bool streaming,
                                                 const std::function<void()>& after_send) {
    return std::make_unique<MySqlCursor>(conn, sql, streaming, after_send);
}

template <>
std::unique_ptr<Cursor> MySqlEngine::statement_cursor(MYSQL* conn, std::string_view sql,
                                                      const std::function<void()>& after_send) {
    return std::make_unique<MySqlCursor>(conn, sql, true, after_send, true);
}

template <>
std::unique_ptr<Cursor> MySqlEngine::param_cursor(MYSQL* conn, std::string_view sql, const Params& params) {
    return std::make_unique<MySqlStmtCursor>(conn, sql, params);
}

template <>
std::vector<std::string> MySqlEngine::prepared_columns(MYSQL* conn, std::string_view sql) {
    MySqlStmt stmt(mysql_stmt_init(conn));
    if (!stmt) throw Error(my_error(conn));
    if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        throw Error(client_error::message(stmt.get(), conn));
    }
    std::vector<std::string> names;
    if (MySqlResult meta{mysql_stmt_result_metadata(stmt.get())}) {
        MYSQL_FIELD* f = mysql_fetch_fields(meta.get());
        for (unsigned i = 0; i < mysql_num_fields(meta.get()); ++i) names.emplace_back(f[i].name ? f[i].name : "");
    }
    return names;
}

namespace {

// Bytes of parameter text per array execution, well below the server's smallest usual
// max_allowed_packet.
constexpr std::size_t kArrayBytes = 4u << 20;

// MariaDB servers run a statement over arrays of parameters in one execution; MySQL servers
// do not.
bool bulk_supported(MYSQL* conn) {
    unsigned long caps = 0, ext = 0;
    if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_CAPABILITIES, &caps) != 0) return false;
    if (mariadb_get_infov(conn, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &ext) != 0) return false;
    return !(caps & CLIENT_MYSQL) && (ext & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
}

// Run by itself a row is its execution's "row 1": that place means nothing to the caller, who is
// told the row.
std::string without_row_one(std::string m) {
    if (m.ends_with(" at row 1")) m.resize(m.size() - 9);
    return m;
}

// Binds rows [first, end) column-wise and runs them in one execution; the rows changed.
std::uint64_t execute_array(MYSQL_STMT* stmt, MYSQL* conn, const std::vector<Params>& rows, std::size_t first,
                            std::size_t end, std::size_t width) {
    const std::size_t n = end - first;
    std::vector<std::vector<char*>> values(width, std::vector<char*>(n));
    std::vector<std::vector<unsigned long>> lengths(width, std::vector<unsigned long>(n));
    std::vector<std::vector<char>> indicators(width, std::vector<char>(n));
    std::vector<MYSQL_BIND> binds(width);
    for (std::size_t c = 0; c < width; ++c) {
        for (std::size_t r = 0; r < n; ++r) {
            const auto& p = rows[first + r][c];
            values[c][r] = p ? const_cast<char*>(p->data()) : nullptr;
            lengths[c][r] = p ? static_cast<unsigned long>(p->size()) : 0;
            indicators[c][r] = p ? STMT_INDICATOR_NONE : STMT_INDICATOR_NULL;
        }
        std::memset(&binds[c], 0, sizeof(MYSQL_BIND));
        binds[c].buffer_type = MYSQL_TYPE_STRING;
        binds[c].buffer = values[c].data();
        binds[c].length = lengths[c].data();
        binds[c].u.indicator = indicators[c].data();
    }
    unsigned int size = static_cast<unsigned int>(n);
    if (mysql_stmt_attr_set(stmt, STMT_ATTR_ARRAY_SIZE, &size) ||
        (width && mysql_stmt_bind_param(stmt, binds.data())) || mysql_stmt_execute(stmt) != 0) {
        throw Error(client_error::message(stmt, conn));
    }
    my_ulonglong a = mysql_stmt_affected_rows(stmt);
    return a == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::uint64_t>(a);
}

}  // namespace

template <>
std::uint64_t MySqlEngine::execute_batch(MYSQL* conn, std::string_view sql, const std::vector<Params>& rows) {
    const std::size_t width = rows.front().size();
    for (const auto& row : rows) {
        if (row.size() != width) throw Error("Every row of a batch must have the same number of values");
    }
    if (!bulk_supported(conn)) {
        // A server without array execution: one execution per row of the same statement.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            try {
                MySqlStmtCursor cur(conn, sql, rows[i]);
                total += cur.affected();
            } catch (const Error& e) {
                throw BatchRowError(i, without_row_one(e.what()));
            }
        }
        return total;
    }
    MySqlStmt stmt(mysql_stmt_init(conn));
    if (!stmt) throw Error(my_error(conn));
    prepare_checked(stmt.get(), conn, sql, width);
    std::uint64_t total = 0;
    std::size_t first = 0;
    while (first < rows.size()) {
        std::size_t end = first, bytes = 0;
        while (end < rows.size() && (end == first || bytes < kArrayBytes)) {
            for (const auto& p : rows[end]) bytes += p ? p->size() + 9 : 1;
            ++end;
        }
        try {
            total += execute_array(stmt.get(), conn, rows, first, end, width);
        } catch (const Error& e) {
            // An array execution does not say which row failed. The failed statement took
            // nothing with it (the transaction is still as it was before it), so its rows are
            // run once more one at a time, in the same transaction the caller rolls back, to
            // find the first that fails. A client-side failure (a lost connection) is no row's.
            const unsigned int code = mysql_stmt_errno(stmt.get());
            if (code >= 2000 && code < 3000) throw;
            // A deadlock or a lock wait the server answers with a rollback ends the transaction:
            // rows run again now would each commit on their own.
            unsigned int status = 0;
            if (mariadb_get_infov(conn, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0 ||
                (status & SERVER_STATUS_IN_TRANS) == 0) {
                throw;
            }
            for (std::size_t i = first; i < end; ++i) {
                try {
                    MySqlStmtCursor cur(conn, sql, rows[i]);
                } catch (const Error& row_error) {
                    throw BatchRowError(i, without_row_one(row_error.what()));
                }
            }
            throw;
        }
        first = end;
    }
    return total;
}

template <>
std::function<void()> MySqlEngine::cancel_action(const std::shared_ptr<MySqlPool>& pool, MYSQL* conn) {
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

}  // namespace tavrino::detail
