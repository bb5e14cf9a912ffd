#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tallowmere {

class CloudSyncManager;

// What the program does once its event loop has ended: the sync manager's
// last work ends while the main queue turns (its apply may need it), then the
// feed work and the window go, and the settings are written last. Nothing
// destroys the settings at exit, so whatever was set since the window's own
// write, as during the last cloud saves, reaches the file only here. A cloud
// that does not answer within the bound cannot be waited out: the process
// ends at once, without exit handlers, once the settings and the log are out.
class QuitSequence {
public:
    // The cloud's retries have ended by then, so a call still under way is
    // one the cloud has not answered yet: it is not waited for longer, as
    // what it would send is kept for the next start. The program passes what
    // the quit's upload left of its share (TerminationCoordinator::cloudTimeLeft).
    static constexpr std::chrono::milliseconds defaultCloudBound{1000};

    struct Steps {
        std::shared_ptr<CloudSyncManager> syncManager;
        // Ends the retries of the cloud managers the sync's calls wait on.
        std::function<void()> endCloudRetries;
        // Whether the window ran (the store was open); asked after the cloud
        // wait, as the main queue turns during it.
        std::function<bool()> windowRan;
        std::function<void()> endFeedWork;
        // Lets the window's delegate and the notification centre go.
        std::function<void()> releaseWindow;
        std::function<void()> writeSettings;
        std::function<void()> drainLog;
        // Ends the process without the exit handlers; never returns in the program.
        std::function<void(int status)> exitAtOnce;
    };

    explicit QuitSequence(Steps steps, std::chrono::milliseconds cloudBound = defaultCloudBound);

    // On the main thread.
    void run(int status);

private:
    // False when the process was ended because the cloud did not answer.
    bool endCloudWork(int status);

    Steps steps_;
    std::chrono::milliseconds cloudBound_;
};

}  // namespace tallowmere
