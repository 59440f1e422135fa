// Running one SQL text and answering its whole result at once, optionally one page of it.
#include <algorithm>
#include <chrono>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "core/query_engine/runner_detail.hpp"
#include "core/query_engine/sql_text.hpp"

namespace tavrino {
namespace {

// A count that fails gives no total: the page itself still runs and reports its own failure.
std::optional<QueryResult> try_count(const PoolHandle& pool, const std::string& count_sql) {
    try {
        return run_statement(pool, count_sql);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool repeats_a_name(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    auto d = std::chrono::steady_clock::now() - start;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

bool sql_is_select(std::string_view sql) { return upper_prefix(trim_unicode(sql), 6) == "SELECT"; }

bool sql_is_select_or_with(std::string_view sql) {
    std::string_view t = trim_unicode(sql);
    return upper_prefix(t, 6) == "SELECT" || upper_prefix(t, 4) == "WITH";
}

std::string wrap_count(std::string_view sql) {
    if (!sql_is_select(sql)) return "";
    return "SELECT COUNT(*) FROM (" + dialect::statement_body(sql) + ") AS __tavrino_count_q";
}

std::string wrap_pagination_u64(std::string_view sql, std::uint64_t limit, std::uint64_t offset) {
    std::string_view t = trim_unicode(sql);
    if (!sql_is_select(t)) return std::string(t);
    return "SELECT * FROM (" + dialect::statement_body(t) + ") AS __tavrino_q LIMIT " + std::to_string(limit) +
           " OFFSET " + std::to_string(offset);
}

std::string wrap_pagination(std::string_view sql, std::uint32_t limit, std::uint32_t offset) {
    return wrap_pagination_u64(sql, limit, offset);
}

namespace {

// What a run of execute_query executes, and the total when a page was asked for.
struct PlannedRun {
    std::string to_run;
    std::optional<std::uint64_t> total;
};

PlannedRun plan_run(const PoolHandle& pool, const std::string& sql, std::optional<std::uint32_t> page,
                    std::optional<std::uint32_t> page_size) {
    const dialect::Kind kind = dialect::kind_of(pool.kind);
    PlannedRun run{sql, std::nullopt};
    if (page && page_size && *page_size != 0) {
        // The offset in 64 bits: a product past 2^32 must not wrap round to an earlier page.
        std::uint64_t offset = static_cast<std::uint64_t>(*page) * *page_size;
        run.to_run = sql_is_select(sql) ? dialect::page_query(sql, dialect::Page{*page_size, offset}, kind)
                                        : std::string(trim_unicode(sql));
    }
    if (!page) return run;
    std::string count_sql = wrap_count(sql);
    if (count_sql.empty()) return run;
    std::optional<QueryResult> counted = try_count(pool, count_sql);
    if (!counted) {
        // MariaDB refuses a derived table whose columns repeat a name: counted again under
        // column names of its own.
        std::vector<std::string> names;
        try {
            names = prepared_column_names(pool, sql);
        } catch (const Error&) {
        }
        if (repeats_a_name(names)) counted = try_count(pool, dialect::count_with_column_names(sql, names.size()));
    }
    if (counted && !counted->rows.empty()) {
        std::int64_t n = cell_i64(counted->rows.front(), 0, "count");
        run.total = n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    return run;
}

// A run without rows still names its columns when the text is a query.
std::vector<std::string> names_without_rows(const PoolHandle& pool, const std::string& sql) {
    if (!sql_is_select_or_with(sql)) return {};
    try {
        return prepared_column_names(pool, sql);
    } catch (const Error&) {
        return {};  // the names stay empty
    }
}

// Writes execute_query's answer while the rows arrive: each row goes to JSON as it is read and
// is not kept, so only the answer's text grows. The fields are those of the QueryResult record,
// in its order.
class AnswerWriter final : public ResultVisitor {
public:
    void on_columns(const std::vector<ResultColumn>& cols) override { current_ = &cols; }
    bool on_row(Row&& row) override {
        if (!head_) {
            std::vector<std::string> names;
            if (current_) {
                for (const auto& c : *current_) names.push_back(c.name);
            }
            write_head(names);
        }
        write_row(w_, row);
        return true;
    }
    bool on_statement_done(std::uint64_t n) override {
        affected_ += n;
        return true;
    }
    bool has_rows() const { return head_; }

    std::string finish(const std::vector<std::string>& names_if_no_rows, const std::optional<std::uint64_t>& total,
                       std::optional<std::uint32_t> page, std::optional<std::uint32_t> page_size,
                       std::uint64_t elapsed) {
        if (!head_) write_head(names_if_no_rows);
        w_.end_array();
        w_.key("affected_rows").u64(affected_);
        w_.key("execution_time_ms").u64(elapsed);
        auto opt = [&](const char* key, std::optional<std::uint64_t> v) {
            w_.key(key);
            v ? w_.u64(*v) : w_.null();
        };
        opt("total_count", total);
        opt("page", page);
        opt("page_size", page_size);
        w_.end_object();
        return w_.take();
    }

private:
    void write_head(const std::vector<std::string>& names) {
        head_ = true;
        w_.begin_object();
        w_.key("columns");
        write_text_list(w_, names);
        w_.key("rows").begin_array();
    }

    JsonWriter w_{64 * 1024};
    const std::vector<ResultColumn>* current_ = nullptr;
    bool head_ = false;
    std::uint64_t affected_ = 0;
};

}  // namespace

QueryResult QueryEngine::execute_query(const ConnectionManager& cm, const Uuid& connection_id, const std::string& sql,
                                       std::optional<std::uint32_t> page, std::optional<std::uint32_t> page_size) {
    const auto start = std::chrono::steady_clock::now();
    PoolHandle pool = cm.find_pool(connection_id);
    PlannedRun run = plan_run(pool, sql, page, page_size);

    detail::RowsCollector collector;
    // Rows are read one at a time even here: libpq and Connector/C then never hold the whole
    // result beside its converted copy, and the benchmark shows it is the faster way too.
    detail::run_text(pool, run.to_run, collector, nullptr, true);
    QueryResult result = std::move(collector.result);
    if (result.columns.empty()) result.columns = names_without_rows(pool, sql);

    result.total_count = run.total;
    result.page = page;
    result.page_size = page_size;
    result.execution_time_ms = elapsed_ms(start);
    return result;
}

std::string QueryEngine::execute_query_json(const ConnectionManager& cm, const Uuid& connection_id,
                                            const std::string& sql, std::optional<std::uint32_t> page,
                                            std::optional<std::uint32_t> page_size) {
    const auto start = std::chrono::steady_clock::now();
    PoolHandle pool = cm.find_pool(connection_id);
    PlannedRun run = plan_run(pool, sql, page, page_size);
    AnswerWriter answer;
    detail::run_text(pool, run.to_run, answer, nullptr, true);
    std::vector<std::string> names;
    if (!answer.has_rows()) names = names_without_rows(pool, sql);
    return answer.finish(names, run.total, page, page_size, elapsed_ms(start));
}

}  // namespace tavrino
