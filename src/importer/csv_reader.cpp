/*
 * Splits a byte stream into CSV records with a small state machine, then checks each record's
 * field count and encoding. header() and next() both go through read_record(), which works on the
 * buffer that fill() replaces, and then through check(). The header row has to be consumed before
 * any data, so next() reads it itself if nobody has. A refused record is already consumed when
 * CsvError is thrown, which is what lets a caller go on with the following one.
 */
#include "importer/csv_reader.hpp"

namespace tavrino {

namespace {
const char* const kUnclosed = "a quoted field is not closed before the end of the file";
}  // namespace

std::vector<std::string> CsvRecord::texts() const {
    std::vector<std::string> out;
    out.reserve(size());
    // Indexing gives a view into the record's buffer; the strings made here are copies and outlive
    // its reuse.
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
    return out;
}

// The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass the
// comparison with 127.
char csv_delimiter_byte(std::string_view delimiter) {
    // The reader splits on one byte: a character beyond ASCII would need several.
    if (delimiter.size() != 1 || static_cast<unsigned char>(delimiter[0]) > 127) {
        throw Error("The delimiter must be exactly one ASCII character");
    }
    return delimiter[0];
}

CsvReader::CsvReader(std::unique_ptr<ByteSource> source, char delimiter, bool has_header)
    : source_(std::move(source)), delimiter_(delimiter), has_header_(has_header), buf_(kReadBufferSize) {}

// Call it only when pos_ == len_, as it overwrites the buffer; pointers into the old contents no
// longer mean anything afterwards.
bool CsvReader::fill() {
    if (eof_) return false;
    pos_ = 0;
    // A failed read ends the reading: it is no refused record to pass over.
    len_ = source_->read(buf_.data(), buf_.size());
    if (len_ == 0) {
        eof_ = true;
        return false;
    }
    if (at_start_) {
        at_start_ = false;
        if (len_ >= 3 && static_cast<unsigned char>(buf_[0]) == 0xEF && static_cast<unsigned char>(buf_[1]) == 0xBB &&
            static_cast<unsigned char>(buf_[2]) == 0xBF) {
            pos_ = 3;
            // The mark was all this read gave. at_start_ is already false, so the call nests only
            // once.
            if (pos_ == len_) return fill();
        }
    }
    return true;
}

CsvReader::Got CsvReader::read_record(CsvRecord& out) {
    out.clear();
    // Blank lines between records hold no record, unless the file has one column: then a blank
    // line is a record of one empty field.
    const bool blank_is_record = expected_fields_ == 1;
    // Until a first record has set the field count it is 0, so blank lines at the top are skipped
    // even in a one-column file.
    for (;;) {
        if (pos_ == len_ && !fill()) return Got::End;
        char c = buf_[pos_];
        if (c == '\n' || c == '\r') {
            record_line_ = line_;
            ++pos_;
            ++line_;
            // The LF of a CRLF may be the first byte of the next buffer. Left there, it would
            // count as another line, and in a one-column file as another empty record.
            if (c == '\r' && (pos_ < len_ || fill()) && buf_[pos_] == '\n') ++pos_;
            if (blank_is_record) {
                out.end_field();
                return Got::Record;
            }
        } else {
            break;
        }
    }
    // Kept apart from line_, which moves on when a quoted field contains line feeds, so messages
    // name the line where the record starts.
    record_line_ = line_;

    // The state lives outside the buffer loop, so a field or a pair of quotes may be split between
    // two buffers. QuoteSeen is a quote inside a quoted field whose meaning depends on the next
    // byte: in "a""b",c the second of the pair adds one quote and returns to Quoted, while the
    // comma after b ends the field as a"b.
    enum class S { FieldStart, Unquoted, Quoted, QuoteSeen } s = S::FieldStart;
    const char q = '"';
    for (;;) {
        if (pos_ == len_ && !fill()) break;
        const char* p = buf_.data() + pos_;
        const char* end = buf_.data() + len_;
        while (p < end) {
            char c = *p++;
            switch (s) {
                case S::QuoteSeen:
                    if (c == q) {
                        out.append(q);
                        s = S::Quoted;
                        break;
                    }
                    // Text after the closing quote belongs to the field as it stands.
                    s = S::Unquoted;
                    [[fallthrough]];
                case S::FieldStart:
                case S::Unquoted:
                    if (c == delimiter_) {
                        // Before the field end goes in: a record of nothing but delimiters must
                        // not grow its list of field ends past the limit either.
                        if (out.held_bytes() + sizeof(std::size_t) > kMaxRecordBytes) check_size(out, true);
                        out.end_field();
                        s = S::FieldStart;
                    } else if (c == '\n' || c == '\r') {
                        out.end_field();
                        check_size(out);
                        // Stored before the look for an LF, since fill() sets pos_ anew and p
                        // would then point into replaced contents.
                        pos_ = static_cast<std::size_t>(p - buf_.data());
                        ++line_;
                        if (c == '\r' && (pos_ < len_ || fill()) && buf_[pos_] == '\n') ++pos_;
                        return Got::Record;
                    } else if (c == q && s == S::FieldStart) {
                        // A quote opens a quoted field only as its first byte; in a"b it is plain
                        // text.
                        s = S::Quoted;
                    } else {
                        // A run of ordinary bytes goes in at once.
                        const char* run = p - 1;
                        while (p < end && *p != delimiter_ && *p != '\n' && *p != '\r') ++p;
                        // The run begins with c itself and stops before the delimiter or line end,
                        // which the next turn handles.
                        out.append(std::string_view(run, static_cast<std::size_t>(p - run)));
                        s = S::Unquoted;
                    }
                    break;
                case S::Quoted:
                    if (c == q) {
                        s = S::QuoteSeen;
                    } else {
                        // Only LF counts here, so a CRLF inside quotes is one line.
                        if (c == '\n') ++line_;
                        const char* run = p - 1;
                        while (p < end && *p != q && *p != '\n') ++p;
                        out.append(std::string_view(run, static_cast<std::size_t>(p - run)));
                    }
                    break;
            }
        }
        pos_ = len_;
        check_size(out);
    }
    // End of the file inside a record.
    if (s == S::Quoted) {
        out.end_field();
        return Got::Unclosed;
    }
    // The last record may lack a line end; "a," still gives two fields, the second empty.
    out.end_field();
    return Got::Record;
}

// next() has already counted the record, so data_records_ is its own number; check_size() runs
// before that count and adds 1.
void CsvReader::refuse(const std::string& what, bool is_header) const {
    std::string where = is_header ? "header row (line " + std::to_string(record_line_) + ")"
                                  : "record " + std::to_string(data_records_) + " (line " +
                                        std::to_string(record_line_) + ")";
    throw CsvError("CSV error: " + where + ": " + what);
}

// Checked once per buffer of the file and at the record's end, so the record never holds much
// more than the limit.
void CsvReader::check_size(const CsvRecord& rec, bool growing) const {
    if (!growing && rec.held_bytes() <= kMaxRecordBytes) return;
    // header_read_ would not do here, as it is set before the row is read.
    const bool is_header = has_header_ && !header_read_done_;
    std::string where = is_header ? "the header row (line " + std::to_string(record_line_) + ")"
                                  : "record " + std::to_string(data_records_ + 1) + " (line " +
                                        std::to_string(record_line_) + ")";
    throw Error("CSV error: " + where + " is longer than " + kMaxRecordText);
}

void CsvReader::check(const CsvRecord& rec, bool is_header) {
    if (expected_fields_ == 0) {
        // The first record to get here sets the count, even if the UTF-8 test below then refuses
        // it. A record read has at least one field, so 0 is free to mean unknown.
        expected_fields_ = rec.size();
    } else if (rec.size() != expected_fields_) {
        refuse("found " + std::to_string(rec.size()) + " fields, but " +
                   (has_header_ ? std::string("the header row has ") : std::string("the first record has ")) +
                   std::to_string(expected_fields_),
               is_header);
    }
    for (std::size_t i = 0; i < rec.size(); ++i) {
        if (!is_valid_utf8(rec[i])) refuse("field " + std::to_string(i + 1) + " is not valid UTF-8", is_header);
    }
}

const CsvRecord& CsvReader::header() {
    if (!has_header_ || header_read_) return header_;
    // Set before reading, so that after a refused header the next row is not taken for a header
    // too.
    header_read_ = true;
    Got g = read_record(header_);
    header_read_done_ = true;
    if (g == Got::End) return header_;
    if (g == Got::Unclosed) refuse(kUnclosed, true);
    try {
        check(header_, true);
    } catch (...) {
        // Later calls then return a record without fields, not the refused row.
        header_.clear();
        throw;
    }
    return header_;
}

bool CsvReader::next(CsvRecord& out) {
    if (has_header_ && !header_read_) header();
    Got g = read_record(out);
    if (g == Got::End) return false;
    // Counted before the checks, so a refused record keeps its number and those after it are
    // numbered by their place in the file.
    ++data_records_;
    // The unclosed field ran to the end of the file, so the call after this one returns false.
    if (g == Got::Unclosed) refuse(kUnclosed, false);
    check(out, false);
    return true;
}

}  // namespace tavrino
