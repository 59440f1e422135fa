#include "exporter/csv_writer.hpp"

#include <cstring>

#include "core/error.hpp"

namespace tavrino::exporter {

namespace {

// The characters that make a field quoted.
constexpr bool needs_quotes(char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; }

}  // namespace

void append_csv_field(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* q = p;
    while (q < end && !needs_quotes(*q)) ++q;
    if (q == end) {
        out.append(text);
        return;
    }
    out.push_back('"');
    // Whole runs up to each double quote, which is then doubled.
    for (;;) {
        const auto* dq = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (!dq) {
            out.append(p, static_cast<std::size_t>(end - p));
            break;
        }
        out.append(p, static_cast<std::size_t>(dq - p + 1));
        out.push_back('"');
        p = dq + 1;
    }
    out.push_back('"');
}

void CsvWriter::field(std::string_view text) {
    if (fields_++ > 0) record_.push_back(',');
    append_csv_field(record_, text);
}

void CsvWriter::end_record() {
    if (expected_ && *expected_ != fields_) {
        std::string msg = "found record with " + std::to_string(fields_) + " fields, but the previous record has " +
                          std::to_string(*expected_) + " fields";
        record_.clear();
        fields_ = 0;
        throw Error(msg);
    }
    if (!expected_) expected_ = fields_;
    // An empty line would read back as no record at all.
    if (record_.empty()) record_ = "\"\"";
    record_.push_back('\n');
    sink_.write(record_);
    record_.clear();
    fields_ = 0;
}

}  // namespace tavrino::exporter
