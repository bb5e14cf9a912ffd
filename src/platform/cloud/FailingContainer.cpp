/*
 * A container whose user record, account status and both databases answer with one fixed error,
 * given at construction; its synced store is a local one.
 */
#include "platform/cloud/FailingContainer.h"

#include "platform/defaults/LocalSyncedStore.h"

namespace tallowmere::cloud {

FailingContainer::FailingContainer(Error error, AccountStatus status, std::string account)
    : error_(std::move(error)),
      status_(status),
      account_(std::move(account)),
      publicDatabase_(std::make_shared<FailingDatabase>(DatabaseScope::publicScope, error_)),
      privateDatabase_(std::make_shared<FailingDatabase>(DatabaseScope::privateScope, error_)),
      syncedStore_(std::make_shared<defaults::LocalSyncedStore>()) {}

std::shared_ptr<Operation> FailingContainer::fetchCurrentUserRecord(UserRecordCompletion completion) {
    // The error is copied into the closure, so the answer does not depend on this container still
    // existing.
    return FailingDatabase::answerLater(
        [completion = std::move(completion), error = error_] { completion(std::nullopt, error); });
}

void FailingContainer::accountStatus(AccountStatusCompletion completion) {
    // With no account the status alone is the answer; every other status comes with the stored
    // error.
    const std::optional<Error> error =
        status_ == AccountStatus::noAccount ? std::nullopt : std::optional<Error>(error_);
    FailingDatabase::answerLater(
        [completion = std::move(completion), status = status_, error] { completion(status, error); });
}

}  // namespace tallowmere::cloud
