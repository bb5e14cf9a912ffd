/*
 * Checks that TerminationCoordinator runs its quit steps in a fixed order and emits replied once,
 * from the main thread. RecordedSteps builds the Steps from lambdas that log each step's name
 * under a mutex. The asynchronous ones complete from spawned threads after 5 ms and call their
 * completion twice; the destructor joins those threads. Replies collects each replied emission and
 * whether it arrived on the application's thread. The second test makes the upload never complete
 * and expects a false reply, no sooner than the 300 ms bound given to the coordinator.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ui/UiWait.h"
#include "window/TerminationCoordinator.h"

using namespace tallowmere;
using namespace std::chrono_literals;

namespace {

// The steps, each recording its name as it runs; the completions come from
// other threads, as the store's and the cloud's do.
struct RecordedSteps {
    // Guards order and threads, which are written both from the test thread and from the
    // completion threads.
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::thread> threads;
    // When set, the upload step records itself but never calls its completion, so only the
    // coordinator's time bound can end termination.
    bool uploadHangs = false;
    // Counts completion threads that have made both calls; it is atomic because it is incremented
    // off the test thread.
    std::atomic<std::size_t> answered = 0;

    // Joining here means no completion thread is still writing to order or answered once this
    // object is gone.
    ~RecordedSteps() {
        for (auto& thread : threads) thread.join();
    }
    void record(const std::string& step) {
        std::lock_guard lock(mutex);
        order.push_back(step);
    }
    void later(std::function<void()> done) {
        std::lock_guard lock(mutex);
        // Each completion runs on a thread of its own after a 5 ms pause, so the coordinator sees
        // it arrive late and from outside the main thread.
        threads.emplace_back([this, done = std::move(done)] {
            std::this_thread::sleep_for(5ms);
            done();
            done();  // a second call changes nothing
            ++answered;
        });
    }
    // Every step that answers from another thread has answered, twice.
    bool allAnswered() {
        std::lock_guard lock(mutex);
        // The count is compared with threads.size() under the lock because later() may still be
        // adding threads.
        return answered == threads.size();
    }
    // With 2 panes, pane0 completes synchronously inside the call and pane1 from a thread, so both
    // completion paths are covered.
    TerminationCoordinator::Steps steps(int panes) {
        TerminationCoordinator::Steps steps;
        steps.writeSettings = [this] { record("settings"); };
        steps.cancelFeedWork = [this] { record("cancel"); };
        steps.endCloudRetries = [this] { record("retries"); };
        steps.paneSaves = [this, panes] {
            std::vector<TerminationCoordinator::AsyncStep> saves;
            for (int pane = 0; pane < panes; ++pane) {
                saves.push_back([this, pane](std::function<void()> done) {
                    record("pane" + std::to_string(pane));
                    // The first pane answers at once, the others later.
                    if (pane == 0) {
                        done();
                    } else {
                        later(std::move(done));
                    }
                });
            }
            return saves;
        };
        steps.saveStore = [this](std::function<void()> done) {
            record("store");
            later(std::move(done));
        };
        steps.uploadSyncInfo = [this](std::function<void()> done) {
            record("upload");
            if (!uploadHangs) later(std::move(done));
        };
        return steps;
    }
};

// One entry per replied emission: whether it reported completion, and whether it ran on the GUI
// thread.
struct Replies {
    std::vector<bool> complete;
    std::vector<bool> onMainThread;
};

void listen(TerminationCoordinator& coordinator, Replies& replies) {
    // No context object is given, so the lambda runs on whichever thread emits; recording
    // currentThread therefore shows where the coordinator emits from.
    QObject::connect(&coordinator, &TerminationCoordinator::replied, [&replies](bool complete) {
        replies.complete.push_back(complete);
        replies.onMainThread.push_back(QThread::currentThread() == qApp->thread());
    });
}

}  // namespace

TEST(TerminationCoordinator, RunsTheStepsInOrderAndRepliesOnceOnTheMainThread) {
    // Zero panes checks that an empty list of pane saves does not stall the chain; two panes mix a
    // synchronous save with a threaded one.
    for (int panes : {0, 2}) {
        RecordedSteps recorded;
        TerminationCoordinator coordinator(recorded.steps(panes));
        Replies replies;
        listen(coordinator, replies);
        coordinator.requestTermination();
        coordinator.requestTermination();  // a second request while quitting
        ASSERT_TRUE(test::waitUntil([&] { return !replies.complete.empty(); }));
        // Any late second reply would have come by now.
        ASSERT_TRUE(test::waitUntil([&] { return recorded.allAnswered(); }));
        test::drainMainThread();

        // The cloud's retries end before the upload, which must not wait out their delay.
        std::vector<std::string> expected = {"settings", "cancel", "retries"};
        // For panes = 2 this gives settings, cancel, retries, pane0, pane1, store, upload.
        for (int pane = 0; pane < panes; ++pane) expected.push_back("pane" + std::to_string(pane));
        expected.insert(expected.end(), {"store", "upload"});
        EXPECT_EQ(recorded.order, expected) << panes << " panes";
        // Exactly one true reply, despite two requests and every threaded completion being called
        // twice.
        EXPECT_EQ(replies.complete, std::vector<bool>{true});
        EXPECT_EQ(replies.onMainThread, std::vector<bool>{true});
    }
}

TEST(TerminationCoordinator, AnUploadThatNeverEndsIsLeftAfterTheBound) {
    RecordedSteps recorded;
    recorded.uploadHangs = true;
    // The second argument bounds how long the coordinator waits; here it is 300 ms.
    TerminationCoordinator coordinator(recorded.steps(1), 300ms);
    Replies replies;
    listen(coordinator, replies);
    const auto start = std::chrono::steady_clock::now();
    coordinator.requestTermination();
    ASSERT_TRUE(test::waitUntil([&] { return !replies.complete.empty(); }, 5000));
    // The reply cannot come before the bound, because the upload never answers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(replies.complete, std::vector<bool>{false});
    // The upload was still started, and nothing was recorded after it.
    EXPECT_EQ(recorded.order.back(), "upload");
}
