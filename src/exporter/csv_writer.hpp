// CSV records of the export files: comma-separated, each record ended by a line feed; a field
// is enclosed in double quotes only when it holds a comma, a double quote, a carriage return or
// a line feed (its double quotes then doubled); a record whose written form would be empty is
// written as two double quotes; every record has as many fields as the first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "exporter/file_sink.hpp"

namespace tavrino::exporter {

class CsvWriter {
public:
    explicit CsvWriter(FileSink& sink) : sink_(sink) {}
    void field(std::string_view text);
    // The record, to append one field to that holds none of the characters that need quotes
    // (numbers, flags).
    std::string& plain_field() {
        if (fields_++ > 0) record_.push_back(',');
        return record_;
    }
    // Ends the record and hands it to the file. Throws Error when its field count differs
    // from the first record's.
    void end_record();
    void flush() { sink_.flush(); }

private:
    FileSink& sink_;
    std::string record_;
    std::size_t fields_ = 0;
    std::optional<std::size_t> expected_;
};

// Appends `text` to `out` as one CSV field.
void append_csv_field(std::string& out, std::string_view text);

}  // namespace tavrino::exporter
