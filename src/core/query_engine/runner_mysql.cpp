// MySQL adapter over MariaDB Connector/C: plain text runs in the text protocol (several
// statements per text, rows streamed with mysql_use_result), statements with parameters as
// server-side prepared statements whose columns are fetched as text.
#include <cstring>

#include "core/error.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino::detail {
namespace {

constexpr unsigned kBinaryCharset = 63;

std::string my_error(MYSQL* m) {
    const char* e = mysql_error(m);
    return e && *e ? e : "The database reported an unknown error";
}

std::string with_unsigned(const MYSQL_FIELD& f, const char* base) {
    std::string n = base;
    if (f.flags & UNSIGNED_FLAG) n += " unsigned";
    return n;
}

// Prepares every column's rule; JSON columns are told apart only by the extended metadata.
// `session_utc`: false once the text changed the session's time_zone, so TIMESTAMP values no
// longer arrive in UTC and are shown as the wall-clock text they are.
void describe_fields(MYSQL_FIELD* fields, unsigned n, std::vector<ResultColumn>& cols,
                     std::vector<CellRule>& rules, std::vector<unsigned>& widths, bool session_utc = true) {
    cols.clear();
    rules.clear();
    widths.clear();
    for (unsigned i = 0; i < n; ++i) {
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

class MySqlCursor final : public Cursor {
public:
    MySqlCursor(MYSQL* m, std::string_view sql, bool streaming, const std::function<void()>& after_send)
        : m_(m), streaming_(streaming) {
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
        if (res_) mysql_free_result(res_);
        if (state_ != State::Done) finish_quietly();
    }

    Step next() override {
        for (;;) {
            switch (state_) {
                case State::Rows: {
                    row_ = mysql_fetch_row(res_);
                    if (row_) {
                        lengths_ = mysql_fetch_lengths(res_);
                        return Step::Row;
                    }
                    bool failed = mysql_errno(m_) != 0;
                    std::string msg = failed ? my_error(m_) : std::string();
                    mysql_free_result(res_);
                    res_ = nullptr;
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
                    res_ = streaming_ ? mysql_use_result(m_) : mysql_store_result(m_);
                    if (res_) {
                        describe_fields(mysql_fetch_fields(res_), mysql_num_fields(res_), columns_, rules_, widths_,
                                        session_utc_);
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

    void abandon() override {
        // Freeing a streamed result reads its remaining rows; the caller has asked the server to
        // stop the statement first, so this ends soon. The connection is not reused.
        reusable_ = false;
        if (res_) {
            mysql_free_result(res_);
            res_ = nullptr;
        }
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
                MYSQL_RES* r = mysql_store_result(m_);
                if (r) mysql_free_result(r);
                state_ = State::Advance;
            }
            if (mysql_next_result(m_) != 0) state_ = State::Done;
            else state_ = State::NeedResult;
        }
        state_ = State::Done;
    }

    MYSQL* m_;
    bool streaming_;
    MYSQL_RES* res_ = nullptr;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    State state_ = State::NeedResult;
    std::vector<CellRule> rules_;
    std::vector<unsigned> widths_;
    bool session_utc_ = true;
};

// A prepared statement with text parameters; every result column is fetched as text.
class MySqlStmtCursor final : public Cursor {
public:
    MySqlStmtCursor(MYSQL* m, std::string_view sql, const Params& params) : m_(m) {
        stmt_ = mysql_stmt_init(m_);
        if (!stmt_) throw Error(my_error(m_));
        try {
            start(sql, params);
        } catch (...) {
            close();
            throw;
        }
    }
    ~MySqlStmtCursor() override { close(); }

    void start(std::string_view sql, const Params& params) {
        if (mysql_stmt_prepare(stmt_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) fail();
        if (mysql_stmt_param_count(stmt_) != params.size()) {
            throw Error("The statement expects " + std::to_string(mysql_stmt_param_count(stmt_)) +
                        " parameters, " + std::to_string(params.size()) + " were given");
        }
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
        if (!binds.empty() && mysql_stmt_bind_param(stmt_, binds.data())) fail();
        if (mysql_stmt_execute(stmt_) != 0) fail();
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
        if (meta) {
            unsigned n = mysql_num_fields(meta);
            describe_fields(mysql_fetch_fields(meta), n, columns_, rules_, widths_);
            mysql_free_result(meta);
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
            if (n && mysql_stmt_bind_result(stmt_, res_binds_.data())) fail();
            has_rows_ = true;
        } else {
            my_ulonglong a = mysql_stmt_affected_rows(stmt_);
            affected_ = a == static_cast<my_ulonglong>(-1) ? 0 : a;
        }
    }
    void close() {
        if (stmt_) {
            mysql_stmt_free_result(stmt_);
            while (mysql_stmt_next_result(stmt_) == 0) mysql_stmt_free_result(stmt_);
            mysql_stmt_close(stmt_);
            stmt_ = nullptr;
        }
    }

    Step next() override {
        if (done_) return Step::End;
        if (!has_rows_) {
            done_ = true;
            return Step::StatementDone;
        }
        int r = mysql_stmt_fetch(stmt_);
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

    void abandon() override { reusable_ = false; }
    bool finished() const override { return done_; }

private:
    [[noreturn]] void fail() {
        const char* e = stmt_ ? mysql_stmt_error(stmt_) : nullptr;
        throw Error(e && *e ? e : my_error(m_));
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
            if (mysql_stmt_fetch_column(stmt_, &b, i, 0) != 0) fail();
            res_binds_[i].buffer = bufs_[i].data();
            res_binds_[i].buffer_length = static_cast<unsigned long>(bufs_[i].size());
        }
        mysql_stmt_bind_result(stmt_, res_binds_.data());
    }

    MYSQL* m_;
    MYSQL_STMT* stmt_ = nullptr;
    bool has_rows_ = false;
    bool done_ = false;
    std::vector<CellRule> rules_;
    std::vector<unsigned> widths_;
    std::vector<std::string> bufs_;
    std::vector<MYSQL_BIND> res_binds_;
    std::vector<unsigned long> lens_;
    std::vector<my_bool> nulls_;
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

std::unique_ptr<Cursor> mysql_text_cursor(MYSQL* conn, std::string_view sql, bool streaming,
                                          const std::function<void()>& after_send) {
    return std::make_unique<MySqlCursor>(conn, sql, streaming, after_send);
}

std::unique_ptr<Cursor> mysql_param_cursor(MYSQL* conn, std::string_view sql, const Params& params) {
    return std::make_unique<MySqlStmtCursor>(conn, sql, params);
}

std::vector<std::string> mysql_prepared_columns(MYSQL* conn, std::string_view sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(conn);
    if (!stmt) throw Error(my_error(conn));
    std::vector<std::string> names;
    if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        std::string m = mysql_stmt_error(stmt);
        mysql_stmt_close(stmt);
        throw Error(m);
    }
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
        MYSQL_FIELD* f = mysql_fetch_fields(meta);
        for (unsigned i = 0; i < mysql_num_fields(meta); ++i) names.emplace_back(f[i].name ? f[i].name : "");
        mysql_free_result(meta);
    }
    mysql_stmt_close(stmt);
    return names;
}

}  // namespace tavrino::detail
