#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/dispatch/FatalErrorPresenter.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"

using namespace std::chrono_literals;
using namespace tallowmere::dispatch;

namespace {

void say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Stands for the window's message: says where it is shown, lets the main
// queue run for the time the user reads it (a block posted meanwhile must
// not run), and says when it is closed.
void presentReading(const std::string& text, const std::function<void()>& meanwhile = {}) {
    say(std::string("shown on ") + (MainQueue::shared().isCurrent() ? "the main thread" : "another thread") + ": " + text);
    MainQueue::shared().async([] { say("a block ran"); });
    if (meanwhile) meanwhile();
    MainQueue::shared().runUntil([] { return false; }, 500ms);
    say("closed");
}

}  // namespace

// The failing thread waits until the user has closed the message, and so
// does a thread that fails meanwhile; no block of the main queue runs after
// the failure.
TEST(FatalErrorPresenterDeathTest, AFailureOnAQueueIsShownOnTheMainThreadAndStopsOnceClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alarm(30);  // a deadlock ends the child with another signal
            MainQueue::shared().adoptCurrentThread();
            FatalErrorPresenter::install([](const std::string& text) {
                presentReading(text, [] {
                    std::thread([] { fatalFailure("second", "the second failure"); }).detach();
                });
            });
            SerialQueue queue("failing_queue");
            queue.async([] { fatalFailure("boom", "the store failed"); });
            MainQueue::shared().runUntil([] { return false; }, 20s);
            say("never stopped");
        },
        "Fatal error: boom\nshown on the main thread: the store failed\n(Fatal error: second\n)?closed\n");
}

TEST(FatalErrorPresenterDeathTest, AFailureOnTheMainThreadIsShownThereAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alarm(30);
            MainQueue::shared().adoptCurrentThread();
            FatalErrorPresenter::install([](const std::string& text) { presentReading(text); });
            MainQueue::shared().async([] { fatalMisuse("misused"); });
            MainQueue::shared().runUntil([] { return false; }, 20s);
            say("never stopped");
        },
        "Fatal error: misused\nshown on the main thread: An internal error occurred: misused.\nclosed\n");
}

// The main thread waits on the failing queue (a performAndWait onto it): it
// can never show the message, and the program stops without it.
TEST(FatalErrorPresenterDeathTest, AMainThreadWaitingOnTheFailingQueueStopsItWithoutTheMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            MainQueue::shared().adoptCurrentThread();
            FatalErrorPresenter::install([](const std::string&) { say("shown"); }, 300ms);
            SerialQueue queue("failing_queue");
            queue.sync([] { fatalFailure("boom", "the store failed"); });
        },
        testing::KilledBySignal(SIGABRT), "Fatal error: boom\n$");
}
