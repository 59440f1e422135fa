#include "importer/csv_importer.hpp"

#include "core/dialect/dialect.hpp"
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"
#include "importer/batch_insert.hpp"
#include "importer/csv_reader.hpp"
#include "importer/import_task.hpp"

namespace tavrino {

namespace {

// Passes over `n` data records; a refused one counts as passed over. False at the end of file.
bool skip_records(CsvReader& reader, std::uint64_t n) {
    CsvRecord rec;
    for (std::uint64_t i = 0; i < n; ++i) {
        try {
            if (!reader.next(rec)) return false;
        } catch (const CsvError&) {
        }
    }
    return true;
}

void create_table_if_not_exists(const PoolHandle& target, const CsvImportOptions& o, CsvReader& reader) {
    std::vector<std::string> columns;
    if (!o.column_mapping.empty()) {
        for (const auto& entry : o.column_mapping) columns.push_back(entry.second);
    } else if (o.has_header) {
        columns = reader.header().texts();
    } else {
        throw Error("Cannot create table without headers or column mapping");
    }
    if (columns.empty()) throw Error("Could not determine columns for table creation");
    const dialect::Kind kind = dialect::kind_of(target.kind);
    std::string sql = "CREATE TABLE IF NOT EXISTS " + dialect::quote_identifier(o.table_name, kind) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += ", ";
        sql += dialect::quote_identifier(columns[i], kind) + " TEXT";
    }
    sql += ")";
    run_statement(target, sql);
}

// Where a record is in the file, for naming the one a failure belongs to.
struct Place {
    std::uint64_t record = 0, line = 0;
};

[[noreturn]] void throw_for_record(const BatchRowError& e, const std::vector<Place>& places) {
    if (e.row >= places.size()) throw Error(e.detail);
    throw Error("record " + std::to_string(places[e.row].record) + " (line " + std::to_string(places[e.row].line) +
                "): " + e.detail);
}

// PostgreSQL: each batch is one COPY in its own transaction, fed while the file is read, so the
// server reads one part of a batch while the next is read here. The batches, their events and
// what a failure leaves are those of the INSERT path.
void copy_batches(runtime::EventSink& events, const PoolHandle& target, const std::string& import_id,
                  const CsvImportOptions& o, CsvReader& reader, const CsvRecord& header, std::uint64_t batch_size) {
    std::vector<SelectedColumn> columns;
    std::string sql, line;
    std::vector<Place> places;
    std::uint64_t total = 0;
    CsvRecord rec;
    // A batch begins with a record read: the end of the file starts no COPY.
    while (reader.next(rec)) {
        if (sql.empty()) {
            columns = select_columns(header, o.column_mapping);
            if (columns.empty()) throw Error("No valid columns found for mapping");
            sql = copy_statement(o.table_name, columns);
        }
        places.assign(1, {reader.records_read(), reader.record_line()});
        std::uint64_t n = 0;
        try {
            run_copy_in(target, sql, o.table_name, [&](CopyInWriter& w) {
                for (;;) {
                    try {
                        refuse_nul_fields(std::span<const CsvRecord>(&rec, 1), columns);
                    } catch (const BatchRowError& e) {
                        throw BatchRowError(n, e.detail);
                    }
                    line.clear();
                    append_copy_data(line, std::span<const CsvRecord>(&rec, 1), columns);
                    w.write(line);
                    if (++n >= batch_size || !reader.next(rec)) return;
                    places.push_back({reader.records_read(), reader.record_line()});
                }
            });
        } catch (const BatchRowError& e) {
            throw_for_record(e, places);
        }
        total += n;
        if (n >= batch_size) send_processing(events, import_id, total);
    }
    send_complete(events, import_id, total);
}

}  // namespace

std::vector<std::vector<std::string>> preview_csv(const std::string& file_path, const std::string& delimiter,
                                                  bool has_header, std::uint32_t skip_rows) {
    char delim = csv_delimiter_byte(delimiter);
    CsvReader reader(open_file_source(file_path), delim, has_header);
    reader.header();
    if (!skip_records(reader, skip_rows)) return {};
    std::vector<std::vector<std::string>> out;
    CsvRecord rec;
    while (out.size() < kPreviewRecords && reader.next(rec)) out.push_back(rec.texts());
    return out;
}

void do_import_csv(runtime::EventSink& events, const ConnectionManager& cm, const Uuid& connection_id,
                   const std::string& import_id, const CsvImportOptions& o) {
    char delim = csv_delimiter_byte(o.delimiter);
    CsvReader reader(open_file_source(o.file_path), delim, o.has_header);
    // The caller's own handle to the pool; the maps are not touched again.
    PoolHandle target = cm.find_pool(connection_id);
    const char* dialect = dialect::name(dialect::kind_of(target.kind));
    if (o.create_table_if_missing) create_table_if_not_exists(target, o, reader);
    CsvRecord header = reader.header();
    skip_records(reader, o.skip_rows);

    // A batch size of 0 inserts every record by itself, like 1.
    const std::uint64_t batch_size = std::max<std::uint64_t>(o.batch_size, 1);
    if (target.kind == DatabaseType::Postgres) {
        copy_batches(events, target, import_id, o, reader, header, batch_size);
        return;
    }
    std::vector<CsvRecord> batch;  // records keep their storage from batch to batch
    std::vector<Place> places;
    std::size_t n = 0;
    std::uint64_t total = 0;
    std::vector<ParamRow> params;
    auto insert = [&] {
        try {
            insert_batch(target, o.table_name, std::span<const CsvRecord>(batch.data(), n), header, o.column_mapping,
                         dialect, &params);
        } catch (const BatchRowError& e) {
            if (e.row >= n) throw Error(e.detail);
            throw_for_record(e, places);
        }
        total += n;
        n = 0;
    };
    for (;;) {
        if (n == batch.size()) {
            batch.emplace_back();
            places.emplace_back();
        }
        if (!reader.next(batch[n])) break;
        places[n] = {reader.records_read(), reader.record_line()};
        if (++n >= batch_size) {
            insert();
            send_processing(events, import_id, total);
        }
    }
    if (n > 0) insert();
    send_complete(events, import_id, total);
}

}  // namespace tavrino
