#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/cloud/KeyValueArea.h"
#include "platform/defaults/SyncedStore.h"
#include "platform/dispatch/SerialQueue.h"

namespace tallowmere::cloud {

// The synced store of a container: values in memory, written through to the
// account's key-value area; the container hands it what other devices wrote,
// which reaches the external-change observers after the values are in.
//
// The area is reached only on the store's own queue, never on the caller's
// thread: the area may sit behind a server that is slow or out of reach, and
// the store is made and read while the window is built. What the area holds
// arrives like another device's values, as an external change.
class CloudSyncedStore final : public defaults::SyncedStore {
public:
    static constexpr const char* queueLabel = "cloud_synced_store_queue";

    // Starts reading the area.
    explicit CloudSyncedStore(std::shared_ptr<KeyValueArea> area);
    // Runs the reads and writes asked for before.
    ~CloudSyncedStore() override;

    std::optional<defaults::Value> object(const std::string& key) const override;
    void set(const std::string& key, defaults::Value value) override;
    void removeObject(const std::string& key) override;
    std::map<std::string, defaults::Value> dictionaryRepresentation() const override;
    // Queues writing what could not be written before, then reading the area
    // again; false when the last exchange with the area failed.
    bool synchronize() override;

    // Values other devices wrote (nothing: removed). Called by the container's watcher.
    void applyExternalChanges(const std::map<std::string, std::optional<defaults::Value>>& changes);

    // Waits until the reads and writes queued so far are done (tests).
    void waitForExchanges();

private:
    void write(const std::string& key);
    void exchange();

    const std::shared_ptr<KeyValueArea> area_;
    mutable std::mutex mutex_;
    std::map<std::string, defaults::Value> values_;
    // Keys whose last write failed or has not been made yet.
    std::set<std::string> unwritten_;
    bool lastExchangeFailed_ = false;
    // Last: it goes first, running what it holds while the fields still live.
    std::unique_ptr<dispatch::SerialQueue> queue_;
};

}  // namespace tallowmere::cloud
