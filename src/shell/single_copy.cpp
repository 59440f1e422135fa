// One running copy per data folder. The page's storage lives in the data folder and each copy
// writes its whole lists there, so two copies on one folder would write over each other's saved
// connections. The first copy holds an exclusive lock on a file in the folder for as long as it
// runs (the system drops it when the process ends, also after a crash) and listens on a local
// socket named after that file; a later start finds the lock taken, asks the running copy to
// bring its window to the front and ends.
#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {
namespace {

constexpr const char* kLockFile = "instance.lock";
// How long a later start tries to reach the running copy: it may have taken the lock a moment
// ago and not listen yet, and it answers from its event loop, which may be busy starting.
constexpr auto kConnectFor = std::chrono::seconds(2);
constexpr int kAnswerWithinMs = 5000;
constexpr char kAnswer[] = "front\n";

// An abstract socket address (no file to go stale) named after the lock file itself, so two
// spellings of one folder meet at the same name.
socklen_t socket_address(const std::string& identifier, const struct stat& lock, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string name = identifier + "/" + std::to_string(static_cast<unsigned long long>(lock.st_dev)) + ":" +
                       std::to_string(static_cast<unsigned long long>(lock.st_ino));
    if (name.size() > sizeof addr.sun_path - 1) name.resize(sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Asks the copy that holds the lock to bring its window forward; true when it answered.
bool ask_running_copy(const sockaddr_un& addr, socklen_t len) {
    const auto give_up = std::chrono::steady_clock::now() + kConnectFor;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            timeval tv{kAnswerWithinMs / 1000, (kAnswerWithinMs % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[sizeof kAnswer] = {};
            std::size_t got = 0;
            while (got < sizeof kAnswer - 1) {
                ssize_t n = read(fd, buf + got, sizeof kAnswer - 1 - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            close(fd);
            return got == sizeof kAnswer - 1 && std::memcmp(buf, kAnswer, got) == 0;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

bool GtkShell::Impl::claim_data_folder() {
    // The folder the page's storage lives in (open_window gives it to the web view).
    const std::string folder = data_folder();
    const std::string lock_path = folder + "/" + kLockFile;
    // A folder that cannot hold the lock cannot hold the page's storage either: the app runs
    // without both, as the web view does.
    auto unguarded = [&](const char* what, int e) {
        std::fprintf(stderr, "tavrino: cannot %s %s (%s); not guarding against a second copy\n", what,
                     lock_path.c_str(), std::strerror(e));
        return true;
    };
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return unguarded("create the folder of", errno);
    // Not inherited by the web view's processes or anything the app starts: the lock must end
    // with this process.
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return unguarded("open", errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        return unguarded("read", e);
    }
    sockaddr_un addr;
    const socklen_t len = socket_address(context->package.identifier, st, addr);
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int e = errno;
        close(fd);
        if (e != EWOULDBLOCK) return unguarded("lock", e);
        const std::string running = context->package.product_name + " is already running with the data folder " + folder;
        if (!ask_running_copy(addr, len)) {
            throw std::runtime_error(running + " and did not answer; close it before starting " +
                                     context->package.product_name + " again");
        }
        std::fprintf(stderr, "%s; its window was brought to the front\n", running.c_str());
        return false;
    }
    // Kept open until the process ends.
    folder_lock = fd;
    // Listening at once, so a start that comes while this one is still opening its window waits
    // in the backlog until the event loop answers it.
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0 && bind(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0 && ::listen(s, 8) == 0) {
        copy_listener = s;
    } else if (s >= 0) {
        // Later starts are then refused with a message instead of handed over.
        std::fprintf(stderr, "tavrino: cannot listen for later starts: %s\n", std::strerror(errno));
        close(s);
    }
    return true;
}

void GtkShell::Impl::answer_later_copies() {
    if (copy_listener < 0) return;
    g_unix_fd_add(
        copy_listener, G_IO_IN,
        +[](gint fd, GIOCondition, gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            for (;;) {
                int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                if (impl->window) gtk_window_present(GTK_WINDOW(impl->window));
                // A fresh socket takes these few bytes without blocking.
                (void)!::write(c, kAnswer, sizeof kAnswer - 1);
                close(c);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

}  // namespace tavrino::shell
