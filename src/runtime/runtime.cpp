#include "runtime/runtime.hpp"

#include <cstdio>
#include <deque>
#include <exception>
#include <thread>
#include <unordered_map>

namespace tavrino::runtime {
namespace {

// Workers that find nothing to do for this long end, down to kMinIdle kept threads.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr std::size_t kMinIdle = 4;

class Pool {
public:
    void submit(std::function<void()> task) {
        std::unique_lock lk(mu_);
        ++running_;
        queue_.push_back(std::move(task));
        if (idle_ > queue_.size() - 1) {
            cv_.notify_one();
            return;
        }
        // No idle worker can take it: start one more. Threads are detached; they end by
        // themselves after kIdleTimeout without work.
        ++threads_;
        lk.unlock();
        try {
            std::thread([this] { worker(); }).detach();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrino: cannot start a worker thread: %s\n", e.what());
            lk.lock();
            --threads_;
            // The task stays queued; an existing worker takes it when one frees up.
            if (threads_ == 0) {
                auto t = std::move(queue_.front());
                queue_.pop_front();
                lk.unlock();
                run_one(t);
                lk.lock();
                if (--running_ == 0) done_cv_.notify_all();
            }
        }
    }

    std::size_t running() {
        std::lock_guard lk(mu_);
        return running_;
    }

    void wait_idle() {
        std::unique_lock lk(mu_);
        done_cv_.wait(lk, [this] { return running_ == 0; });
    }

private:
    static void run_one(std::function<void()>& task) {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tavrino: a task ended with an exception: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "tavrino: a task ended with an unknown exception\n");
        }
    }

    void worker() {
        std::unique_lock lk(mu_);
        for (;;) {
            ++idle_;
            bool got = cv_.wait_for(lk, kIdleTimeout, [this] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                if (threads_ > kMinIdle) {
                    --threads_;
                    return;
                }
                continue;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lk.unlock();
            run_one(task);
            task = nullptr;  // destroy captured state before counting the task as done
            lk.lock();
            if (--running_ == 0) done_cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
    std::size_t running_ = 0;
};

Pool& pool() {
    // Never destroyed: detached workers may still touch it while the process exits.
    static Pool* p = new Pool();
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }
std::size_t running_tasks() { return pool().running(); }
void wait_idle() { pool().wait_idle(); }
void sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

struct CancellationToken::State {
    std::atomic<bool> cancelled{false};
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::uint64_t next_id = 1;
    std::vector<std::pair<CallbackId, std::function<void()>>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() {
    std::vector<std::pair<CallbackId, std::function<void()>>> cbs;
    {
        std::lock_guard lk(state_->mu);
        if (state_->cancelled.exchange(true)) return;
        cbs.swap(state_->callbacks);
    }
    state_->cv.notify_all();
    for (auto& [id, cb] : cbs) {
        try {
            cb();
        } catch (...) {
        }
    }
}

bool CancellationToken::is_cancelled() const noexcept { return state_->cancelled.load(); }

CancellationToken::CallbackId CancellationToken::on_cancel(std::function<void()> cb) {
    {
        std::lock_guard lk(state_->mu);
        if (!state_->cancelled.load()) {
            auto id = state_->next_id++;
            state_->callbacks.emplace_back(id, std::move(cb));
            return id;
        }
    }
    try {
        cb();
    } catch (...) {
    }
    return 0;
}

void CancellationToken::remove_callback(CallbackId id) {
    std::lock_guard lk(state_->mu);
    auto& v = state_->callbacks;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->first == id) {
            v.erase(it);
            return;
        }
    }
}

bool CancellationToken::wait_for(std::chrono::milliseconds d) const {
    std::unique_lock lk(state_->mu);
    return state_->cv.wait_for(lk, d, [this] { return state_->cancelled.load(); });
}

namespace {

struct ServerWorkCount {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t alive = 0;
};

ServerWorkCount& server_work() {
    // Never destroyed: work on detached workers may end while the process exits.
    static auto* c = new ServerWorkCount();
    return *c;
}

}  // namespace

CancellationToken app_ending() {
    static auto* token = new CancellationToken();
    return *token;
}

ServerWork::ServerWork() {
    auto& c = server_work();
    std::lock_guard lk(c.mu);
    ++c.alive;
}

ServerWork::~ServerWork() {
    auto& c = server_work();
    std::lock_guard lk(c.mu);
    if (--c.alive == 0) c.cv.notify_all();
}

std::size_t server_work_count() {
    auto& c = server_work();
    std::lock_guard lk(c.mu);
    return c.alive;
}

bool end_server_work(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // On a thread of its own: a server that does not answer the stop request must not hold the
    // exit past the limit.
    try {
        std::thread([] { app_ending().cancel(); }).detach();
    } catch (const std::exception&) {
        app_ending().cancel();
    }
    auto& c = server_work();
    std::unique_lock lk(c.mu);
    return c.cv.wait_until(lk, deadline, [&] { return c.alive == 0; });
}

struct Reply::State {
    Fn fn;
    std::atomic<bool> done{false};
    ~State() {
        if (!done.exchange(true) && fn) {
            try {
                fn(false, "the command ended without an answer");
            } catch (...) {
            }
        }
    }
};

Reply::Reply(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

void Reply::ok(std::string json) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->fn(true, std::move(json));
}

void Reply::err(std::string message) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->fn(false, std::move(message));
}

bool Reply::answered() const noexcept { return state_ && state_->done.load(); }

struct DeliveryWindow::State {
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::size_t untaken = 0;

    void take() {
        std::lock_guard lk(mu);
        --untaken;
        cv.notify_all();
    }
};

// One event not yet taken. The first call takes it; so does the last copy going away uncalled
// (a sink that drops the event without calling), so a lost callback never stalls its producer.
struct DeliveryWindow::Ticket {
    std::shared_ptr<State> window;
    std::atomic<bool> done{false};

    explicit Ticket(std::shared_ptr<State> w) : window(std::move(w)) {}
    ~Ticket() { take(); }
    void take() {
        if (!done.exchange(true)) window->take();
    }
};

DeliveryWindow::DeliveryWindow(std::size_t max_untaken)
    : state_(std::make_shared<State>()), max_untaken_(max_untaken) {}

std::function<void()> DeliveryWindow::sent() {
    {
        std::lock_guard lk(state_->mu);
        ++state_->untaken;
    }
    return [ticket = std::make_shared<Ticket>(state_)] { ticket->take(); };
}

void DeliveryWindow::wait_for_room(const CancellationToken& token) const {
    // The app's end stops the wait too: a reader that is gone takes nothing more, and the run
    // must get back to its statement for the end to stop it on the server.
    CancellationToken ending = app_ending();
    auto stopped = [&] { return token.is_cancelled() || ending.is_cancelled(); };
    std::unique_lock lk(state_->mu);
    if (state_->untaken <= max_untaken_ || stopped()) return;
    lk.unlock();
    // A cancel wakes the wait at once.
    auto wake_all = [st = state_] {
        std::lock_guard g(st->mu);
        st->cv.notify_all();
    };
    CancellationToken wake = token;
    auto id = wake.on_cancel(wake_all);
    auto ending_id = ending.on_cancel(wake_all);
    lk.lock();
    state_->cv.wait(lk, [&] { return state_->untaken <= max_untaken_ || stopped(); });
    lk.unlock();
    wake.remove_callback(id);
    ending.remove_callback(ending_id);
}

std::size_t DeliveryWindow::untaken() const {
    std::lock_guard lk(state_->mu);
    return state_->untaken;
}

}  // namespace tavrino::runtime
