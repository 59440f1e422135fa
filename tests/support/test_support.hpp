// Helpers shared by the C++ tests: an in-process command harness, a runner for the headless
// front door, and access to the test servers that scripts/services.sh started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "support/test_servers.hpp"

namespace tavrino::test {

struct Answer {
    bool ok = false;
    std::string payload;  // JSON text when ok, else the error text
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

struct Event {
    std::string name;
    std::string payload;  // JSON text
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

// Collects events in the order sent.
class CollectingSink final : public runtime::EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override;
    std::vector<Event> events() const;
    // Waits until `pred` holds for the events received so far, or the time-out passes.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    void clear();

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<Event> events_;
};

// The state, the dispatcher and a collecting sink, in process.
class Harness {
public:
    Harness();
    // Calls a command and waits for its answer. A name that is not a command answers
    // {ok=false, payload="not found"}.
    Answer call(const std::string& command, const std::string& args_json,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));
    Answer call_args(const std::string& command, const nlohmann::json& args,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return call(command, args.dump(), timeout);
    }

    std::shared_ptr<AppState> state;
    std::shared_ptr<CollectingSink> sink;
    std::shared_ptr<Dispatcher> dispatcher;
};

// Runs the headless front door with `input` as its standard input; returns its output lines.
struct ProcessResult {
    int status = -1;
    std::vector<std::string> lines;
};
ProcessResult run_headless(const std::string& input, const std::map<std::string, std::string>& env = {},
                           const std::string& cwd = "");

// A variable of the test environment (scripts/services.sh), or nothing.
std::optional<std::string> env(const char* name);

// Connection profiles for the test servers, as the page would send them (no TLS, no SSH).
nlohmann::json pg_profile(const std::string& id);
nlohmann::json mysql_profile(const std::string& id);
nlohmann::json sqlite_profile(const std::string& id, const std::string& path);

// A port on 127.0.0.1 where nothing listens (bound once to find it, then closed).
int refused_port();
// A socket listening on 127.0.0.1 at a port the system chose; returns the socket, sets `port`.
int listen_loopback(int& port, int backlog = 64);

// Standard input replaced by a pipe that holds `text`, as a prompt on a terminal would read it.
// unread() gives back what nobody read and puts the real standard input back.
class StdinOffer {
public:
    explicit StdinOffer(const std::string& text);
    ~StdinOffer();
    std::string unread();

private:
    int saved_ = -1;
};

// A fresh directory under the system's temporary folder, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tavrino::test

// Skips the test when the servers of scripts/services.sh are not running.
#define TAVRINO_REQUIRE_ENV(var)                                              \
    do {                                                                     \
        if (!::tavrino::test::env(var)) GTEST_SKIP() << var " is not set (run scripts/test.sh)"; \
    } while (0)
