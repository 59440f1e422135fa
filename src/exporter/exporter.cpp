/*
 * Exports tables to files along two paths. run_export chooses CSV, JSON or SQL for a list of
 * tables, streams each table's rows through TableRows into a writer and reports progress and
 * completion as events. An exception passes through to the caller, for whom send_export_error
 * builds the matching event. export_table_data writes one filtered and sorted view through
 * ViewRows, sends no events and returns the row count. It takes its own file claim, whereas
 * run_export works under a claim handed in by its caller, which may be null.
 */
#include "exporter/exporter.hpp"

#include <set>

#include "core/dialect/dialect.hpp"
#include "core/query_engine/runner.hpp"
#include "exporter/file_sink.hpp"
#include "exporter/table_catalog.hpp"
#include "exporter/table_writers.hpp"
#include "exporter/view_export.hpp"

namespace tavrino::exporter {
namespace {

constexpr std::uint64_t kProgressEvery = 1000;

void send(runtime::EventSink& events, const ExportProgress& p) {
    try {
        events.emit("export-progress", to_json(p));
    } catch (...) {
        // A progress event that cannot be sent changes nothing about the export.
    }
}

// The pool of the kind found at the start; gone (or replaced by another kind) is "Connection
// not found".
PoolHandle pool_of_kind(const ConnectionManager& cm, const Uuid& connection_id, DatabaseType kind) {
    // Looked up afresh at each step, so a connection closed or replaced between two tables ends
    // the export. Quoting and value formatting were chosen for the first kind and would not suit
    // another.
    PoolHandle pool = cm.find_pool(connection_id);
    if (pool.kind != kind) throw Error("Connection not found");
    return pool;
}

// Feeds one table's rows to its writer, counting them and reporting every 1000th.
class TableRows final : public ResultVisitor {
public:
    // The writer, event sink and both names are held by reference and must outlive the streaming
    // call.
    TableRows(TableWriter& writer, runtime::EventSink& events, const std::string& export_id, const std::string& table)
        : writer_(writer), events_(events), export_id_(export_id), table_(table) {}
    bool wants_raw() const override { return true; }
    bool on_raw_row(const RawRow& row) override {
        writer_.row(row);
        // The count starts again for each table, and no event marks a remainder: a table of 2500
        // rows reports 1000 and 2000 only.
        if (++count_ % kProgressEvery == 0) send(events_, ExportProgress{export_id_, table_, count_, "processing", {}});
        return true;
    }
    bool on_row(Row&&) override { return true; }

private:
    TableWriter& writer_;
    runtime::EventSink& events_;
    const std::string& export_id_;
    const std::string& table_;
    std::uint64_t count_ = 0;
};

void write_table_rows(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                      DatabaseType kind, const std::string& export_id, const std::string& table, TableWriter& writer) {
    PoolHandle pool = pool_of_kind(cm, connection_id, kind);
    // MySQL gets a column list built for the table in place of the star. The other kinds select
    // every column as it is.
    const std::string columns = kind == DatabaseType::MySql ? mysql_select_list(pool, table) : "*";
    const std::string sql = "SELECT " + columns + " FROM " + dialect::quote_identifier(table, dialect::kind_of(kind));
    TableRows rows(writer, events, export_id, table);
    stream_statement(pool, sql, rows);
    // Reached only when the whole table has streamed. A failed query throws past it and leaves the
    // output without its closing part.
    writer.finish();
}

void send_complete(runtime::EventSink& events, const std::string& export_id, ExportClaim* claim) {
    // The claim goes back before the event is sent, so a listener that starts another export to
    // the same files on "complete" is not refused. Callers close their files first, for the same
    // reason. On failure this is never reached and the claim stays with its owner.
    if (claim) claim->release();
    send(events, ExportProgress{export_id, "", 0, "complete", {}});
}

// Writes each table to a file of its own, with make_writer supplying the format. Tables run one
// after another, so a failure in the third leaves the first two files finished and no "complete"
// event sent.
template <class MakeWriter>
void export_file_per_table(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                           const std::string& export_id, const ExportOptions& options, std::string_view extension,
                           ExportClaim* claim, MakeWriter make_writer) {
    // Throws before any file is opened if the connection is already gone at the start.
    const DatabaseType kind = cm.find_pool(connection_id).kind;
    for (const auto& table : options.tables) {
        FileSink sink(table_file_path(options.output_path, table, options.tables.size(), extension));
        auto writer = make_writer(sink, kind);
        write_table_rows(events, cm, connection_id, kind, export_id, table, *writer);
        // Closed explicitly so that the file is finished before the next table begins or
        // completion is announced.
        sink.close();
    }
    send_complete(events, export_id, claim);
}

}  // namespace

void send_export_error(runtime::EventSink& events, const std::string& export_id, const std::string& message) {
    send(events, ExportProgress{export_id, "", 0, "error", message});
}

void do_export_csv(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& export_id, const ExportOptions& options, ExportClaim* claim) {
    export_file_per_table(events, cm, connection_id, export_id, options, "csv", claim, [](FileSink& sink, DatabaseType kind) {
        return std::make_unique<CsvTableWriter>(sink, kind);
    });
}

void do_export_json(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                    const std::string& export_id, const ExportOptions& options, ExportClaim* claim) {
    export_file_per_table(events, cm, connection_id, export_id, options, "json", claim, [](FileSink& sink, DatabaseType kind) {
        return std::make_unique<JsonTableWriter>(sink, kind);
    });
}

void do_export_sql(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& export_id, const ExportOptions& options, ExportClaim* claim) {
    const DatabaseType kind = cm.find_pool(connection_id).kind;
    const dialect::Kind k = dialect::kind_of(kind);
    FileSink sink(options.output_path);
    if (kind == DatabaseType::MySql && !options.tables.empty() && (options.include_schema || options.include_data)) {
        sink.write(kMySqlScriptStart);
    }
    // PostgreSQL: foreign keys and indexes follow every table, so the rows load before them and a
    // key may name a table defined later in the file.
    std::vector<PgDefinition::Deferred> deferred;
    // Ids of the tables whose definitions are in this file, compared further down with the table
    // each foreign key refers to.
    std::set<std::string> defined;
    for (const auto& table : options.tables) {
        // Stays empty unless a PostgreSQL schema is being written, and so also decides whether
        // sequence text follows the rows.
        std::optional<PgDefinition> pg;
        if (options.include_schema) {
            if (kind == DatabaseType::Postgres) {
                pg = read_pg_definition(pool_of_kind(cm, connection_id, kind), table);
                defined.insert(pg->oid);
                deferred.insert(deferred.end(), pg->deferred.begin(), pg->deferred.end());
                sink.write(pg->table);
            } else {
                sink.write(get_create_table_sql(cm, connection_id, table, kind));
            }
            sink.write(";\n\n");
        }
        if (options.include_data) {
            // Built before the rows are streamed, and from the raw table name as well as the
            // quoted one.
            InsertTarget target =
                insert_target(pool_of_kind(cm, connection_id, kind), dialect::quote_identifier(table, k), table);
            SqlTableWriter writer(sink, kind, std::move(target));
            write_table_rows(events, cm, connection_id, kind, export_id, table, writer);
        }
        // Comes after the table's rows, whereas the deferred definitions wait for the end of the
        // file.
        if (pg && !pg->sequences.empty()) {
            sink.write(pg->sequences);
            sink.write("\n");
        }
    }
    if (!deferred.empty()) {
        for (const auto& d : deferred) {
            // Checked only after the loop, when the set is complete: with "orders" listed before
            // "customers", a key from the first to the second is still kept. A definition with no
            // referenced table is written unconditionally.
            if (!d.references.empty() && !defined.count(d.references)) {
                // Its table is not in the file: the key could not be made in an empty database.
                sink.write("-- foreign key " + file_name_part(d.name) + " left out: the table it references is not in this file\n");
                continue;
            }
            sink.write(d.sql);
        }
        sink.write("\n");
    }
    sink.close();
    send_complete(events, export_id, claim);
}

// The format is matched exactly, in lower case. Any other value throws before a file is opened or
// an event sent.
void run_export(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                const std::string& export_id, const ExportOptions& options, ExportClaim* claim) {
    if (options.format == "csv") return do_export_csv(events, cm, connection_id, export_id, options, claim);
    if (options.format == "sql") return do_export_sql(events, cm, connection_id, export_id, options, claim);
    if (options.format == "json") return do_export_json(events, cm, connection_id, export_id, options, claim);
    throw Error("Unsupported format");
}

std::string get_create_table_sql(const ConnectionManager& cm, const Uuid& connection_id, const std::string& table_name,
                                 DatabaseType kind) {
    switch (kind) {
        // Gives the table definition alone. The deferred keys, indexes and sequence text are left
        // to do_export_sql, which reads the full definition itself.
        case DatabaseType::Postgres: return read_pg_definition(pool_of_kind(cm, connection_id, kind), table_name).table;
        case DatabaseType::MySql: {
            PoolHandle pool = pool_of_kind(cm, connection_id, kind);
            QueryResult r = run_statement(pool, "SHOW CREATE TABLE " + dialect::quote_identifier(table_name, dialect::Kind::MySql));
            if (r.rows.empty()) throw Error("no rows returned by a query that expected to return at least one row");
            // MySQL answers with the table name in column 0 and the statement in column 1, so a
            // short row or a non-text second cell is refused before std::get.
            if (r.rows.front().size() < 2 || !std::holds_alternative<std::string>(r.rows.front()[1])) {
                throw Error("error occurred while decoding column 1: unexpected null");
            }
            return std::get<std::string>(r.rows.front()[1]);
        }
        case DatabaseType::Sqlite: {
            PoolHandle pool = pool_of_kind(cm, connection_id, kind);
            QueryResult r =
                run_statement(pool, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?", {table_name});
            if (r.rows.empty()) throw Error("no rows returned by a query that expected to return at least one row");
            if (r.rows.front().empty() || !std::holds_alternative<std::string>(r.rows.front()[0])) {
                throw Error("error occurred while decoding column 0: unexpected null");
            }
            return std::get<std::string>(r.rows.front()[0]);
        }
    }
    // Reached only if kind holds a value outside the three cases.
    throw Error("Connection not found");
}

namespace {

// Hands the view's converted rows to its writer as they arrive. The file is created when the
// database has accepted the statement (its columns are known), so a failing query touches no
// file at all.
class ViewRows final : public ResultVisitor {
public:
    ViewRows(ViewFormat format, DatabaseType kind, InsertTarget target, std::string path)
        : format_(format), kind_(kind), target_(std::move(target)), path_(std::move(path)) {}
    // SQL output is built from raw rows, CSV and JSON from converted ones. Both row handlers
    // count, so the total is right either way.
    bool wants_raw() const override { return format_ == ViewFormat::Sql; }
    bool on_raw_row(const RawRow& row) override {
        writer_->raw_row(row);
        ++count_;
        return true;
    }
    void on_columns(const std::vector<ResultColumn>& cols) override {
        // The file is opened once. A second call would start it again with a target that has
        // already been moved away.
        if (writer_) return;
        std::vector<std::string> names;
        for (const auto& c : cols) names.push_back(c.name);
        open(names);
    }
    bool on_row(Row&& row) override {
        writer_->row(row);
        ++count_;
        return true;
    }
    // Writes what closes the file and puts it in place of the target.
    std::uint64_t finish() {
        // Covers a statement that reported no columns: the file is still created, with an empty
        // column list.
        if (!writer_) open({});
        writer_->finish();
        // Must follow the writer's finish, so that the closing text is in the file before it
        // replaces the target. If streaming throws, this is never reached.
        file_->commit();
        return count_;
    }

private:
    void open(const std::vector<std::string>& names) {
        file_ = std::make_unique<ReplacingFile>(path_);
        writer_ = make_view_writer(format_, file_->sink(), kind_, std::move(target_));
        writer_->columns(names);
    }

    ViewFormat format_;
    DatabaseType kind_;
    InsertTarget target_;
    std::string path_;
    // Declared before the writer and so destroyed after it, since the writer uses this file's
    // sink.
    std::unique_ptr<ReplacingFile> file_;
    std::unique_ptr<ViewWriter> writer_;
    std::uint64_t count_ = 0;
};

}  // namespace

std::uint64_t export_table_data(const ConnectionManager& cm, const Uuid& connection_id, const TableViewRequest& req) {
    // Parsed first, so an unknown format fails before the connection is looked up or the file
    // claimed.
    const ViewFormat format = parse_view_format(req.format);
    const PoolHandle pool = cm.find_pool(connection_id);
    const dialect::Kind k = dialect::kind_of(pool.kind);
    const std::string table = dialect::table_name(req.table_name, req.schema, k);
    const std::string sql = dialect::table_select(table, dialect::where_clause(req.filters, k),
                                                  dialect::order_clause(req.sort_column, req.sort_direction, k), {});
    // Declared before the row visitor, so it is released after the visitor and its file are gone.
    // No other export can claim the path while this one still has it open.
    std::unique_ptr<ExportClaim> claim = ExportClaim::take(std::nullopt, {req.file_path});
    InsertTarget target{table, {}, {}};
    std::string statement = sql;
    if (format == ViewFormat::Sql) {
        target = insert_target(pool, table, req.table_name);
        // The script's values are read as exactly as export_data reads them; CSV and JSON keep the
        // view's own cells.
        if (pool.kind == DatabaseType::MySql) {
            const std::string columns = mysql_select_list(pool, req.table_name);
            // Position 7 is the star, just after the seven characters of "SELECT ". With columns
            // `a`, `b` the statement starts "SELECT `a`, `b` FROM", and its filter and order
            // clauses are untouched.
            if (columns != "*" && statement.starts_with("SELECT * ")) statement.replace(7, 1, columns);
        }
    }
    ViewRows rows(format, pool.kind, std::move(target), req.file_path);
    stream_statement(pool, statement, rows);
    return rows.finish();
}

}  // namespace tavrino::exporter
