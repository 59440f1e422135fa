// The assistant's test fixtures: the local HTTPS stand-in of the chat service (tests/ai_standin.py)
// and an interactive session with the headless front door, one call answered before the next.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tavrino::test {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // bits is the number of collected bits minus 8, so a byte is ready once it reaches 0. For
    // "QQ==" each Q is 16: after the first bits is -2, after the second val is 1040 and bits is 4,
    // and 1040 >> 4 gives 65, the letter A. The "=" then ends the loop.
    int val = 0, bits = -8;
    for (char c : in) {
        auto p = chars.find(c);
        if (p == std::string::npos) break;
        val = (val << 6) + static_cast<int>(p);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((val >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

struct RecordedRequest {
    std::string method, path, body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Names are compared without regard to case, and the first match wins. The marker for a
    // missing header lets a test tell it from one sent with an empty value.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        }
        return "<absent>";
    }
};

// The stand-in, running for the fixture's lifetime in its own directory.
class ChatStandIn {
public:
    ChatStandIn() {
        pid_ = fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execlp("python3", "python3", TAVRINO_SOURCE_DIR "/tests/ai_standin.py", dir_.path().c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if python3 could not be started. _exit leaves without running the exit
            // handlers and stream flushes that the child inherited from the test process.
            _exit(127);
        }
        // The port file is the sign that the server is up. The wait lasts at most 300 times 50 ms,
        // about 15 seconds, after which the port reads as 0 and the test is marked as failed.
        for (int i = 0; i < 300 && !std::filesystem::exists(dir_.path() + "/port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        port_ = std::atoi(slurp(dir_.path() + "/port").c_str());
        if (port_ <= 0) ADD_FAILURE() << "the stand-in did not start";
    }
    ~ChatStandIn() {
        if (pid_ > 0) {
            // The child is stopped and reaped in the destructor's body, which runs before dir_ is
            // destroyed, so the server is no longer using the directory by then.
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    // A copy would hold the same process id, and both objects would signal and wait for it.
    ChatStandIn(const ChatStandIn&) = delete;
    ChatStandIn& operator=(const ChatStandIn&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/openai/v1/chat/completions"; }
    std::string ca_file() const { return dir_.path() + "/ca.pem"; }
    const std::string& dir() const { return dir_.path(); }

    // The replies to the next requests, in order (the last repeats).
    void script(const std::vector<nlohmann::json>& replies) {
        // The list is written under another name and then renamed, so the server sees either the
        // old list or the complete new one. The stream is a temporary and is closed before the
        // rename.
        std::ofstream(dir_.path() + "/replies.json.tmp") << nlohmann::json(replies).dump();
        std::filesystem::rename(dir_.path() + "/replies.json.tmp", dir_.path() + "/replies.json");
    }

    // Reads the whole log again at each call, one JSON object per line, so the result holds the
    // requests since the fixture started and not just those since the last script(). Bodies are
    // stored in base64, which lets arbitrary bytes pass through JSON.
    std::vector<RecordedRequest> requests() const {
        std::vector<RecordedRequest> out;
        std::istringstream in(slurp(dir_.path() + "/requests.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            auto j = nlohmann::json::parse(line);
            RecordedRequest r{j["method"], j["path"], base64_decode(j["body_b64"]), {}};
            for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
            out.push_back(std::move(r));
        }
        return out;
    }

    // Flags that point the headless tool at this stand-in.
    std::vector<std::string> flags() const { return {"--ai-endpoint", url(), "--ai-ca", ca_file()}; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A reply the service would send: a status and a JSON or text body.
inline nlohmann::json scripted(int status, const std::string& body, const std::string& type = "application/json",
                               int delay_ms = 0) {
    nlohmann::json r = {{"status", status}, {"body", body}, {"headers", nlohmann::json::array()}};
    if (!type.empty()) r["headers"].push_back({"Content-Type", type});
    if (delay_ms) r["delay_ms"] = delay_ms;
    return r;
}
inline nlohmann::json sql_reply(const std::string& content) {
    return scripted(200, nlohmann::json{{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump());
}

// The headless front door as a child process, driven one call at a time. Its working directory
// and home are a fresh directory; standard error goes to a file there.
class HeadlessSession {
public:
    HeadlessSession(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& unset = {"YOUR_GROQ_API_KEY"}) {
        int in[2], out[2];
        // The close-on-exec flag keeps these ends out of programs started later. If another
        // process held the write end of the child's input, closing it in finish() would not give
        // the child its end of file. The copies made by dup2 do not carry the flag.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = ::open(stderr_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            close(err);
            close(in[1]);
            close(out[0]);
            // Removal comes before the additions below, so a key in the developer's own
            // environment never reaches the child, while one passed in env does.
            for (const auto& k : unset) unsetenv(k.c_str());
            setenv("HOME", home_.path().c_str(), 1);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            if (chdir(home_.path().c_str()) != 0) _exit(127);
            std::vector<char*> argv{const_cast<char*>(TAVRINO_HEADLESS_BIN)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(TAVRINO_HEADLESS_BIN, argv.data());
            _exit(127);
        }
        // The parent gives up the child's ends. While it held out[1] open, read_line would wait
        // forever after the child exits instead of seeing the end of the output.
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~HeadlessSession() { finish(); }

    // Sends one call and waits for its answer line; the answer as {"ok": ...} or {"err": ...}.
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
        int id = ++next_id_;
        std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {{"err", "write failed"}};
        for (;;) {
            std::string got = read_line();
            if (got.empty()) return {{"err", "the session ended"}};
            auto j = nlohmann::json::parse(got, nullptr, false);
            // Lines that are not JSON, or that carry another id, are passed over but stay in
            // lines_, where a test can still examine them. Parsing without exceptions gives a
            // value that is not an object for bad text.
            if (j.is_object() && j.contains("id") && j["id"] == id) return j;
        }
    }

    // Ends the session: closes its input and waits for it to exit.
    int finish() {
        if (pid_ <= 0) return status_;
        close(to_);
        // The rest of the output is read before waiting, because a child blocked on a full pipe
        // would never exit. It also completes lines_. A second call returns the stored status, so
        // the destructor may follow an explicit finish().
        while (!read_line().empty()) {
        }
        close(from_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    const std::vector<std::string>& lines() const { return lines_; }
    std::string stderr_path() const { return home_.path() + "/stderr.txt"; }
    const std::string& home() const { return home_.path(); }

private:
    std::string read_line() {
        for (;;) {
            // One read may bring several lines or part of one, so what follows the line feed stays
            // in buffer_ for the next call. An empty result stands for the end of the output or a
            // read error.
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                lines_.push_back(line);
                return line;
            }
            char buf[8192];
            ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0) return "";
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    TempDir home_;
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1, next_id_ = 0, status_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace tavrino::test
