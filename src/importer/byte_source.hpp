// Files as the imports read them: a stream of bytes through a buffer of 8 KiB, never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino {

// Where a reader's bytes come from: a file (by path) or, for tests, a text.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `cap` bytes into `buf`; 0 at the end. Throws Error on a failed read.
    virtual std::size_t read(char* buf, std::size_t cap) = 0;
};

// Opens `path` for reading exactly as given; throws Error with the system's text. Only a
// regular file is read: a directory, a device or a FIFO is refused at once (a FIFO without a
// writer is never waited for). A failed read later throws Error with the system's text and the
// path.
std::unique_ptr<ByteSource> open_file_source(const std::string& path);
std::unique_ptr<ByteSource> text_source(std::string text);

inline constexpr std::size_t kReadBufferSize = 8192;

// The longest record (CSV) or line and statement (SQL dump) an import holds; a longer one is
// refused, so a file without line ends cannot fill the memory.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;
inline constexpr const char* kMaxRecordText = "256 MiB";

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// Lines of a source: the text up to a line feed, without it and without a carriage return
// right before it.
class LineReader {
public:
    explicit LineReader(std::unique_ptr<ByteSource> source);
    // The next line into `out`; false at the end. `had_newline` tells whether it ended with LF.
    // A line longer than kMaxRecordBytes throws Error naming its number.
    bool next(std::string& out, bool* had_newline = nullptr);
    // Number of the line last returned (1-based).
    std::uint64_t line_number() const noexcept { return line_; }

private:
    bool fill();
    std::unique_ptr<ByteSource> source_;
    std::vector<char> buf_;
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::uint64_t line_ = 0;
};

}  // namespace tavrino
