/*
 * Delivers bytes from a regular file or a text in memory through one read call, cuts such a source
 * into lines, and checks text for UTF-8. LineReader owns its source and pulls it in by buffers:
 * fill() replaces the buffer once it is used up, and next() gathers a line over as many fills as
 * it takes. A read of 0 bytes is the sign of the end for both sources.
 */
#include "importer/byte_source.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.hpp"

namespace tavrino {

namespace {

// The system's own words for an errno, as "No such file or directory (os error 2)".
std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// What a path names, for the refusal of anything but a regular file.
const char* file_kind(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a file";
}

class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FileSource() override { ::close(fd_); }
    // The object owns the descriptor; a copy would close the same number a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(char* buf, std::size_t cap) override {
        for (;;) {
            ssize_t n = ::read(fd_, buf, cap);
            if (n >= 0) return static_cast<std::size_t>(n);
            // A signal came before any byte was read, so nothing is lost by asking again.
            if (errno == EINTR) continue;
            throw Error("Failed to read " + path_ + ": " + os_error_text(errno));
        }
    }

private:
    int fd_;
    std::string path_;
};

class TextSource final : public ByteSource {
public:
    explicit TextSource(std::string text) : text_(std::move(text)) {}
    std::size_t read(char* buf, std::size_t cap) override {
        // pos_ never passes the size, so the subtraction cannot wrap. A text of 10 bytes read with
        // a cap of 8 gives 8, then 2, then 0.
        std::size_t n = std::min(cap, text_.size() - pos_);
        std::memcpy(buf, text_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<ByteSource> open_file_source(const std::string& path) {
    // Non-blocking, so that opening a FIFO without a writer returns at once; fstat then refuses
    // it (and a directory or device) before anything is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw Error(os_error_text(errno));
    // The source owns the descriptor before the checks below, so a throw from them closes it.
    auto source = std::make_unique<FileSource>(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw Error("Failed to read " + path + ": " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) {
        throw Error("Cannot read " + path + ": it is " + file_kind(st.st_mode) + ", not a regular file");
    }
    // The flag was wanted for the open alone. read() retries only on EINTR and would report a read
    // that is not ready as a failure.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return source;
}

std::unique_ptr<ByteSource> text_source(std::string text) { return std::make_unique<TextSource>(std::move(text)); }

bool is_valid_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Runs of ASCII, eight bytes at a time where possible.
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // The mask picks the top bit of each of the eight bytes, so byte order does not
            // matter.
            if (w & 0x8080808080808080ULL) break;
            p += 8;
        }
        // A run of ASCII can end exactly at the end, where *p must not be read.
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t n;
        std::uint32_t cp;
        // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so both
        // fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence needs n + 1 bytes: E2 82 at the very end has n = 2 and 2 bytes left, and is
        // refused.
        if (static_cast<std::size_t>(end - p) <= n) return false;
        for (std::size_t i = 1; i <= n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The lead byte alone still lets through E0 80 80 (overlong), ED A0 80 (surrogate D800)
        // and F4 90 80 80 (110000).
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        p += n + 1;
    }
    return true;
}

LineReader::LineReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)), buf_(kReadBufferSize) {}

bool LineReader::fill() {
    // Once the end was seen the source is not asked again.
    if (eof_) return false;
    pos_ = 0;
    len_ = source_->read(buf_.data(), buf_.size());
    if (len_ == 0) eof_ = true;
    return len_ > 0;
}

bool LineReader::next(std::string& out, bool* had_newline) {
    out.clear();
    // Tells the end of the source from a last line without a line feed: "a\nb" gives two lines,
    // "a\n" only one.
    bool any = false;
    for (;;) {
        if (pos_ == len_ && !fill()) break;
        any = true;
        const char* start = buf_.data() + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl) {
            std::size_t n = static_cast<const char*>(nl) - start;
            // Tested before the append, so `out` itself never grows past the limit.
            if (out.size() + n > kMaxRecordBytes) {
                throw Error("Line " + std::to_string(line_ + 1) + " is longer than " + kMaxRecordText);
            }
            out.append(start, n);
            pos_ += n + 1;
            // Looked for in `out`, not in the buffer, because the carriage return may have been
            // the last byte of the buffer before.
            if (!out.empty() && out.back() == '\r') out.pop_back();
            ++line_;
            if (had_newline) *had_newline = true;
            return true;
        }
        if (out.size() + (len_ - pos_) > kMaxRecordBytes) {
            throw Error("Line " + std::to_string(line_ + 1) + " is longer than " + kMaxRecordText);
        }
        out.append(start, len_ - pos_);
        pos_ = len_;
    }
    if (!any) return false;
    ++line_;
    if (had_newline) *had_newline = false;
    return true;
}

}  // namespace tavrino
