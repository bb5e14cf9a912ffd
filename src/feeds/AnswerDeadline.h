#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/Logger.h"
#include "platform/dispatch/GlobalQueue.h"

namespace tallowmere {

// The waits of one owner that can all be ended at once (when quitting):
// each then goes on with its fallback values at once, on a global queue.
class AnswerDeadlines {
public:
    // Ends every wait registered so far and every one registered later.
    void expireAll() {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(mutex_);
            expired_ = true;
            entries.swap(entries_);
        }
        for (auto& entry : entries) run(std::move(entry.expire));
    }
    // `expire` ends the wait of `wait`, which is alive as long as it waits.
    void add(std::weak_ptr<void> wait, std::function<void()> expire) {
        {
            std::lock_guard lock(mutex_);
            if (!expired_) {
                std::erase_if(entries_, [](const Entry& entry) { return entry.wait.expired(); });
                entries_.push_back(Entry{std::move(wait), std::move(expire)});
                return;
            }
        }
        run(std::move(expire));
    }

private:
    struct Entry {
        std::weak_ptr<void> wait;
        std::function<void()> expire;
    };
    static void run(std::function<void()> expire) {
        dispatch::GlobalQueue::shared(dispatch::QualityOfService::utility).async(std::move(expire));
    }

    std::mutex mutex_;
    bool expired_ = false;
    std::vector<Entry> entries_;
};

// Waits a bounded time for another service's answer. The continuation runs
// exactly once: with the answer, or with the fallback values when no answer
// came within the time-out (a late answer is then dropped). Work that holds
// a resource while it waits, such as a unit of the add semaphore, so never
// hangs on a service that does not answer.
template <typename... Args>
class AnswerDeadline {
public:
    using Continuation = std::function<void(Args...)>;

    // The function to hand to the service as its completion.
    // With `deadlines`, expireAll() ends the wait early, as the time-out would.
    static Continuation bounded(std::string what, std::chrono::milliseconds timeout, std::tuple<Args...> fallback,
                                Continuation continuation, AnswerDeadlines* deadlines = nullptr) {
        auto state = std::make_shared<State>();
        state->continuation = std::move(continuation);
        auto expire = [what = std::move(what), fallback = std::move(fallback)](const std::shared_ptr<State>& state) {
            Continuation continuation = state->take();
            if (!continuation) return;
            Logger::warning([&] { return "no answer from " + what + ", going on without it"; });
            std::apply(continuation, fallback);
        };
        if (deadlines) {
            deadlines->add(state, [weak = std::weak_ptr<State>(state), expire] {
                if (auto alive = weak.lock()) expire(alive);
            });
        }
        dispatch::GlobalQueue::shared(dispatch::QualityOfService::utility)
            .asyncAfter(timeout, [state, expire = std::move(expire)] { expire(state); });
        return [state](Args... args) {
            Continuation continuation = state->take();
            if (continuation) continuation(std::move(args)...);
        };
    }

private:
    struct State {
        std::atomic<bool> done{false};
        Continuation continuation;
        // The continuation for whoever comes first; empty for the other.
        Continuation take() {
            if (done.exchange(true)) return {};
            return std::move(continuation);
        }
    };
};

}  // namespace tallowmere
