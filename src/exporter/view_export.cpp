/*
 * Turns the cells of a result into CSV, JSON or INSERT text on its way to a FileSink. Three
 * private writers implement ViewWriter, and make_view_writer picks one by ViewFormat. A caller
 * announces the columns, sends rows through row() or, where wants_raw() is true, raw_row(), and
 * closes with finish(). The JSON output depends on that order: its keys are prepared in columns()
 * and its closing bracket comes from finish(). The JSON and SQL writers hold the sink by
 * reference, so it has to outlive them.
 */
#include "exporter/view_export.hpp"

#include "core/error.hpp"
#include "util/json_writer.hpp"
#include "exporter/number_text.hpp"
#include "exporter/row_converters.hpp"
#include "exporter/table_writers.hpp"

namespace tavrino::exporter {
namespace {

// Appends a number or flag cell as its JSON text; false for null and texts.
bool append_scalar(std::string& out, const Cell& c) {
    if (auto* b = std::get_if<bool>(&c)) {
        out.append(*b ? "true" : "false");
    } else if (auto* i = std::get_if<std::int64_t>(&c)) {
        append_int(out, *i);
    } else if (auto* u = std::get_if<std::uint64_t>(&c)) {
        append_uint(out, *u);
    } else if (auto* d = std::get_if<double>(&c)) {
        append_json_double(out, *d);
    } else {
        return false;
    }
    return true;
}

// Null and the empty text both append nothing, so they look the same in the output. Text goes in
// without quoting, which is left to the caller.
void append_csv_cell(std::string& out, const Cell& c) {
    if (auto* s = std::get_if<std::string>(&c)) {
        out.append(*s);
    } else if (!std::holds_alternative<std::monostate>(c)) {
        append_scalar(out, c);
    }
}

void append_json_cell(std::string& out, const Cell& c) {
    if (auto* s = std::get_if<std::string>(&c)) {
        append_json_string(out, *s);
    } else if (std::holds_alternative<std::monostate>(c)) {
        out.append("null");
    } else {
        // Text and null are taken above, so a number or flag arrives here and the returned flag
        // needs no check.
        append_scalar(out, c);
    }
}

class CsvViewWriter final : public ViewWriter {
public:
    explicit CsvViewWriter(FileSink& sink) : csv_(sink) {}
    void columns(const std::vector<std::string>& names) override {
        for (const auto& n : names) csv_.field(n);
        csv_.end_record();
    }
    void row(const Row& row) override {
        for (const auto& c : row) {
            // Without the clear, each field would begin with the text of the cells before it.
            field_.clear();
            append_csv_cell(field_, c);
            csv_.field(field_);
        }
        csv_.end_record();
    }
    void finish() override {}

private:
    CsvWriter csv_;
    std::string field_;
};

// The pretty form: every element and member on its own line, two spaces per level.
class JsonViewWriter final : public ViewWriter {
public:
    explicit JsonViewWriter(FileSink& sink) : sink_(sink) {}
    void columns(const std::vector<std::string>& names) override {
        // Keys are escaped and indented once, so a row only copies them. The index kept beside a
        // key is the cell's place in the row, which can differ from the member's own position.
        members_.clear();
        for (auto& [index, name] : object_members(names)) {
            std::string key = "    ";
            append_json_string(key, name);
            key.append(": ");
            members_.emplace_back(index, std::move(key));
        }
    }
    void row(const Row& row) override {
        // The separator goes before an element because a row cannot know whether another follows.
        line_.assign(first_ ? "[\n  " : ",\n  ");
        first_ = false;
        if (members_.empty()) {
            line_.append("{}");
        } else {
            line_.append("{\n");
            for (std::size_t k = 0; k < members_.size(); ++k) {
                const auto& [index, key] = members_[k];
                line_.append(key);
                // A row shorter than the column list still gets every key, with null for the cells
                // it lacks.
                if (index < row.size()) {
                    append_json_cell(line_, row[index]);
                } else {
                    line_.append("null");
                }
                line_.append(k + 1 < members_.size() ? ",\n" : "\n");
            }
            line_.append("  }");
        }
        sink_.write(line_);
    }
    // Without rows the opening bracket was never written, so both brackets go out here.
    void finish() override { sink_.write(first_ ? "[]" : "\n]"); }

private:
    FileSink& sink_;
    std::vector<std::pair<std::size_t, std::string>> members_;
    std::string line_;
    bool first_ = true;
};

class SqlViewWriter final : public ViewWriter {
public:
    SqlViewWriter(FileSink& sink, DatabaseType kind, InsertTarget target)
        : sink_(sink), kind_(kind), insert_(kind, std::move(target)) {}
    void columns(const std::vector<std::string>&) override {}
    // With the base class's false, rows would go to row(), which this class leaves as a no-op.
    bool wants_raw() const override { return true; }
    void raw_row(const RawRow& row) override {
        line_.clear();
        // The stock MySQL client reads a script in its own default character set.
        if (first_ && kind_ == DatabaseType::MySql) line_.append(kMySqlScriptStart);
        // Only a row gets this far, so an empty result writes nothing, not even the MySQL
        // prologue.
        first_ = false;
        insert_.append(line_, row);
        sink_.write(line_);
    }
    void finish() override {}

private:
    FileSink& sink_;
    DatabaseType kind_;
    InsertBuilder insert_;
    std::string line_;
    bool first_ = true;
};

}  // namespace

std::string json_cell_to_csv_field(const Cell& cell) {
    std::string out;
    append_csv_cell(out, cell);
    return out;
}

// The match is exact, case included: "CSV" throws.
ViewFormat parse_view_format(std::string_view format) {
    if (format == "csv") return ViewFormat::Csv;
    if (format == "json") return ViewFormat::Json;
    if (format == "sql") return ViewFormat::Sql;
    throw Error("Unsupported export format");
}

std::unique_ptr<ViewWriter> make_view_writer(ViewFormat format, FileSink& sink, DatabaseType kind,
                                             InsertTarget target) {
    switch (format) {
        case ViewFormat::Csv: return std::make_unique<CsvViewWriter>(sink);
        case ViewFormat::Json: return std::make_unique<JsonViewWriter>(sink);
        case ViewFormat::Sql: return std::make_unique<SqlViewWriter>(sink, kind, std::move(target));
    }
    return nullptr;
}

}  // namespace tavrino::exporter
