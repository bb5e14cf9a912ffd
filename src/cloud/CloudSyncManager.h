#pragma once

#include <functional>
#include <memory>

#include "foundation/CompletionHandler.h"

namespace tallowmere {

// The private sync record: the unread and starred hashes shared between the
// user's devices. Every completion runs exactly once, on a background thread.
class CloudSyncManager {
public:
    using Completion = CompletionHandler<void()>;

    virtual ~CloudSyncManager() = default;

    // Uploads the local unread and starred hashes when signed in with the
    // cloud enabled. `force` writes the starred list even when it is empty.
    virtual void uploadSyncInfo(bool force, Completion completion) = 0;
    // Fetches the sync record and applies its hashes to the local articles.
    virtual void downloadSyncInfo(Completion completion) = 0;
    // Quitting: nothing new starts, work waiting for a delay is dropped or run
    // now, and `done` runs once the work under way has ended; after it nothing
    // of the manager runs. Calls made afterwards complete at once, doing nothing.
    // A manager that keeps no work running answers at once.
    virtual void endWork(Completion done) { done(); }
    // Quitting, before the quit's own upload: the retries waiting for their
    // delay run now, and a passing error from then on ends its call, so that
    // the upload ends at once when the cloud cannot be reached; its changes
    // wait for the next start.
    virtual void endRetries() {}

    static std::shared_ptr<CloudSyncManager> shared();
    static void setShared(std::shared_ptr<CloudSyncManager> manager);
};

}  // namespace tallowmere
