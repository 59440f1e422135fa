// Writing an export file through an 8 KiB buffer. Failures throw Error with the file's path and
// the operating system's message ("{path}: {message}"). A sink discarded after a failure still writes out what it holds, best
// effort, so a file cut short keeps everything that reached the writer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavrino::exporter {

class FileSink {
public:
    static constexpr std::size_t kBufferSize = 8192;

    // Opens `path` for writing only: created when missing (0666 less the umask), emptied when
    // present.
    explicit FileSink(const std::string& path);
    // Takes over an open descriptor; `path` names the file in error texts.
    FileSink(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::string_view data);
    // Writes out the buffer.
    void flush();
    // Writes out the buffer and closes the file.
    void close();
    int fd() const noexcept { return fd_; }

private:
    void write_all(const char* p, std::size_t n);
    [[noreturn]] void fail(int err) const;

    int fd_ = -1;
    std::string path_;
    char buf_[kBufferSize];
    std::size_t used_ = 0;
};

// A file that replaces `target` only once it is complete: written under a temporary name in the
// target's folder and renamed over the target by commit(). Until then the target keeps its
// content; a file that is not committed is removed.
class ReplacingFile {
public:
    explicit ReplacingFile(std::string target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    FileSink& sink() { return *sink_; }
    void commit();
    const std::string& temp_path() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    std::unique_ptr<FileSink> sink_;
    bool committed_ = false;
};

// The operating system's message for an error number.
std::string os_message(int err);
// "{path}: {the operating system's message}".
std::string file_error(const std::string& path, int err);

}  // namespace tavrino::exporter
