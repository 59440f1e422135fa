// PostgreSQL adapter: results in text form over libpq, several statements per text, rows one at
// a time in single-row mode when streaming.
#include <algorithm>
#include <cstring>

#include "core/client_error.hpp"
#include "core/client_handles.hpp"
#include "core/connection_manager/pool.hpp"
#include "core/error.hpp"
#include "core/query_engine/runner_detail.hpp"

namespace tavrino::detail {
namespace {

std::string result_error(const PGresult* r, PGconn* conn) { return client_error::message(r, conn); }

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

// Reads and drops the rows of a COPY ... TO STDOUT.
void skip_copy_out(PGconn* conn) {
    char* buf = nullptr;
    while (PQgetCopyData(conn, &buf, 0) > 0) PQfreemem(buf);
}

class PgCursor final : public Cursor, private RawRowColumns {
public:
    PgCursor(PGconn* conn, bool streaming) : conn_(conn), streaming_(streaming) {}
    ~PgCursor() override {
        res_.reset();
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
        if (streaming_) PQsetSingleRowMode(conn_);
    }

    Step next() override {
        for (;;) {
            if (res_) {
                if (row_ + 1 < nrows_) {
                    ++row_;
                    return Step::Row;
                }
                ExecStatusType st = PQresultStatus(res_.get());
                res_.reset();
                if (st == PGRES_TUPLES_OK) {
                    in_row_set_ = false;
                    return Step::StatementDone;
                }
            }
            PgResult r(PQgetResult(conn_));
            if (!r) {
                finished_ = true;
                check_session();
                return Step::End;
            }
            switch (PQresultStatus(r.get())) {
                case PGRES_SINGLE_TUPLE:
                case PGRES_TUPLES_OK: {
                    bool last = PQresultStatus(r.get()) == PGRES_TUPLES_OK;
                    if (!in_row_set_) {
                        describe(r.get());
                        in_row_set_ = true;
                    }
                    nrows_ = PQntuples(r.get());
                    row_ = -1;
                    affected_ = last ? tag_count(r.get(), true) : 0;
                    res_ = std::move(r);
                    continue;
                }
                case PGRES_COMMAND_OK:
                    affected_ = tag_count(r.get(), false);
                    return Step::StatementDone;
                case PGRES_EMPTY_QUERY:
                case PGRES_NONFATAL_ERROR:
                    continue;
                case PGRES_COPY_IN:
                    // Nothing can feed it from here; the server ends the statement with this text.
                    PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here");
                    continue;
                case PGRES_COPY_OUT:
                    skip_copy_out(conn_);
                    continue;
                default: {
                    std::string msg = result_error(r.get(), conn_);
                    r.reset();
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
            if (PQgetisnull(res_.get(), row_, c)) {
                out[static_cast<std::size_t>(c)] = std::monostate{};
            } else {
                convert_text_cell(rules_[static_cast<std::size_t>(c)], PQgetvalue(res_.get(), row_, c),
                                  static_cast<std::size_t>(PQgetlength(res_.get(), row_, c)),
                                  out[static_cast<std::size_t>(c)]);
            }
        }
    }

    const RawRow& raw_row() override { return *this; }
    RawCell cell(std::size_t i) const override {
        RawCell c;
        const int col = static_cast<int>(i);
        if (!PQgetisnull(res_.get(), row_, col)) {
            c.storage = RawCell::Storage::Text;
            c.data = PQgetvalue(res_.get(), row_, col);
            c.size = static_cast<std::size_t>(PQgetlength(res_.get(), row_, col));
        }
        return c;
    }

    void abandon() override {
        res_.reset();
        if (!finished_) drain();
    }

    bool finished() const override { return finished_; }

private:
    [[noreturn]] void fail_send() {
        finished_ = true;
        std::string m = client_error::message(conn_, "The query could not be sent");
        if (PQstatus(conn_) != CONNECTION_OK) reusable_ = false;
        throw Error(m);
    }

    void describe(PGresult* r) {
        int n = PQnfields(r);
        columns_.clear();
        rules_.clear();
        raw_columns.clear();
        for (int c = 0; c < n; ++c) {
            raw_columns.push_back(RawColumn{PQfname(r, c), PQftype(r, c)});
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
        while (PgResult r{PQgetResult(conn_)}) {
            ExecStatusType st = PQresultStatus(r.get());
            if (st == PGRES_COPY_IN) {
                PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here");
            } else if (st == PGRES_COPY_OUT) {
                skip_copy_out(conn_);
            }
        }
        if (PQstatus(conn_) != CONNECTION_OK) reusable_ = false;
        check_session();
    }

    PGconn* conn_;
    bool streaming_;
    PgResult res_;
    int nrows_ = 0;
    int row_ = -1;
    bool in_row_set_ = false;
    bool finished_ = false;
    std::vector<CellRule> rules_;
};

}  // namespace

template <>
std::unique_ptr<Cursor> PgEngine::text_cursor(PGconn* conn, std::string_view sql, bool streaming,
                                              const std::function<void()>& after_send) {
    refuse_nul(sql);
    auto c = std::make_unique<PgCursor>(conn, streaming);
    c->start_text(sql);
    if (after_send) after_send();
    return c;
}

template <>
std::unique_ptr<Cursor> PgEngine::param_cursor(PGconn* conn, std::string_view sql, const Params& params) {
    refuse_nul(sql);
    refuse_nul_params(params);
    auto c = std::make_unique<PgCursor>(conn, false);
    c->start_params(sql, params);
    return c;
}

template <>
std::unique_ptr<Cursor> PgEngine::statement_cursor(PGconn* conn, std::string_view sql,
                                                   const std::function<void()>& after_send) {
    refuse_nul(sql);
    // The extended protocol runs exactly one statement; rows come one at a time.
    auto c = std::make_unique<PgCursor>(conn, true);
    c->start_params(sql, Params{});
    if (after_send) after_send();
    return c;
}

namespace {

// The result must have the wanted status; otherwise its message is thrown.
PgResult expect(PgResult r, ExecStatusType want, PGconn* conn) {
    if (PQresultStatus(r.get()) != want) throw Error(result_error(r.get(), conn));
    return r;
}

void prepare_unnamed(PGconn* conn, std::string_view sql) {
    refuse_nul(sql);
    std::string s(sql);
    expect(PgResult(PQprepare(conn, "", s.c_str(), 0, nullptr)), PGRES_COMMAND_OK, conn);
}

// Rows per pipeline sync: the answers of one group are read before the next is sent, so neither
// side ever waits on a full socket.
constexpr std::size_t kPipelineGroup = 1000;

}  // namespace

template <>
std::vector<std::string> PgEngine::prepared_columns(PGconn* conn, std::string_view sql) {
    prepare_unnamed(conn, sql);
    PgResult r = expect(PgResult(PQdescribePrepared(conn, "")), PGRES_COMMAND_OK, conn);
    std::vector<std::string> names;
    for (int c = 0; c < PQnfields(r.get()); ++c) names.emplace_back(PQfname(r.get(), c));
    return names;
}

template <>
std::uint64_t PgEngine::execute_batch(PGconn* conn, std::string_view sql, const std::vector<Params>& rows) {
    prepare_unnamed(conn, sql);
    if (!PQenterPipelineMode(conn)) throw Error(client_error::message(conn));
    std::uint64_t total = 0;
    std::optional<std::string> failure;
    std::optional<BatchRowError> row_failure;
    std::vector<const char*> values;
    for (std::size_t first = 0; first < rows.size() && !failure; first += kPipelineGroup) {
        const std::size_t end = std::min(rows.size(), first + kPipelineGroup);
        std::size_t sent = first;
        for (; sent < end; ++sent) {
            values.clear();
            for (const auto& p : rows[sent]) values.push_back(p ? p->c_str() : nullptr);
            if (!PQsendQueryPrepared(conn, "", static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0)) {
                failure = client_error::message(conn);
                break;
            }
        }
        const bool synced = PQpipelineSync(conn) == 1;
        if (!synced && !failure) failure = client_error::message(conn);
        // Every answer of the group up to its sync point: each row's results end with a null,
        // the sync point with its own result. The first failed row's message is kept.
        std::size_t row = first;
        for (;;) {
            PgResult r(PQgetResult(conn));
            if (!r) {
                ++row;
                if (PQstatus(conn) != CONNECTION_OK || (!synced && row >= sent)) break;
                continue;
            }
            ExecStatusType st = PQresultStatus(r.get());
            if (st == PGRES_PIPELINE_SYNC) break;
            if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
                total += tag_count(r.get(), st == PGRES_TUPLES_OK);
            } else if (st != PGRES_PIPELINE_ABORTED && !failure) {
                row_failure.emplace(row, result_error(r.get(), conn));
                failure = row_failure->what();
            }
        }
        if (PQstatus(conn) != CONNECTION_OK) {
            if (!failure) failure = client_error::message(conn);
            break;
        }
    }
    PQexitPipelineMode(conn);
    if (row_failure) throw *row_failure;
    if (failure) throw Error(*failure);
    return total;
}

namespace {

// The row of a COPY failure, from its context line "COPY <table>, line N[, column ...][: ...]".
std::optional<std::size_t> copy_failure_row(const PGresult* r, std::string_view table_name) {
    const char* ctx = PQresultErrorField(r, PG_DIAG_CONTEXT);
    if (!ctx) return std::nullopt;
    const std::string prefix = "COPY " + std::string(table_name) + ", line ";
    std::string_view rest(ctx);
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.starts_with(prefix)) continue;
        std::size_t n = 0, i = prefix.size();
        if (i >= line.size() || line[i] < '0' || line[i] > '9') continue;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + static_cast<std::size_t>(line[i] - '0');
        if (n == 0) continue;
        return n - 1;
    }
    return std::nullopt;
}

// COPY data goes out in pieces of about this size.
constexpr std::size_t kCopyPiece = std::size_t{64} << 10;

// Data for a COPY in progress. A piece libpq does not take means the server has refused the COPY
// (or the connection is gone): the rest is dropped, and the COPY's answer says why.
class PgCopyWriter final : public CopyInWriter {
public:
    PgCopyWriter() { buf_.reserve(kCopyPiece + 4096); }
    void start(PGconn* conn) {
        conn_ = conn;
        refused_ = false;
        buf_.clear();
    }
    void write(std::string_view data) override {
        if (refused_) return;
        buf_.append(data);
        if (buf_.size() >= kCopyPiece) flush();
    }
    void flush() {
        // libpq takes a piece with an int length.
        for (std::size_t at = 0; at < buf_.size() && !refused_;) {
            const std::size_t n = std::min<std::size_t>(buf_.size() - at, std::size_t{1} << 30);
            if (PQputCopyData(conn_, buf_.data() + at, static_cast<int>(n)) != 1) refused_ = true;
            at += n;
        }
        buf_.clear();
    }

private:
    PGconn* conn_ = nullptr;
    std::string buf_;
    bool refused_ = false;
};

// Leaves the connection out of any transaction, or marks it not to be kept.
void end_transaction(PGconn* conn, bool& keep) {
    if (PQstatus(conn) != CONNECTION_OK) {
        keep = false;
        return;
    }
    if (PQtransactionStatus(conn) == PQTRANS_IDLE) return;
    PgResult r(PQexec(conn, "ROLLBACK"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) keep = false;
}

// One text: the server begins, copies and, once the data has ended, commits, so a batch waits
// for the server twice (the COPY's start and its end), not four times.
void start_copy(PGconn* conn, std::string_view copy_sql, bool& keep) {
    refuse_nul(copy_sql);
    const std::string sql = "BEGIN; " + std::string(copy_sql) + "; COMMIT";
    PgResult r(PQexec(conn, sql.c_str()));
    if (PQresultStatus(r.get()) == PGRES_COPY_IN) return;
    std::string m = result_error(r.get(), conn);
    r.reset();
    while (PgResult more{PQgetResult(conn)}) {
    }
    end_transaction(conn, keep);
    throw Error(m);
}

// After the end of the data: the COPY's answer and the COMMIT's. The rows copied; the failure
// thrown once the connection is out of its transaction.
std::uint64_t finish_copy(PGconn* conn, std::string_view table_name, bool& keep) {
    std::uint64_t total = 0;
    std::optional<std::string> server;
    std::optional<std::size_t> row;
    bool copied = false;
    while (PgResult done{PQgetResult(conn)}) {
        ExecStatusType st = PQresultStatus(done.get());
        if (st == PGRES_COMMAND_OK) {
            // The COPY's own tag first, then the COMMIT's.
            if (!copied) total = tag_count(done.get(), false);
            copied = true;
        } else if (st == PGRES_COPY_IN) {
            // Still waiting for data after a failed end: nothing more can go through this session.
            keep = false;
            if (!server) server = client_error::message(conn);
            break;
        } else if (!server) {
            server = result_error(done.get(), conn);
            row = copy_failure_row(done.get(), table_name);
        }
    }
    end_transaction(conn, keep);
    if (server && row) throw BatchRowError(*row, *server);
    if (server) throw Error(*server);
    return total;
}

// Ends the data: normally, or giving it up (the server then rolls the COPY back).
std::optional<std::string> end_copy(PGconn* conn, const char* abandon) {
    if (PQputCopyEnd(conn, abandon) != 1) return client_error::message(conn);
    return std::nullopt;
}

constexpr const char* kAbandoned = "the data could not be read to its end";

}  // namespace

std::uint64_t pg_copy_in(PGconn* conn, std::string_view copy_sql, std::string_view table_name,
                         const std::function<void(CopyInWriter&)>& feed, bool& keep) {
    start_copy(conn, copy_sql, keep);
    std::exception_ptr fed_failure;
    {
        PgCopyWriter writer;
        writer.start(conn);
        try {
            feed(writer);
            writer.flush();
        } catch (...) {
            fed_failure = std::current_exception();
        }
    }
    std::optional<std::string> client_failure = end_copy(conn, fed_failure ? kAbandoned : nullptr);
    std::uint64_t total = 0;
    try {
        total = finish_copy(conn, table_name, keep);
    } catch (...) {
        if (!fed_failure) throw;
    }
    if (fed_failure) std::rethrow_exception(fed_failure);
    if (client_failure) throw Error(*client_failure);
    return total;
}

template <>
std::function<void()> PgEngine::cancel_action(const std::shared_ptr<PgPool>&, PGconn* conn) {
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
