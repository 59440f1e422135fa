/*
 * Turns rows that arrive one at a time into CSV records, JSON objects or INSERT statements. The
 * first row fixes the column kinds for the CSV and JSON writers, and later rows are read by those
 * kinds. Each value is written out before the next cell is read, because its text may live in the
 * reader's scratch space. The JSON text is complete only once finish has run.
 */
#include "exporter/table_writers.hpp"

#include <algorithm>

#include "util/json_writer.hpp"

namespace tavrino::exporter {

void CsvTableWriter::row(const RawRow& row) {
    if (!header_written_) {
        // The names come with a row, so a result without rows produces no header either.
        for (std::size_t i = 0; i < row.size(); ++i) {
            csv_.field(row.column(i).name);
            kinds_.push_back(column_kind(reader_.kind(), row.column(i)));
        }
        csv_.end_record();
        header_written_ = true;
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Value v = reader_.read(i < kinds_.size() ? kinds_[i] : ColumnKind::Own, row.cell(i));
        switch (v.kind) {
            case ValueKind::Text: csv_.field(v.text); break;
            case ValueKind::Binary:
                field_.clear();
                append_csv_text(field_, v);
                csv_.field(field_);
                break;
            // Digits, signs, points, "NaN", "inf", "true", "false" or nothing: never quoted.
            default: append_csv_text(csv_.plain_field(), v); break;
        }
    }
    csv_.end_record();
}

// With no rows, this and finish together still give a valid empty array.
JsonTableWriter::JsonTableWriter(FileSink& sink, DatabaseType kind) : sink_(sink), reader_(kind) { sink_.write("[\n"); }

std::vector<std::pair<std::size_t, std::string>> object_members(const std::vector<std::string>& names) {
    std::vector<std::pair<std::size_t, std::string>> m;
    for (std::size_t i = 0; i < names.size(); ++i) m.emplace_back(i, names[i]);
    // The sort must be stable so that equal names keep their column order. Names b, a, b become
    // (1, a), (0, b), (2, b), and the loop below leaves (1, a), (2, b).
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // Equal names sit together in column order: keep the last of each run.
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t k = 0; k < m.size(); ++k) {
        if (k + 1 < m.size() && m[k + 1].second == m[k].second) continue;
        out.push_back(std::move(m[k]));
    }
    return out;
}

void JsonTableWriter::prepare(const RawRow& row) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < row.size(); ++i) {
        names.push_back(row.column(i).name);
        // Kinds stay in column order while members_ is sorted by name; the index stored with each
        // key joins the two.
        kinds_.push_back(column_kind(reader_.kind(), row.column(i)));
    }
    for (auto& [index, name] : object_members(names)) {
        std::string key;
        append_json_string(key, name);
        key.push_back(':');
        members_.emplace_back(index, std::move(key));
    }
    prepared_ = true;
}

void JsonTableWriter::row(const RawRow& row) {
    if (!prepared_) prepare(row);
    line_.clear();
    if (!first_) line_.append(",\n");
    first_ = false;
    line_.push_back('{');
    bool comma = false;
    for (const auto& [index, key] : members_) {
        if (comma) line_.push_back(',');
        comma = true;
        line_.append(key);
        // A row shorter than the first one gets null for its missing members.
        append_json_value(line_, index < row.size() ? reader_.read(kinds_[index], row.cell(index)) : Value{});
    }
    line_.push_back('}');
    sink_.write(line_);
}

void JsonTableWriter::finish() { sink_.write("\n]"); }

void SqlTableWriter::row(const RawRow& row) {
    line_.clear();
    insert_.append(line_, row);
    sink_.write(line_);
}

std::string file_name_part(std::string_view table_name) {
    std::string s(table_name);
    for (char& c : s) {
        // A plain char may be signed; the bytes of a non-ASCII UTF-8 letter would then be negative
        // and count as control characters.
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    return s;
}

std::string table_file_path(const std::string& output_path, std::string_view table_name, std::size_t table_count,
                            std::string_view extension) {
    // With output path out, table a/b and extension csv, two tables give out_a_b.csv, while a
    // single table gives out and ignores the extension.
    if (table_count < 2) return output_path;
    std::string p = output_path;
    p += '_';
    p += file_name_part(table_name);
    p += '.';
    p += extension;
    return p;
}

}  // namespace tavrino::exporter
