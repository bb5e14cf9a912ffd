#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tallowmere {

// Quitting, whichever way it is asked for (closing the main window, the quit
// command, the session ending): the settings are written, feed work stops,
// the cloud stops retrying, the preference panes save what they hold, the
// store is saved and the local read and starred state is offered to the
// cloud (once: what a cloud that cannot be reached does not take waits for
// the next start); then replied() is emitted, once, on the main thread. A
// step whose completion never comes does not keep the program alive: after
// the bound the reply comes anyway, with a warning.
class TerminationCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultBound{10000};
    // How long a quit waits for the cloud in all, from the upload's start:
    // the standard upload, then (QuitSequence) the calls still under way
    // once the loop has ended. A server that is slow or out of reach must
    // not hold quitting up; what it did not take is sent at the next start.
    static constexpr std::chrono::milliseconds cloudBound{1000};
    // The least the calls under way are given: a turn of the main queue for
    // one that is answering as the upload's time runs out.
    static constexpr std::chrono::milliseconds leastCloudWait{100};

    // A step that ends when it calls its completion, on any thread.
    using AsyncStep = std::function<void(std::function<void()> done)>;
    struct Steps {
        std::function<void()> writeSettings;
        std::function<void()> cancelFeedWork;
        // The cloud's retries end, so that no step below waits out their delay.
        std::function<void()> endCloudRetries;
        // The saves of the preference panes, read when quitting starts.
        std::function<std::vector<AsyncStep>()> paneSaves;
        AsyncStep saveStore;
        AsyncStep uploadSyncInfo;
    };

    explicit TerminationCoordinator(Steps steps, std::chrono::milliseconds bound = defaultBound,
                                    QObject* parent = nullptr);

    // The program's own steps: the shared settings, feeds manager, store and
    // sync manager; the panes as given.
    static Steps standardSteps(std::function<void()> beforeWritingSettings,
                               std::function<std::vector<AsyncStep>()> paneSaves);

    // Starts quitting; a request while quitting is under way changes nothing.
    // Main thread.
    void requestTermination();
    bool isTerminating() const { return started_; }
    // What is left of cloudBound for the calls still under way, at least
    // leastCloudWait; all of it when no upload started. Main thread.
    std::chrono::milliseconds cloudTimeLeft() const;

Q_SIGNALS:
    // `complete` is false when the bound ran out first.
    void replied(bool complete);

private:
    // Runs `next` on the main thread once `done` has been called, at most once.
    std::function<void()> onMain(std::function<void()> next);
    void joinPaneSaves();
    void saveStore();
    void upload();
    void reply(bool complete);

    Steps steps_;
    QTimer bound_;
    bool started_ = false;
    bool replied_ = false;
    std::optional<std::chrono::steady_clock::time_point> cloudDeadline_;
};

}  // namespace tallowmere
