#include "exporter/file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/error.hpp"

namespace tavrino::exporter {

std::string os_message(int err) {
    char buf[256];
    // GNU strerror_r returns the message (maybe not in buf).
    const char* m = strerror_r(err, buf, sizeof buf);
    return m ? m : "Input/output error";
}

std::string file_error(const std::string& path, int err) { return path + ": " + os_message(err); }

FileSink::FileSink(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(errno);
}

void FileSink::fail(int err) const { throw Error(file_error(path_, err)); }

FileSink::~FileSink() {
    if (fd_ < 0) return;
    try {
        flush();
    } catch (...) {
        // Best effort: the failure that got us here is the one reported.
    }
    ::close(fd_);
}

void FileSink::write_all(const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void FileSink::write(std::string_view data) {
    if (used_ + data.size() <= kBufferSize) {
        std::memcpy(buf_ + used_, data.data(), data.size());
        used_ += data.size();
        return;
    }
    // Fill the buffer, write it out whole, and go on; pieces of at most one buffer each.
    std::size_t room = kBufferSize - used_;
    std::memcpy(buf_ + used_, data.data(), room);
    used_ = kBufferSize;
    data.remove_prefix(room);
    flush();
    while (data.size() >= kBufferSize) {
        write_all(data.data(), kBufferSize);
        data.remove_prefix(kBufferSize);
    }
    std::memcpy(buf_, data.data(), data.size());
    used_ = data.size();
}

void FileSink::flush() {
    if (used_ == 0 || fd_ < 0) return;
    std::size_t n = used_;
    used_ = 0;  // written once: a failing write is not repeated by the destructor
    write_all(buf_, n);
}

void FileSink::close() {
    if (fd_ < 0) return;
    flush();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

namespace {

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string target) : target_(std::move(target)) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string stem = folder_of(target_) + "/." + base_of(target_) + ".";
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = stem + std::to_string(rng() % 1000000000ULL) + ".part";
        // The mode a new file would get (the umask applies); an existing target keeps its own.
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // The temporary name is ours; the error names the file the caller asked for.
        if (fd < 0 && errno != EEXIST) throw Error(file_error(target_, errno));
    }
    if (fd < 0) throw Error(file_error(target_, EEXIST));
    struct stat st{};
    if (::stat(target_.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    sink_ = std::make_unique<FileSink>(fd, target_);
}

ReplacingFile::~ReplacingFile() {
    if (!committed_) {
        sink_.reset();
        ::unlink(temp_.c_str());
    }
}

void ReplacingFile::commit() {
    sink_->close();
    sink_.reset();
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        ::unlink(temp_.c_str());
        committed_ = true;
        throw Error(file_error(target_, err));
    }
    committed_ = true;
}

}  // namespace tavrino::exporter
