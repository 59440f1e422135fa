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

QueryResult QueryEngine::execute_query(const ConnectionManager& cm, const Uuid& connection_id, const std::string& sql,
                                       std::optional<std::uint32_t> page, std::optional<std::uint32_t> page_size) {
    const auto start = std::chrono::steady_clock::now();

    PoolHandle pool = cm.find_pool(connection_id);
    const dialect::Kind kind = dialect::kind_of(pool.kind);

    std::string to_run = sql;
    if (page && page_size && *page_size != 0) {
        // The offset in 64 bits: a product past 2^32 must not wrap round to an earlier page.
        std::uint64_t offset = static_cast<std::uint64_t>(*page) * *page_size;
        to_run = sql_is_select(sql) ? dialect::page_query(sql, dialect::Page{*page_size, offset}, kind)
                                    : std::string(trim_unicode(sql));
    }

    std::optional<std::uint64_t> total;
    if (page) {
        std::string count_sql = wrap_count(sql);
        if (!count_sql.empty()) {
            std::optional<QueryResult> counted = try_count(pool, count_sql);
            if (!counted) {
                // MariaDB refuses a derived table whose columns repeat a name: counted again
                // under column names of its own.
                std::vector<std::string> names;
                try {
                    names = prepared_column_names(pool, sql);
                } catch (const Error&) {
                }
                if (repeats_a_name(names)) counted = try_count(pool, dialect::count_with_column_names(sql, names.size()));
            }
            if (counted && !counted->rows.empty()) {
                std::int64_t n = cell_i64(counted->rows.front(), 0, "count");
                total = n < 0 ? 0 : static_cast<std::uint64_t>(n);
            }
        }
    }

    detail::RowsCollector collector;
    // Rows are read one at a time even here: libpq and Connector/C then never hold the whole
    // result beside its converted copy, and the benchmark shows it is the faster way too.
    detail::run_text(pool, to_run, collector, nullptr, true);
    QueryResult result = std::move(collector.result);

    if (result.columns.empty() && sql_is_select_or_with(sql)) {
        try {
            result.columns = prepared_column_names(pool, sql);
        } catch (const Error&) {
            // The names stay empty.
        }
    }

    result.total_count = total;
    result.page = page;
    result.page_size = page_size;
    result.execution_time_ms = elapsed_ms(start);
    return result;
}

}  // namespace tavrino
