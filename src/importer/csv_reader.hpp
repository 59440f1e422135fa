// The one CSV reader of the imports and the preview: one-byte delimiter, fields optionally in
// double quotes (delimiters, quotes written twice and line ends inside them), records ending at
// LF, CR or CRLF, no escape character, no comments, no trimming. A UTF-8 byte-order mark at the
// start of the file is dropped. Blank lines hold no record, except in a file of one column,
// where a blank line is a record of one empty field (that is how a one-column CSV writes an empty
// value). Every record must have as many fields as the first one read and be valid UTF-8; a
// record that breaks a rule is refused with a message naming it (CsvError), and reading goes on
// with the next record. A failed read or a record longer than kMaxRecordBytes ends the reading
// (Error, not CsvError).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "importer/byte_source.hpp"

namespace tavrino {

// One record: its field texts, kept in one buffer so a batch of records reuses its storage.
// The buffer grows by realloc, which moves a large block by remapping its pages instead of
// copying them, so a record near the size limit never needs twice its size.
class CsvRecord {
public:
    CsvRecord() = default;
    CsvRecord(const CsvRecord& o) : ends_(o.ends_) { append(o.view()); }
    CsvRecord& operator=(const CsvRecord& o) {
        if (this != &o) {
            size_ = 0;
            append(o.view());
            ends_ = o.ends_;
        }
        return *this;
    }
    CsvRecord(CsvRecord&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)),
          cap_(std::exchange(o.cap_, 0)), ends_(std::move(o.ends_)) {}
    CsvRecord& operator=(CsvRecord&& o) noexcept {
        if (this != &o) {
            std::free(data_);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            cap_ = std::exchange(o.cap_, 0);
            ends_ = std::move(o.ends_);
        }
        return *this;
    }
    ~CsvRecord() { std::free(data_); }

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    std::string_view operator[](std::size_t i) const noexcept {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return view().substr(begin, ends_[i] - begin);
    }
    std::vector<std::string> texts() const;
    // What the record holds in memory: its text and its field ends.
    std::size_t held_bytes() const noexcept { return size_ + ends_.size() * sizeof(std::size_t); }

    void clear() noexcept {
        size_ = 0;
        ends_.clear();
    }
    void append(char c) {
        if (size_ == cap_) grow(size_ + 1);
        data_[size_++] = c;
    }
    void append(std::string_view s) {
        if (s.empty()) return;
        if (size_ + s.size() > cap_) grow(size_ + s.size());
        std::memcpy(data_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    void end_field() { ends_.push_back(size_); }

private:
    std::string_view view() const noexcept { return std::string_view(data_ ? data_ : "", size_); }
    void grow(std::size_t need) {
        std::size_t cap = std::max<std::size_t>({need, cap_ * 2, 64});
        void* p = std::realloc(data_, cap);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        cap_ = cap;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0, cap_ = 0;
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
    // The line of the file where the last record read begins.
    std::uint64_t record_line() const noexcept { return record_line_; }

private:
    enum class Got { Record, End, Unclosed };
    Got read_record(CsvRecord& out);
    bool fill();
    [[noreturn]] void refuse(const std::string& what, bool is_header) const;
    // Throws when the record holds more than kMaxRecordBytes (or, with `growing`, would).
    void check_size(const CsvRecord& rec, bool growing = false) const;
    void check(const CsvRecord& rec, bool is_header);

    std::unique_ptr<ByteSource> source_;
    char delimiter_;
    bool has_header_;
    bool header_read_ = false;
    bool header_read_done_ = false;  // the header row has been read to its end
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
