// The one CSV reader of the imports and the preview: one-byte delimiter, fields optionally in
// double quotes (delimiters, quotes written twice and line ends inside them), records ending at
// LF, CR or CRLF, no escape character, no comments, no trimming. A UTF-8 byte-order mark at the
// start of the file is dropped. Every record must have as many fields as the first one read and
// be valid UTF-8; a record that breaks a rule is refused with a message naming it, and reading
// goes on with the next record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "importer/byte_source.hpp"

namespace tavrino {

// One record: its field texts, kept in one buffer so a batch of records reuses its storage.
class CsvRecord {
public:
    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(data_).substr(begin, ends_[i] - begin);
    }
    std::vector<std::string> texts() const;

    void clear() noexcept {
        data_.clear();
        ends_.clear();
    }
    void append(char c) { data_.push_back(c); }
    void append(std::string_view s) { data_.append(s); }
    void end_field() { ends_.push_back(data_.size()); }

private:
    std::string data_;
    std::vector<std::size_t> ends_;
};

// A record the reader refuses (field count, UTF-8, unclosed quote) or a failed read.
class CsvError : public Error {
public:
    using Error::Error;
};

// The delimiter byte for a delimiter text: exactly one ASCII character, else a clear error.
char csv_delimiter_byte(std::string_view delimiter);

class CsvReader {
public:
    CsvReader(std::unique_ptr<ByteSource> source, char delimiter, bool has_header);

    // The header row (read now if it was not yet); a record without fields when the reader has
    // no header row or the file is empty. Throws CsvError.
    const CsvRecord& header();
    // The next data record into `out`; false at the end of the file. Throws CsvError for a
    // record it refuses (which is then behind it).
    bool next(CsvRecord& out);
    // Data records handed out or refused so far (the number of the last one).
    std::uint64_t records_read() const noexcept { return data_records_; }

private:
    enum class Got { Record, End, Unclosed };
    Got read_record(CsvRecord& out);
    bool fill();
    [[noreturn]] void refuse(const std::string& what, bool is_header) const;
    void check(const CsvRecord& rec, bool is_header);

    std::unique_ptr<ByteSource> source_;
    char delimiter_;
    bool has_header_;
    bool header_read_ = false;
    CsvRecord header_;
    std::size_t expected_fields_ = 0;  // 0: not known yet
    std::uint64_t data_records_ = 0;
    std::uint64_t line_ = 1;          // line of the file where the current record starts
    std::uint64_t record_line_ = 1;
    bool at_start_ = true;            // a byte-order mark may follow
    bool eof_ = false;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0;
};

}  // namespace tavrino
