/*
 * Runs commands for the tests in two ways: inside the process through a dispatcher, and through
 * the headless binary fed by pipes. In process, the answer comes back through a reply callback
 * while events gather in a sink that tests can wait on, both guarded by a mutex and a condition
 * variable. The rest prepares surroundings: connection profiles, loopback sockets, a replaced
 * standard input and temporary directories, the last two undone by destructors.
 */
#include "support/test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <sstream>
#include <thread>

namespace tavrino::test {

void CollectingSink::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lk(mu_);
        events_.push_back(Event{std::string(event), std::move(payload_json)});
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex straight away.
    cv_.notify_all();
}

std::vector<Event> CollectingSink::events() const {
    std::lock_guard lk(mu_);
    return events_;
}

// The predicate runs with mu_ held, so it must not call events() or clear() on the same sink.
// Events that came before the call count too.
bool CollectingSink::wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pred(events_); });
}

void CollectingSink::clear() {
    std::lock_guard lk(mu_);
    events_.clear();
}

// Members are initialised in the order the class declares them, so state and sink must stay ahead
// of the dispatcher built from them.
Harness::Harness()
    : state(AppState::create()),
      sink(std::make_shared<CollectingSink>()),
      dispatcher(std::make_shared<Dispatcher>(state, sink)) {}

Answer Harness::call(const std::string& command, const std::string& args_json,
                     std::chrono::milliseconds timeout) {
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Answer> answer;
        int answers = 0;
    };
    // Shared with the callback, so an answer that arrives after the time-out still writes to live
    // memory.
    auto slot = std::make_shared<Slot>();
    runtime::Reply reply([slot](bool ok, std::string payload) {
        std::lock_guard lk(slot->mu);
        ++slot->answers;
        slot->answer = Answer{ok, std::move(payload)};
        slot->cv.notify_all();
    });
    // False means that no command has this name, so there is no answer to wait for.
    if (!dispatcher->invoke_handler(Invocation{command, args_json, reply})) {
        return Answer{false, "not found"};
    }
    reply = runtime::Reply();  // only the task holds the reply now
    std::unique_lock lk(slot->mu);
    if (!slot->cv.wait_for(lk, timeout, [&] { return slot->answer.has_value(); })) {
        ADD_FAILURE() << command << " did not answer within the time-out";
        return Answer{false, "time-out"};
    }
    return *slot->answer;
}

ProcessResult run_headless(const std::string& input, const std::map<std::string, std::string>& env,
                           const std::string& cwd) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[1]);
        close(out_pipe[0]);
        // Runs in the child after the fork, so the variables reach the binary without changing the
        // test process.
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execl(TAVRINO_HEADLESS_BIN, TAVRINO_HEADLESS_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    // Input is written on its own thread because pipes hold a limited amount: if both sides were
    // blocked writing, with nobody reading, neither would go on.
    std::thread feeder([fd = in_pipe[1], input] {
        std::size_t off = 0;
        while (off < input.size()) {
            ssize_t n = ::write(fd, input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        // Closing the pipe is what tells the child that its input has ended.
        close(fd);
    });
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(out_pipe[0]);
    feeder.join();
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult r;
    // A child ended by a signal has no exit code and is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) r.lines.push_back(line);
    return r;
}

std::optional<std::string> env(const char* name) { return TestServers::var(name); }

namespace {
nlohmann::json server_profile(const std::string& id, const char* name, const char* kind,
                              const std::optional<DbServer>& server) {
    // Throws instead of returning a partial profile, so a test without its server stops here with
    // a message.
    if (!server) throw std::runtime_error(std::string("no ") + kind + " test server (run scripts/test.sh)");
    return {{"id", id},          {"name", name},
            {"db_type", kind},   {"host", server->host},
            {"port", server->port}, {"username", server->user},
            {"database", server->database}, {"ssl_enabled", false},
            {"ssh_enabled", false}};
}
}  // namespace

nlohmann::json pg_profile(const std::string& id) {
    return server_profile(id, "pg", "Postgres", TestServers::get().postgres);
}
nlohmann::json mysql_profile(const std::string& id) {
    return server_profile(id, "my", "MySql", TestServers::get().mysql);
}
nlohmann::json sqlite_profile(const std::string& id, const std::string& path) {
    return {{"id", id}, {"name", "lite"}, {"db_type", "Sqlite"}, {"database", path},
            {"ssl_enabled", false}, {"ssh_enabled", false}};
}

int listen_loopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // sin_port is still 0, which lets the system choose a free port; getsockname then reads back
    // which one it took.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        if (fd >= 0) ::close(fd);
        port = 0;
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Returns 0 if no socket could be opened.
int refused_port() {
    int port = 0;
    int fd = listen_loopback(port);
    if (fd >= 0) ::close(fd);
    return port;
}

StdinOffer::StdinOffer(const std::string& text) {
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    // Nobody reads the pipe yet, so the text must fit into its buffer or this write would block.
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "short write";
    ::close(fds[1]);
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
}

std::string StdinOffer::unread() {
    // saved_ is -1 when nothing is replaced, which makes a second call, such as the destructor's,
    // do nothing.
    if (saved_ < 0) return "";
    char left[64] = {};
    // The write end is already closed, so an emptied pipe gives 0 here instead of blocking. One
    // read returns at most 64 bytes.
    ssize_t n = ::read(0, left, sizeof left);
    ::dup2(saved_, 0);
    ::close(saved_);
    saved_ = -1;
    return std::string(left, n > 0 ? static_cast<std::size_t>(n) : 0);
}

StdinOffer::~StdinOffer() { unread(); }

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavrino-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
    // buffer.
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing, as a destructor must not throw. An
    // empty path means no directory was made.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace tavrino::test
