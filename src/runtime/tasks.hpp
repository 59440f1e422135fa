// One lifecycle for background tasks that a command starts and another command may cancel: the
// task's token is registered under its id before it runs, a failure becomes the caller's error
// event unless the task was cancelled, and a finishing task removes only its own token. A cancel
// that arrives before its task has started is kept as a mark, so that task never starts.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavrino::runtime {

template <class Key>
class TaskTable {
public:
    using Clock = std::chrono::steady_clock;
    // How long a cancel waits for its task to start.
    static constexpr std::chrono::seconds kMarkLifetime{60};

    explicit TaskTable(Clock::duration mark_lifetime = kMarkLifetime) : mark_lifetime_(mark_lifetime) {}

    // Registers a fresh token under `id` (replacing an earlier entry without cancelling it), or
    // none when a cancel already marked the id; the mark is used up then.
    std::optional<CancellationToken> begin(const Key& id) {
        std::optional<CancellationToken> replaced;
        std::lock_guard lk(mu_);
        prune(Clock::now());
        if (marks_.erase(id) != 0) return std::nullopt;
        CancellationToken token;
        auto it = tokens_.find(id);
        if (it != tokens_.end()) {
            replaced.emplace(std::move(it->second));
            it->second = token;
        } else {
            tokens_.emplace(id, token);
        }
        return token;
    }

    // Cancels the task running under `id`, or marks the id when none runs yet. True when a
    // running task was cancelled.
    bool cancel(const Key& id) {
        std::optional<CancellationToken> running;
        {
            std::lock_guard lk(mu_);
            const auto now = Clock::now();
            prune(now);
            auto it = tokens_.find(id);
            if (it != tokens_.end()) {
                running.emplace(std::move(it->second));
                tokens_.erase(it);
            } else {
                marks_[id] = now;
            }
        }
        // Outside the lock: the token's callbacks may block on a server.
        if (running) running->cancel();
        return running.has_value();
    }

    // Removes the entry of a finished task, only when it is still that task's own token.
    void finish(const Key& id, const CancellationToken& token) {
        std::optional<CancellationToken> removed;
        std::lock_guard lk(mu_);
        auto it = tokens_.find(id);
        if (it != tokens_.end() && it->second.same_as(token)) {
            removed.emplace(std::move(it->second));
            tokens_.erase(it);
        }
    }

    // Registers `token` under `id` as if its task were running.
    void put(const Key& id, CancellationToken token) {
        std::lock_guard lk(mu_);
        tokens_.insert_or_assign(id, std::move(token));
    }
    bool contains(const Key& id) const {
        std::lock_guard lk(mu_);
        return tokens_.count(id) != 0;
    }
    // Running tasks (marks are not counted).
    std::size_t size() const {
        std::lock_guard lk(mu_);
        return tokens_.size();
    }
    bool marked(const Key& id) {
        std::lock_guard lk(mu_);
        prune(Clock::now());
        return marks_.count(id) != 0;
    }

private:
    void prune(Clock::time_point now) {
        for (auto it = marks_.begin(); it != marks_.end();) {
            it = now - it->second >= mark_lifetime_ ? marks_.erase(it) : std::next(it);
        }
    }

    mutable std::mutex mu_;
    Clock::duration mark_lifetime_;
    std::unordered_map<Key, CancellationToken> tokens_;
    std::unordered_map<Key, Clock::time_point> marks_;
};

// Registers a token under `id` and runs `work` with it on a worker. A failure (an exception out
// of `work`) goes to `on_failure` with its message, unless the task was cancelled; nothing
// escapes the task. Returns false, running nothing, when a cancel had already marked the id.
template <class Key>
bool start_task(const std::shared_ptr<TaskTable<Key>>& table, const Key& id,
                std::function<void(const CancellationToken&)> work, std::function<void(const std::string&)> on_failure,
                std::string unknown_failure = "The task failed") {
    std::optional<CancellationToken> token = table->begin(id);
    if (!token) return false;
    spawn([table, id, token = *token, work = std::move(work), on_failure = std::move(on_failure),
           unknown_failure = std::move(unknown_failure)] {
        std::optional<std::string> failure;
        try {
            work(token);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = unknown_failure;
        }
        // After a cancel nothing more goes out, not even a failure.
        if (failure && !token.is_cancelled()) {
            try {
                on_failure(*failure);
            } catch (...) {
            }
        }
        table->finish(id, token);
    });
    return true;
}

}  // namespace tavrino::runtime
