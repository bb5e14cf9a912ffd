/*
 * Wraps another container and hands out fault-injecting wrappers of its public and private
 * databases as the container's own. Account status, push delivery, the synced store and the
 * account name pass straight through to the inner container. The current-user-record fetch is
 * overridden. Its state, all guarded by mutex_, holds a failure count with its error, a hold flag
 * with a queue of user-record completions, and a request count.
 */
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cloud/Container.h"
#include "support/FaultInjectingDatabase.h"

namespace tallowmere::test {

// A container in front of another whose databases inject faults (see
// FaultInjectingDatabase) and whose user-record fetch can be made to fail
// or be held until released; it counts those fetches.
class FaultInjectingContainer final : public cloud::Container {
public:
    explicit FaultInjectingContainer(std::shared_ptr<cloud::Container> inner);

    FaultInjectingDatabase& publicFaults() { return *public_; }
    FaultInjectingDatabase& privateFaults() { return *private_; }
    void failNextUserRecord(int count, cloud::Error error);
    void holdNextUserRecord();
    void releaseUserRecord();
    int userRecordRequests() const;

    // Returns the wrapper and not the inner database, so every call made through this container
    // passes the fault injection.
    std::shared_ptr<cloud::Database> publicDatabase() override { return public_; }
    std::shared_ptr<cloud::Database> privateDatabase() override { return private_; }
    std::shared_ptr<cloud::Operation> fetchCurrentUserRecord(UserRecordCompletion completion) override;
    void accountStatus(AccountStatusCompletion completion) override { inner_->accountStatus(std::move(completion)); }
    void startPushDelivery(PushHandler handler) override { inner_->startPushDelivery(std::move(handler)); }
    void stopPushDelivery() override { inner_->stopPushDelivery(); }
    std::shared_ptr<defaults::SyncedStore> syncedStore() override { return inner_->syncedStore(); }
    std::string accountName() const override { return inner_->accountName(); }

private:
    const std::shared_ptr<cloud::Container> inner_;
    const std::shared_ptr<FaultInjectingDatabase> public_;
    const std::shared_ptr<FaultInjectingDatabase> private_;
    // Mutable so the const userRecordRequests can lock it.
    mutable std::mutex mutex_;
    int userRecordFailures_ = 0;
    cloud::Error userRecordError_;
    bool holdUserRecord_ = false;
    std::deque<UserRecordCompletion> held_;
    int userRecordRequests_ = 0;
};

}  // namespace tallowmere::test
