// The query operations over the connection manager. QueryEngine holds no state of its own: every
// operation finds its connection's pool with ConnectionManager::find_pool and works on that
// handle, holding no map lock. The operations are implemented in one source file per area
// (execution and streaming, catalog, structure, table pages, mutations).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection_manager/connection_manager.hpp"
#include "core/dialect/dialect.hpp"
#include "core/model.hpp"
#include "core/records.hpp"
#include "runtime/runtime.hpp"

namespace tavrino {

// The texts by which SQL-building code tells the kinds apart.
inline const char* dialect_name(DatabaseType t) noexcept { return dialect::name(dialect::kind_of(t)); }

class QueryEngine {
public:
    // ---- execution (execute.cpp) ----
    static QueryResult execute_query(const ConnectionManager& cm, const Uuid& connection_id, const std::string& sql,
                                     std::optional<std::uint32_t> page, std::optional<std::uint32_t> page_size);
    // The same run answered as the JSON text of its QueryResult, written while the rows are read
    // (no row is kept beside the text).
    static std::string execute_query_json(const ConnectionManager& cm, const Uuid& connection_id,
                                          const std::string& sql, std::optional<std::uint32_t> page,
                                          std::optional<std::uint32_t> page_size);

    // ---- streaming (streaming.cpp) ----
    // Sends "query-metadata", "query-batch", "query-complete" to `events`; a failure is thrown
    // (the caller sends "query-error"). Stops without further events once `token` is cancelled.
    static void execute_query_streaming(runtime::EventSink& events, const Uuid& query_id,
                                        const ConnectionManager& cm, const Uuid& connection_id,
                                        const std::string& sql, const runtime::CancellationToken& token);

    // ---- catalog (catalog.cpp) ----
    static std::vector<std::string> get_databases(const ConnectionManager& cm, const Uuid& connection_id);
    static std::vector<std::string> get_tables(const ConnectionManager& cm, const Uuid& connection_id);
    static std::vector<SidebarItem> get_sidebar_items(const ConnectionManager& cm, const Uuid& connection_id);

    // ---- structure (structure.cpp) ----
    // `schema`: on PostgreSQL the table's schema (absent: "public", and the metadata names the
    // table as the search path finds it); MySQL and SQLite ignore it.
    static TableStructure get_table_structure(const ConnectionManager& cm, const Uuid& connection_id,
                                              const std::string& table_name,
                                              const std::optional<std::string>& schema = std::nullopt);
    static TableMetadata get_table_metadata(const ConnectionManager& cm, const Uuid& connection_id,
                                            const std::string& table_name,
                                            const std::optional<std::string>& schema = std::nullopt);

    // ---- table pages (table_data.cpp) ----
    static QueryResult get_table_data(const ConnectionManager& cm, const Uuid& connection_id,
                                      const std::string& table_name, std::uint32_t limit, std::uint32_t offset,
                                      const std::vector<FilterConfig>& filters,
                                      const std::optional<std::string>& sort_column,
                                      const std::optional<std::string>& sort_direction,
                                      const std::optional<std::string>& schema = std::nullopt);
    // `schema`: on PostgreSQL the table is named in that schema; MySQL and SQLite ignore it.
    static std::uint64_t get_table_count(const ConnectionManager& cm, const Uuid& connection_id,
                                         const std::string& table_name, const std::vector<FilterConfig>& filters,
                                         const std::optional<std::string>& schema = std::nullopt);
    // WHERE and ORDER BY clauses ("" when there is none) for a dialect ("postgres", "mysql", "sqlite").
    static std::string build_where_clause(const std::vector<FilterConfig>& filters, std::string_view dialect);
    static std::string build_order_clause(const std::optional<std::string>& sort_column,
                                          const std::optional<std::string>& sort_direction,
                                          std::string_view dialect);

    // ---- mutations (mutations.cpp) ----
    static std::uint64_t execute_mutations(const ConnectionManager& cm, const Uuid& connection_id,
                                           const std::vector<std::string>& statements);
    static void create_database(const ConnectionManager& cm, const Uuid& connection_id, const std::string& db_name);

    // ---- assistant (ai_schema_tables.cpp) ----
    static std::vector<AiSchemaTable> get_ai_schema_tables(const ConnectionManager& cm, const Uuid& connection_id);
};

// Paged execution helpers.
std::string wrap_count(std::string_view sql);
std::string wrap_pagination(std::string_view sql, std::uint32_t limit, std::uint32_t offset);
bool type_name_is_text(std::string_view type_name);

// The builders by dialect text (see core/dialect/dialect.hpp for the rules).
std::string quote_identifier(std::string_view name, std::string_view dialect);
std::string quote_literal(std::string_view value, std::string_view dialect);

// The statement texts of a table page, a table count and database creation, from the already
// built clauses.
std::string table_page_sql(std::string_view table_name, std::string_view where_clause,
                           std::string_view order_clause, std::uint32_t limit, std::uint32_t offset,
                           std::string_view dialect);
std::string table_count_sql(std::string_view table_name, std::string_view where_clause, std::string_view dialect);
std::string create_database_sql(std::string_view db_name, std::string_view dialect);

}  // namespace tavrino
