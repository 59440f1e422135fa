// Task runtime: an elastic pool of worker threads for blocking work, cancellation tokens,
// answers that are delivered exactly once, and the sink through which events leave the core.
// Nothing here knows of databases or windows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::runtime {

// Starts `task` on a worker thread. A thread is taken from the idle ones or started anew, so a
// task that blocks for a long time (a hung server, an SSH accept loop) never delays another.
// An exception that escapes `task` is caught and reported to standard error.
void spawn(std::function<void()> task);

// Number of spawned tasks that have not finished yet.
std::size_t running_tasks();

// Blocks until no spawned task is running (tasks spawned by tasks included).
void wait_idle();

// Sleeps on the calling worker thread.
void sleep_for(std::chrono::milliseconds d);

// A cancellation flag shared by the code that requests a cancel and the task that notices it.
// Callbacks registered with on_cancel run once, on the thread that cancels (or at once when the
// token is already cancelled); they serve to interrupt blocking client-library calls.
class CancellationToken {
public:
    CancellationToken();

    void cancel();
    bool is_cancelled() const noexcept;

    using CallbackId = std::uint64_t;
    CallbackId on_cancel(std::function<void()> cb);
    void remove_callback(CallbackId id);

    // Waits until cancelled or until `d` has passed; true when cancelled.
    bool wait_for(std::chrono::milliseconds d) const;

    // Identity: two handles are equal when they refer to the same token.
    bool same_as(const CancellationToken& other) const noexcept { return state_ == other.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The app's end. Work that keeps a server busy for the app (a statement from its start to its
// answer) holds a ServerWork while it runs and asks the server to stop it once app_ending() is
// cancelled; the shells call end_server_work when the app ends, before the process exits, so
// that no statement goes on running (or commits) on a server after the app is gone.
CancellationToken app_ending();

class ServerWork {
public:
    ServerWork();
    ~ServerWork();
    ServerWork(const ServerWork&) = delete;
    ServerWork& operator=(const ServerWork&) = delete;
};

// Cancels app_ending() and waits until no ServerWork is left or `limit` has passed. True when
// none is left. Later calls only wait.
bool end_server_work(std::chrono::milliseconds limit);

// Number of ServerWork alive.
std::size_t server_work_count();

// Delivers the answer of one command exactly once. Every copy shares one state; the first call of
// ok() or err() answers, later calls are ignored. When the last copy goes away without an answer,
// the caller gets an error, so no command is ever left unanswered.
class Reply {
public:
    // ok == true: payload is the JSON text of the result; ok == false: payload is the error text.
    using Fn = std::function<void(bool ok, std::string payload)>;

    Reply() = default;
    explicit Reply(Fn fn);

    void ok(std::string json) const;
    void err(std::string message) const;
    bool answered() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Where events go: the window (every listener of the page) or the headless front door.
// Implementations keep the order in which emit() was called and may be called from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // As emit(); `taken` then runs exactly once, on any thread, when the reader has taken the
    // event (the page's delivery of it completed, its line was written) or it was dropped. A
    // producer paces itself by this. A sink that writes synchronously takes the event at once.
    virtual void emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) {
        emit(event, std::move(payload_json));
        taken();
    }
};

// Keeps a producer at most a few events ahead of its reader: each event sent with the callback
// of sent() counts as not taken until that callback runs. The count lives as long as any of its
// callbacks, so a reader may take an event after the producer has gone.
class DeliveryWindow {
public:
    explicit DeliveryWindow(std::size_t max_untaken);

    // Counts one more event not yet taken; the callback marks it taken.
    std::function<void()> sent();
    // Waits while more than max_untaken events are not taken, or until `token` is cancelled.
    void wait_for_room(const CancellationToken& token) const;
    std::size_t untaken() const;

private:
    struct State;
    struct Ticket;
    std::shared_ptr<State> state_;
    std::size_t max_untaken_;
};

// A sink that drops every event; used until a shell provides its own.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

}  // namespace tavrino::runtime
