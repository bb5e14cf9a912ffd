/*
 * Keeps the main thread's blocks in a BlockList and runs them only on the thread adopted as main.
 * Any thread may push. The BlockList's push callback, the waker, asks the main thread's owner to
 * call drain or runUntil. Each running method opens a CurrentQueueScope so that its blocks see
 * this queue as current. Before each block it checks runsBlocks, so a stop also halts a drain
 * already under way.
 */
#include "platform/dispatch/MainQueue.h"


namespace tallowmere::dispatch {

MainQueue& MainQueue::shared() {
    // The queue is never deleted, so code running after static destructors still finds it.
    static MainQueue* queue = new MainQueue();  // lives for the whole process
    return *queue;
}

void MainQueue::adoptCurrentThread() {
    mainThread_ = std::this_thread::get_id();
    detail::bindThread(this, &label_);
}

void MainQueue::setWaker(std::function<void()> waker) { blocks_.setOnPush(std::move(waker)); }

void MainQueue::async(Block block) { blocks_.push(std::move(block)); }

void MainQueue::asyncAfter(std::chrono::milliseconds delay, Block block) {
    blocks_.pushAfter(delay, std::move(block));
}

bool MainQueue::isCurrent() const { return mainThread_.load() == std::this_thread::get_id(); }

void MainQueue::requireMainThread(const char* operation) const {
    if (!isCurrent()) fatalMisuse(std::string("MainQueue::") + operation + " called off the main thread");
}

void MainQueue::sync(const Block& block) {
    // From the main thread, pushAndWait would wait for a drain that only this same thread could
    // run.
    if (isCurrent()) fatalMisuse("sync onto the main queue from the main thread would deadlock");
    blocks_.pushAndWait(block);
}

void MainQueue::drain() {
    requireMainThread("drain");
    detail::CurrentQueueScope scope(this, &label_);
    while (runsBlocks()) {
        // A zero wait takes only a block that is already due and never blocks the main thread.
        auto block = blocks_.take(std::chrono::milliseconds(0));
        if (!block) return;
        (*block)();
    }
}

bool MainQueue::drain(BlockList::Clock::duration budget) {
    requireMainThread("drain");
    detail::CurrentQueueScope scope(this, &label_);
    const auto deadline = BlockList::Clock::now() + budget;
    while (runsBlocks()) {
        auto block = blocks_.take(std::chrono::milliseconds(0));
        if (!block) return false;
        (*block)();
        // The clock is checked after a block runs, so each call runs at least one due block. With
        // a 16 ms budget and blocks of 10 ms each, two blocks run (ending at 10 and 20 ms) and it
        // returns true.
        if (BlockList::Clock::now() >= deadline) return true;
    }
    return false;
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    requireMainThread("runUntil");
    detail::CurrentQueueScope scope(this, &label_);
    const auto deadline = BlockList::Clock::now() + timeout;
    while (!done()) {
        const auto left = deadline - BlockList::Clock::now();
        // At the deadline, done is asked once more so that a condition set during the last slice
        // still counts.
        if (left <= BlockList::Clock::duration::zero()) return done();
        // Wake now and then so a condition set by another thread is seen.
        const auto slice = std::min<BlockList::Clock::duration>(left, std::chrono::milliseconds(5));
        // After a stop no block is taken, but the loop keeps sleeping in slices of at most 5 ms
        // until done holds or time runs out.
        if (!runsBlocks()) {
            std::this_thread::sleep_for(slice);
        } else if (auto block = blocks_.take(slice)) {
            (*block)();
        }
    }
    return true;
}

}  // namespace tallowmere::dispatch
