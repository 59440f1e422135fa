// The headless front door as a child process with a pipe each way, and the connection profiles
// of the test servers as the page sends them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "query_fixture.hpp"

namespace tavrino::test {

using nlohmann::json;
using namespace std::chrono_literals;

// The headless binary with a pipe each way; output lines are collected as they come.
class HeadlessProcess {
public:
    // Forks the binary with its standard input and output on the two pipes. The parent keeps the
    // write end of one and the read end of the other, then starts the reader thread, which needs
    // out_ to be set.
    HeadlessProcess() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // If the child kept this write end, closing in_ in the parent would never show it an
            // end of input.
            close(in[1]);
            close(out[0]);
            execl(TAVRINO_HEADLESS_BIN, TAVRINO_HEADLESS_BIN, static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves out the exit handlers and buffered output
            // inherited from the test process.
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy closed, read() in the reader thread returns 0 once the child has
        // ended.
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        reader_ = std::thread([this] {
            std::string buf;
            char chunk[65536];
            for (;;) {
                ssize_t n = read(out_, chunk, sizeof chunk);
                if (n <= 0) break;
                buf.append(chunk, static_cast<std::size_t>(n));
                std::size_t nl;
                // A read may bring several lines or part of one. From {"a":1}, a newline and {"b"
                // the first is stored, and {"b" waits in buf for the rest.
                while ((nl = buf.find('\n')) != std::string::npos) {
                    std::lock_guard lk(mu_);
                    lines_.push_back(json::parse(buf.substr(0, nl)));
                    buf.erase(0, nl + 1);
                    cv_.notify_all();
                }
            }
        });
    }
    // Closing the input asks the child to finish. It gets up to 200 waits of 50 ms, ten seconds,
    // before it is killed.
    ~HeadlessProcess() {
        if (in_ >= 0) close(in_);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        // If the loop already collected the child, waitpid now returns -1 rather than 0, so no
        // signal goes to a pid that is no longer ours.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // The child is gone by now, which ends the reader's loop. out_ may be closed only after
        // the join, as the thread reads from it.
        reader_.join();
        close(out_);
    }

    // Sends one call and waits for its answer.
    json call(const std::string& cmd, const json& args, std::chrono::milliseconds timeout = 30s) {
        // The id picks this answer out of events and answers to other calls. Ids start at 1
        // because send() takes 0 as a request to choose one.
        int id = ++next_id_;
        send(cmd, args, id);
        // Stays null when the time runs out; the test is then marked as failed but goes on.
        json answer;
        EXPECT_TRUE(wait([&](const std::vector<json>& lines) {
            for (const auto& l : lines) {
                if (l.contains("id") && l["id"] == id) {
                    answer = l;
                    return true;
                }
            }
            return false;
        }, timeout)) << cmd << " did not answer";
        return answer;
    }
    void send(const std::string& cmd, const json& args, int id = 0) {
        if (!id) id = ++next_id_;
        // dump() without indentation writes no line breaks and escapes those inside strings, so
        // the newline at the end is the only one.
        std::string line = json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
        ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Sends text as it stands, in one write.
    void send_raw(const std::string& text) {
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Builds the text that send() would write without sending it, so several lines can go out in
    // one send_raw().
    std::string line(const std::string& cmd, const json& args, int id) {
        return json({{"id", id}, {"cmd", cmd}, {"args", args}}).dump() + "\n";
    }
    int next_id() { return ++next_id_; }
    std::vector<json> lines() {
        std::lock_guard lk(mu_);
        return lines_;
    }
    // The predicate sees all lines since the start, so one that came earlier counts at once. It
    // runs with mu_ held and must not call lines() or events(), which lock the same mutex.
    bool wait(const std::function<bool(const std::vector<json>&)>& pred, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, timeout, [&] { return pred(lines_); });
    }
    std::vector<json> events(const std::string& query_id) {
        std::lock_guard lk(mu_);
        std::vector<json> out;
        for (const auto& l : lines_) {
            if (l.contains("event") && l["payload"]["query_id"] == query_id) out.push_back(l);
        }
        return out;
    }
    // Takes the lines as an argument and locks nothing, which makes it usable inside a wait()
    // predicate.
    static bool ended(const std::vector<json>& lines, const std::string& query_id) {
        for (const auto& l : lines) {
            if (l.contains("event") && l["payload"]["query_id"] == query_id &&
                (l["event"] == "query-complete" || l["event"] == "query-error")) {
                return true;
            }
        }
        return false;
    }

    // Every event line received so far whose payload's `key` equals `value`.
    std::vector<json> events_where(const std::string& key, const std::string& value) {
        std::lock_guard lk(mu_);
        std::vector<json> out;
        for (const auto& l : lines_) {
            // value() throws on anything but an object, hence the check before it; a payload
            // without the key compares as an empty string.
            if (l.contains("event") && l["payload"].is_object() && l["payload"].value(key, std::string()) == value) {
                out.push_back(l);
            }
        }
        return out;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    // Not covered by mu_, so calls that draw ids belong on one thread.
    int next_id_ = 0;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    // Guarded by mu_; lines are only ever added, in order of arrival.
    std::vector<json> lines_;
};

// For the two server kinds the environment variables must be set, since the optionals are
// dereferenced directly. The password is not part of the profile; password_for() gives it
// separately.
inline json config_for(DatabaseType k, const std::string& id, const std::string& sqlite_path) {
    if (k == DatabaseType::Postgres) {
        return {{"id", id}, {"name", "pg"}, {"db_type", "Postgres"}, {"host", *env("TAVRINO_PG_HOST")},
                {"port", std::stoi(*env("TAVRINO_PG_PORT"))}, {"username", *env("TAVRINO_PG_USER")},
                {"database", *env("TAVRINO_PG_DB")}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    }
    if (k == DatabaseType::MySql) {
        return {{"id", id}, {"name", "my"}, {"db_type", "MySql"}, {"host", *env("TAVRINO_MY_HOST")},
                {"port", std::stoi(*env("TAVRINO_MY_PORT"))}, {"username", *env("TAVRINO_MY_USER")},
                {"database", *env("TAVRINO_MY_DB")}, {"ssl_enabled", false}, {"ssh_enabled", false}};
    }
    return {{"id", id}, {"name", "lite"}, {"db_type", "Sqlite"}, {"database", sqlite_path},
            {"ssl_enabled", false}, {"ssh_enabled", false}};
}

inline std::optional<std::string> password_for(DatabaseType k) {
    if (k == DatabaseType::Postgres) return test::env("TAVRINO_PG_PASSWORD");
    if (k == DatabaseType::MySql) return test::env("TAVRINO_MY_PASSWORD");
    return std::nullopt;
}

}  // namespace tavrino::test
