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

// PostgreSQL: each batch is one COPY in its own transaction, fed while the file is read. Where
// batches cannot wait for each other they take turns on two connections: the server finishes one
// batch while the next is read and sent. A batch is ended (and commits) only after the one before
// it has been settled and its event sent, so the batches, their events and what a failure leaves
// are those of the INSERT path.
void copy_batches(runtime::EventSink& events, const PoolHandle& target, const std::string& import_id,
                  const CsvImportOptions& o, CsvReader& reader, const CsvRecord& header, std::uint64_t batch_size) {
    std::vector<SelectedColumn> columns;
    std::string line;
    std::optional<CopyBatches> copies;
    std::vector<Place> places[2];
    std::uint64_t sizes[2] = {0, 0};
    int slot = 0, ended = -1;
    bool overlap = false;
    std::uint64_t total = 0;
    // The batch ended before: its outcome, then its event.
    auto settle = [&] {
        if (ended < 0) return;
        const int i = ended;
        ended = -1;
        try {
            copies->settle();
        } catch (const BatchRowError& e) {
            throw_for_record(e, places[i]);
        }
        total += sizes[i];
        if (sizes[i] >= batch_size) send_processing(events, import_id, total);
    };
    CsvRecord rec;
    // A batch begins with a record read: the end of the file starts no COPY.
    for (;;) {
        bool more;
        try {
            more = reader.next(rec);
        } catch (...) {
            settle();
            throw;
        }
        if (!more) break;
        if (!copies) {
            columns = select_columns(header, o.column_mapping);
            if (columns.empty()) throw Error("No valid columns found for mapping");
            copies.emplace(target, copy_statement(o.table_name, columns), o.table_name);
            overlap = copy_batches_may_overlap(target, o.table_name);
        }
        places[slot].assign(1, {reader.records_read(), reader.record_line()});
        std::uint64_t n = 0;
        try {
            CopyInWriter& w = copies->begin();
            for (;;) {
                try {
                    refuse_nul_fields(std::span<const CsvRecord>(&rec, 1), columns);
                } catch (const BatchRowError& e) {
                    throw_for_record(BatchRowError(n, e.detail), places[slot]);
                }
                line.clear();
                append_copy_data(line, std::span<const CsvRecord>(&rec, 1), columns);
                w.write(line);
                if (++n >= batch_size || !reader.next(rec)) break;
                places[slot].push_back({reader.records_read(), reader.record_line()});
            }
        } catch (...) {
            // What went before is reported first, as it would have been without the overlap.
            copies->abandon();
            settle();
            throw;
        }
        sizes[slot] = n;
        settle();
        copies->end();
        ended = slot;
        slot ^= 1;
        if (!overlap) settle();
    }
    settle();
    send_complete(events, import_id, total);
}

}  // namespace

bool copy_batches_may_overlap(const PoolHandle& target, const std::string& table_name) {
    // User functions in defaults or checks could do anything, so they count as a possible wait
    // too (the server's own functions are pinned and have no dependency rows).
    static const char* const kSql =
        "SELECT count(*) FROM pg_class c WHERE c.oid = to_regclass($1) AND c.relkind = 'r' "
        "AND NOT c.relhassubclass AND NOT c.relhasrules "
        "AND NOT EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = c.oid AND (i.indisunique OR i.indisexclusion)) "
        "AND NOT EXISTS (SELECT 1 FROM pg_trigger t WHERE t.tgrelid = c.oid AND NOT t.tgisinternal) "
        "AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.refclassid = 'pg_proc'::regclass AND ("
        "(d.classid = 'pg_attrdef'::regclass AND d.objid IN (SELECT oid FROM pg_attrdef WHERE adrelid = c.oid)) OR "
        "(d.classid = 'pg_constraint'::regclass AND d.objid IN (SELECT oid FROM pg_constraint WHERE conrelid = c.oid))))";
    if (target.kind != DatabaseType::Postgres) return false;
    try {
        QueryResult r = run_statement(target, kSql, {dialect::quote_identifier(table_name, dialect::Kind::Postgres)});
        return !r.rows.empty() && !r.rows[0].empty() && cell_i64(r.rows[0], 0, "count") == 1;
    } catch (const Error&) {
        return false;
    }
}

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
