/*
 * Runs the quit steps in a fixed order: the cloud's last work, waited for on the main queue up to
 * cloudBound_, then the feed work, the window and the settings. If that wait fails, the settings
 * and the log are written and exitAtOnce is called instead.
 */
#include "window/QuitSequence.h"

#include <atomic>
#include <string>

#include "cloud/CloudSyncManager.h"
#include "foundation/Logger.h"
#include "platform/dispatch/MainQueue.h"

namespace tallowmere {

QuitSequence::QuitSequence(Steps steps, std::chrono::milliseconds cloudBound)
    : steps_(std::move(steps)), cloudBound_(cloudBound) {}

void QuitSequence::run(int status) {
    if (!endCloudWork(status)) return;
    const bool ran = steps_.windowRan();
    // No exit handler ends the feeds manager's work.
    if (ran) steps_.endFeedWork();
    steps_.releaseWindow();
    if (ran) steps_.writeSettings();
}

bool QuitSequence::endCloudWork(int status) {
    if (steps_.endCloudRetries) steps_.endCloudRetries();
    // The flag is shared with the completion, which may come after the wait has given up.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    steps_.syncManager->endWork([ended] { ended->store(true); });
    if (dispatch::MainQueue::shared().runUntil([ended] { return ended->load(); }, cloudBound_)) return true;
    Logger::warning([] { return std::string("quitting while the cloud sync is still under way"); });
    steps_.writeSettings();
    steps_.drainLog();
    steps_.exitAtOnce(status);
    return false;
}

}  // namespace tallowmere
