/*
 * Records per thread which queue it is running, and holds the program's fatal stop. bindThread
 * sets the record for good. Each CurrentQueueScope saves the previous queue, label and scope,
 * installs its own and restores all three when destroyed, so scopes must end in reverse order of
 * creation. threadIsInside walks that chain of saved queues to find one that is running further
 * down the stack.
 */
#include "platform/dispatch/Queue.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dispatch/FatalErrorPresenter.h"

namespace tallowmere::dispatch {

namespace {
thread_local Queue* tCurrentQueue = nullptr;
thread_local const std::string* tCurrentLabel = nullptr;
thread_local const detail::CurrentQueueScope* tInnermostScope = nullptr;
}  // namespace

std::string_view currentQueueLabel() { return tCurrentLabel ? std::string_view(*tCurrentLabel) : std::string_view(); }

Queue* currentQueue() { return tCurrentQueue; }

void fatalMisuse(std::string_view message) {
    fatalFailure(message, "An internal error occurred: " + std::string(message) + ".");
}

// Written first: the window may never come up (no presenter, a main thread
// that does not take it up).
void fatalFailure(std::string_view message, const std::string& explanation) {
    // The precision bounds the output to the view's size, so the message needs no terminating
    // null.
    std::fprintf(stderr, "Fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    FatalErrorPresenter::presentBeforeStop(explanation);
    // Reached also when nothing could be shown, so the program stops in every case.
    std::abort();
}

namespace detail {
void bindThread(Queue* queue, const std::string* label) {
    tCurrentQueue = queue;
    tCurrentLabel = label;
}

bool threadIsInside(const Queue* queue) {
    if (tCurrentQueue == queue) return true;
    // Each scope holds the queue that was current before it. So a block of one queue that entered
    // a global queue's scope still counts as inside the first queue.
    for (const CurrentQueueScope* scope = tInnermostScope; scope; scope = scope->outer_)
        if (scope->previousQueue_ == queue) return true;
    return false;
}

CurrentQueueScope::CurrentQueueScope(Queue* queue, const std::string* label)
    : previousQueue_(tCurrentQueue), previousLabel_(tCurrentLabel), outer_(tInnermostScope) {
    tCurrentQueue = queue;
    tCurrentLabel = label;
    tInnermostScope = this;
}

CurrentQueueScope::~CurrentQueueScope() {
    tCurrentQueue = previousQueue_;
    tCurrentLabel = previousLabel_;
    tInnermostScope = outer_;
}
}  // namespace detail

}  // namespace tallowmere::dispatch
