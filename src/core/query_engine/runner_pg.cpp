// PostgreSQL adapter: results in text form over libpq, several statements per text, rows one at
// a time in single-row mode when streaming.
#include <cstring>

#include "core/error.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino::detail {
namespace {

std::string trim_message(const char* m) {
    std::string s = m ? m : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string result_error(const PGresult* r, PGconn* conn) {
    if (r) {
        const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) return primary;
        std::string m = trim_message(PQresultErrorMessage(r));
        if (!m.empty()) return m;
    }
    std::string m = trim_message(PQerrorMessage(conn));
    return m.empty() ? "The database reported an unknown error" : m;
}

// Rows changed, from the command tag. A statement that returns rows changed nothing unless it
// is a data change with RETURNING.
std::uint64_t tag_count(PGresult* r, bool returns_rows) {
    const char* tag = PQcmdStatus(r);
    if (returns_rows) {
        if (!tag) return 0;
        std::string_view t(tag);
        if (!(t.starts_with("INSERT") || t.starts_with("UPDATE") || t.starts_with("DELETE") ||
              t.starts_with("MERGE"))) {
            return 0;
        }
    }
    const char* n = PQcmdTuples(r);
    if (!n || !*n) return 0;
    return std::strtoull(n, nullptr, 10);
}

class PgCursor final : public Cursor {
public:
    PgCursor(PGconn* conn, bool streaming) : conn_(conn), streaming_(streaming) {}
    ~PgCursor() override {
        if (res_) PQclear(res_);
        if (!finished_) drain();
    }

    void start_text(std::string_view sql) {
        std::string s(sql);
        if (!PQsendQuery(conn_, s.c_str())) fail_send();
        if (streaming_) PQsetSingleRowMode(conn_);
    }

    void start_params(std::string_view sql, const Params& params) {
        std::string s(sql);
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
        if (!PQsendQueryParams(conn_, s.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0)) {
            fail_send();
        }
    }

    Step next() override {
        for (;;) {
            if (res_) {
                if (row_ + 1 < nrows_) {
                    ++row_;
                    return Step::Row;
                }
                ExecStatusType st = PQresultStatus(res_);
                PQclear(res_);
                res_ = nullptr;
                if (st == PGRES_TUPLES_OK) {
                    in_row_set_ = false;
                    return Step::StatementDone;
                }
            }
            PGresult* r = PQgetResult(conn_);
            if (!r) {
                finished_ = true;
                check_session();
                return Step::End;
            }
            switch (PQresultStatus(r)) {
                case PGRES_SINGLE_TUPLE:
                case PGRES_TUPLES_OK: {
                    bool last = PQresultStatus(r) == PGRES_TUPLES_OK;
                    if (!in_row_set_) {
                        describe(r);
                        in_row_set_ = true;
                    }
                    res_ = r;
                    nrows_ = PQntuples(r);
                    row_ = -1;
                    affected_ = last ? tag_count(r, true) : 0;
                    continue;
                }
                case PGRES_COMMAND_OK:
                    affected_ = tag_count(r, false);
                    PQclear(r);
                    return Step::StatementDone;
                case PGRES_EMPTY_QUERY:
                case PGRES_NONFATAL_ERROR:
                    PQclear(r);
                    continue;
                case PGRES_COPY_IN:
                    PQclear(r);
                    // Nothing can feed it from here; the server ends the statement with this text.
                    PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here");
                    continue;
                case PGRES_COPY_OUT: {
                    PQclear(r);
                    char* buf = nullptr;
                    while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
                    continue;
                }
                default: {
                    std::string msg = result_error(r, conn_);
                    PQclear(r);
                    drain();
                    throw Error(msg);
                }
            }
        }
    }

    void read_row(Row& out) override {
        const int n = static_cast<int>(rules_.size());
        out.resize(rules_.size());
        for (int c = 0; c < n; ++c) {
            if (PQgetisnull(res_, row_, c)) {
                out[static_cast<std::size_t>(c)] = std::monostate{};
            } else {
                convert_text_cell(rules_[static_cast<std::size_t>(c)], PQgetvalue(res_, row_, c),
                                  static_cast<std::size_t>(PQgetlength(res_, row_, c)),
                                  out[static_cast<std::size_t>(c)]);
            }
        }
    }

    void abandon() override {
        if (res_) {
            PQclear(res_);
            res_ = nullptr;
        }
        if (!finished_) drain();
    }

    bool finished() const override { return finished_; }

private:
    [[noreturn]] void fail_send() {
        finished_ = true;
        std::string m = trim_message(PQerrorMessage(conn_));
        if (PQstatus(conn_) != CONNECTION_OK) reusable_ = false;
        throw Error(m.empty() ? "The query could not be sent" : m);
    }

    void describe(PGresult* r) {
        int n = PQnfields(r);
        columns_.clear();
        rules_.clear();
        for (int c = 0; c < n; ++c) {
            ResultColumn col{PQfname(r, c), pg_type_name(PQftype(r, c))};
            rules_.push_back(pg_rule(col.type_name));
            columns_.push_back(std::move(col));
        }
        columns_changed_ = true;
    }

    // A text that changed a setting the conversion relies on (SET DateStyle, SET TimeZone, ...)
    // leaves the connection unlike the pool's others: it is closed after the run instead.
    void check_session() {
        auto is = [&](const char* name, std::string_view want) {
            const char* v = PQparameterStatus(conn_, name);
            return v && std::string_view(v) == want;
        };
        const char* ds = PQparameterStatus(conn_, "DateStyle");
        if (!ds || std::string_view(ds).rfind("ISO", 0) != 0 || !is("TimeZone", "UTC") ||
            !is("IntervalStyle", "postgres") || !is("client_encoding", "UTF8")) {
            reusable_ = false;
        }
    }

    // Reads every remaining result so the connection can take the next command.
    void drain() {
        finished_ = true;
        while (PGresult* r = PQgetResult(conn_)) {
            ExecStatusType st = PQresultStatus(r);
            PQclear(r);
            if (st == PGRES_COPY_IN) {
                PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here");
            } else if (st == PGRES_COPY_OUT) {
                char* buf = nullptr;
                while (PQgetCopyData(conn_, &buf, 0) > 0) PQfreemem(buf);
            }
        }
        if (PQstatus(conn_) != CONNECTION_OK) reusable_ = false;
        check_session();
    }

    PGconn* conn_;
    bool streaming_;
    PGresult* res_ = nullptr;
    int nrows_ = 0;
    int row_ = -1;
    bool in_row_set_ = false;
    bool finished_ = false;
    std::vector<CellRule> rules_;
};

}  // namespace

std::unique_ptr<Cursor> pg_text_cursor(PGconn* conn, std::string_view sql, bool streaming) {
    refuse_nul(sql);
    auto c = std::make_unique<PgCursor>(conn, streaming);
    c->start_text(sql);
    return c;
}

std::unique_ptr<Cursor> pg_param_cursor(PGconn* conn, std::string_view sql, const Params& params) {
    refuse_nul(sql);
    refuse_nul_params(params);
    auto c = std::make_unique<PgCursor>(conn, false);
    c->start_params(sql, params);
    return c;
}

std::vector<std::string> pg_prepared_columns(PGconn* conn, std::string_view sql) {
    refuse_nul(sql);
    std::string s(sql);
    PGresult* r = PQprepare(conn, "", s.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        std::string m = result_error(r, conn);
        PQclear(r);
        throw Error(m);
    }
    PQclear(r);
    r = PQdescribePrepared(conn, "");
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
        std::string m = result_error(r, conn);
        PQclear(r);
        throw Error(m);
    }
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(r); ++c) names.emplace_back(PQfname(r, c));
    PQclear(r);
    return names;
}

std::function<void()> pg_cancel_action(PGconn* conn) {
    std::shared_ptr<PGcancel> cancel(PQgetCancel(conn), [](PGcancel* c) {
        if (c) PQfreeCancel(c);
    });
    return [cancel] {
        if (!cancel) return;
        char err[256];
        PQcancel(cancel.get(), err, sizeof err);
    };
}

}  // namespace tavrino::detail
