/*
 * Keeps the synced values in a map guarded by mutex_ and mirrors them to the KeyValueArea on a
 * serial queue. set and removeObject change the map at once, mark the key unwritten and queue
 * write(key). exchange runs at construction and on each synchronize: it retries the unwritten
 * keys, loads the area and passes the differences to applyExternalChanges, which stores them and
 * posts them to the observers. Keys still unwritten keep this device's values, so a load never
 * overwrites a local change the area has not taken yet.
 */
#include "platform/cloud/CloudSyncedStore.h"

namespace tallowmere::cloud {

CloudSyncedStore::CloudSyncedStore(std::shared_ptr<KeyValueArea> area)
    : area_(std::move(area)),
      queue_(std::make_unique<dispatch::SerialQueue>(queueLabel, dispatch::QualityOfService::utility)) {
    queue_->async([this] { exchange(); });
}

CloudSyncedStore::~CloudSyncedStore() { queue_.reset(); }

std::optional<defaults::Value> CloudSyncedStore::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (const auto found = values_.find(key); found != values_.end()) return found->second;
    return std::nullopt;
}

void CloudSyncedStore::set(const std::string& key, defaults::Value value) {
    {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(key, std::move(value));
        unwritten_.insert(key);
    }
    // Each call queues its own write. With two quick sets of one key, the first write sends the
    // latest value and clears the key, so the second write returns early.
    queue_->async([this, key] { write(key); });
}

void CloudSyncedStore::removeObject(const std::string& key) {
    {
        std::lock_guard lock(mutex_);
        values_.erase(key);
        unwritten_.insert(key);
    }
    queue_->async([this, key] { write(key); });
}

// Writes the key's present value, unless an earlier write has done so.
void CloudSyncedStore::write(const std::string& key) {
    std::optional<defaults::Value> value;
    {
        std::lock_guard lock(mutex_);
        if (!unwritten_.contains(key)) return;
        if (const auto found = values_.find(key); found != values_.end()) value = found->second;
    }
    // The area is called without the lock, so object() and set() do not wait on it.
    const bool written = area_->writeKeyValue(key, value);
    std::lock_guard lock(mutex_);
    const auto now = values_.find(key);
    // Example: 1 was written, but 2 was set meanwhile. unchanged is false, the key stays
    // unwritten, and the write queued by that set sends 2. For a removal, unchanged means the key
    // is still absent.
    const bool unchanged = now == values_.end() ? !value : value && now->second == *value;
    // A value set again meanwhile has its own write queued.
    if (written && unchanged) unwritten_.erase(key);
}

std::map<std::string, defaults::Value> CloudSyncedStore::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

bool CloudSyncedStore::synchronize() {
    queue_->async([this] { exchange(); });
    std::lock_guard lock(mutex_);
    // Reports the exchange before this one; the exchange just queued has not run yet.
    return !lastExchangeFailed_;
}

void CloudSyncedStore::waitForExchanges() { queue_->sync([] {}); }

void CloudSyncedStore::exchange() {
    std::set<std::string> pending;
    {
        std::lock_guard lock(mutex_);
        pending = unwritten_;
    }
    for (const auto& key : pending) write(key);
    auto loaded = area_->loadKeyValues();
    std::map<std::string, std::optional<defaults::Value>> changes;
    {
        std::lock_guard lock(mutex_);
        lastExchangeFailed_ = !loaded;
        if (!loaded) return;
        // What differs from the values held, except values not yet written,
        // which stay as this device has them.
        for (const auto& [key, value] : *loaded) {
            if (unwritten_.contains(key)) continue;
            const auto held = values_.find(key);
            if (held == values_.end() || !(held->second == value)) changes.emplace(key, value);
        }
        for (const auto& [key, value] : values_) {
            if (!unwritten_.contains(key) && !loaded->contains(key)) changes.emplace(key, std::nullopt);
        }
    }
    applyExternalChanges(changes);
}

void CloudSyncedStore::applyExternalChanges(const std::map<std::string, std::optional<defaults::Value>>& changes) {
    if (changes.empty()) return;
    defaults::SyncedStoreChange change;
    change.changedKeys.emplace();
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : changes) {
            if (value) {
                values_.insert_or_assign(key, *value);
            } else {
                values_.erase(key);
            }
            change.changedKeys->push_back(key);
        }
    }
    postExternalChange(change);
}

}  // namespace tallowmere::cloud
