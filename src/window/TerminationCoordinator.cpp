/*
 * Drives quitting as a chain on the main thread. requestTermination runs the steps that end at
 * once, then joinPaneSaves, saveStore and upload each move on from the completion of the step
 * before, passed through onMain. reply ends the chain once, through either the last completion or
 * the bound_ timer. After that, onMain drops any completion that comes late.
 */
#include "window/TerminationCoordinator.h"

#include <QPointer>
#include <algorithm>
#include <sstream>

#include "cloud/CloudManagers.h"
#include "cloud/CloudSyncManager.h"
#include "cloud/CloudUserManager.h"
#include "feeds/AnswerDeadline.h"
#include "feeds/FeedsManager.h"
#include "foundation/Logger.h"
#include "platform/dispatch/MainQueue.h"
#include "store/DataController.h"
#include "store/Preferences.h"

namespace tallowmere {

TerminationCoordinator::TerminationCoordinator(Steps steps, std::chrono::milliseconds bound, QObject* parent)
    : QObject(parent), steps_(std::move(steps)) {
    bound_.setSingleShot(true);
    bound_.setTimerType(Qt::PreciseTimer);
    bound_.setInterval(bound);
    connect(&bound_, &QTimer::timeout, this, [this] {
        Logger::warning([&] {
            std::ostringstream text;
            // The interval is in milliseconds, so the default of 10000 is logged as 10 s.
            text << "quitting without waiting longer: the last steps did not end within "
                 << bound_.interval() / 1000.0 << " s";
            return text.str();
        });
        reply(false);
    });
}

TerminationCoordinator::Steps TerminationCoordinator::standardSteps(
    std::function<void()> beforeWritingSettings, std::function<std::vector<AsyncStep>()> paneSaves) {
    Steps steps;
    // The hook runs before both stores are synchronized. A defaults write that fails is only
    // logged, and the cloud store is synchronized anyway.
    steps.writeSettings = [before = std::move(beforeWritingSettings)] {
        if (before) before();
        auto preferences = Preferences::shared();
        if (auto issue = preferences->defaults().synchronize()) {
            Logger::warning([&] { return "the settings could not be written: " + issue->description(); });
        }
        preferences->cloudStore().synchronize();
    };
    steps.cancelFeedWork = [] { FeedsManager::shared().cancelAll(); };
    steps.endCloudRetries = [] { CloudManagers::endRetries(); };
    steps.paneSaves = std::move(paneSaves);
    steps.saveStore = [](std::function<void()> done) { DataController::shared()->save(std::move(done)); };
    steps.uploadSyncInfo = [](std::function<void()> done) {
        // Without a known signed-in user there is nothing to upload, and
        // learning who it is would mean waiting on a cloud that has not
        // answered so far.
        if (!CloudUserManager::shared()->isAuthenticated().value_or(false)) {
            done();
            return;
        }
        CloudSyncManager::shared()->uploadSyncInfo(
            false, AnswerDeadline<>::bounded("the sync upload", cloudBound, {}, std::move(done)));
    };
    return steps;
}

void TerminationCoordinator::requestTermination() {
    // A second request, even one after the reply, stops here, because started_ is never cleared.
    if (started_) return;
    started_ = true;
    bound_.start();
    // Made before anything else, so that the upload at the end finds it.
    CloudSyncManager::shared();
    if (steps_.writeSettings) steps_.writeSettings();
    if (steps_.cancelFeedWork) steps_.cancelFeedWork();
    if (steps_.endCloudRetries) steps_.endCloudRetries();
    joinPaneSaves();
}

std::function<void()> TerminationCoordinator::onMain(std::function<void()> next) {
    // Only the first call of the completion sees false from exchange, even across threads. The
    // QPointer makes a completion that comes after the coordinator is gone do nothing.
    auto called = std::make_shared<std::atomic<bool>>(false);
    QPointer<TerminationCoordinator> self(this);
    return [called, self, next = std::move(next)] {
        if (called->exchange(true)) return;
        dispatch::MainQueue::shared().async([self, next] {
            // This is checked on the main thread, so a step that ends after the bound replied does
            // not start the next.
            if (self && !self->replied_) next();
        });
    };
}

void TerminationCoordinator::joinPaneSaves() {
    auto saves = steps_.paneSaves ? steps_.paneSaves() : std::vector<AsyncStep>{};
    if (saves.empty()) {
        saveStore();
        return;
    }
    // The count is touched only in onMain's main-thread callbacks, so it needs no atomic. With
    // three panes, the third completion takes it from 1 to 0 and starts saveStore.
    auto remaining = std::make_shared<std::size_t>(saves.size());
    for (auto& save : saves) {
        auto paneDone = onMain([this, remaining] {
            if (--*remaining == 0) saveStore();
        });
        // Each pane saves on a turn of its own, after the steps above.
        dispatch::MainQueue::shared().async([save = std::move(save), paneDone] { save(paneDone); });
    }
}

void TerminationCoordinator::saveStore() {
    if (!steps_.saveStore) {
        upload();
        return;
    }
    steps_.saveStore(onMain([this] { upload(); }));
}

void TerminationCoordinator::upload() {
    if (!steps_.uploadSyncInfo) {
        reply(true);
        return;
    }
    cloudDeadline_ = std::chrono::steady_clock::now() + cloudBound;
    steps_.uploadSyncInfo(onMain([this] { reply(true); }));
}

// For example, 700 ms after the upload started, 300 ms are left. At 950 ms, or past the deadline,
// leastCloudWait (100 ms) is given instead.
std::chrono::milliseconds TerminationCoordinator::cloudTimeLeft() const {
    if (!cloudDeadline_) return cloudBound;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*cloudDeadline_ - std::chrono::steady_clock::now());
    return std::max(left, leastCloudWait);
}

void TerminationCoordinator::reply(bool complete) {
    // Stopping bound_ keeps a later timeout from reaching here.
    if (replied_) return;
    replied_ = true;
    bound_.stop();
    Q_EMIT replied(complete);
}

}  // namespace tallowmere
