/*
 * Turns the synchronous CloudEngine into the asynchronous Database interface for one scope. Each
 * call makes an Operation, submits a job to the shared WorkerPool and returns at once; the job
 * calls the engine, marks the operation finished and then runs the caller's completion on the pool
 * thread. A job that has not started when cancelled reports a cancel without touching the engine.
 * Fetches and queries also report a cancel made while the engine ran, dropping its result, but
 * modifications report what the engine did. Query record callbacks are wrapped so that oversized
 * records never reach the caller.
 */
#include "platform/cloud/EngineDatabase.h"

#include "platform/cloud/Log.h"
#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/WorkerPool.h"

namespace tallowmere::cloud {
namespace {

// Runs `work` on the pool unless the operation was cancelled before it
// started; `cancelled` answers the completion then. Either way the operation
// is finished before its completion runs.
template <typename Work, typename Cancelled>
std::shared_ptr<Operation> start(Work work, Cancelled cancelled) {
    auto operation = std::make_shared<Operation>();
    // The job captures the operation's shared pointer, which keeps it alive until the job has run
    // even if the caller drops the returned pointer.
    WorkerPool::shared().submit([operation, work = std::move(work), cancelled = std::move(cancelled)]() mutable {
        // Cancellation is checked only as the job starts; once work begins, it is up to work to
        // look again.
        if (operation->isCancelled()) {
            operation->markFinished();
            cancelled();
            return;
        }
        // work marks the operation finished itself, so that it can first read whether a cancel
        // came during the engine call.
        work(*operation);
    });
    return operation;
}

// A record larger than the program writes (another role's, or from before
// the server checked) is passed over: a feature that read it could never
// save it back.
Database::RecordCallback passingOversized(Database::RecordCallback onRecord) {
    return [onRecord = std::move(onRecord)](const Record& record) {
        // The record is skipped after the engine produced it; the caller's callback simply never
        // sees it.
        if (RecordChecks::leastSize(record) > RecordChecks::maximumRecordBytes) {
            Log::error("the " + record.recordType() + " record " + record.recordID().recordName +
                       " is larger than the program writes; passed over");
            return;
        }
        // An empty callback is tolerated: records are then checked and dropped.
        if (onRecord) onRecord(record);
    };
}

}  // namespace

EngineDatabase::EngineDatabase(std::shared_ptr<CloudEngine> engine, DatabaseScope scope)
    : engine_(std::move(engine)), scope_(scope) {}

std::shared_ptr<Operation> EngineDatabase::fetchRecords(std::vector<RecordID> ids,
                                                          std::optional<std::vector<std::string>> desiredKeys,
                                                          FetchCompletion completion) {
    // The completion is shared because both the job and the cancel closure need it and only one of
    // them runs; a plain move could go into only one.
    auto shared = std::make_shared<FetchCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, ids = std::move(ids), desiredKeys = std::move(desiredKeys),
         shared](Operation& operation) {
            auto result = engine->fetch(scope, ids, desiredKeys);
            // Read before markFinished, so a cancel that arrives while the engine ran still turns
            // the result into a cancel error.
            const bool cancelled = operation.isCancelled();
            operation.markFinished();
            if (cancelled) return (*shared)({}, Error::cancelled());
            (*shared)(std::move(result.records), std::move(result.error));
        },
        [shared] { (*shared)({}, Error::cancelled()); });
}

std::shared_ptr<Operation> EngineDatabase::modifyRecords(std::vector<Record> recordsToSave,
                                                           std::vector<RecordID> recordIDsToDelete,
                                                           ModifyCompletion completion) {
    auto shared = std::make_shared<ModifyCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, save = std::move(recordsToSave), remove = std::move(recordIDsToDelete),
         shared](Operation& operation) {
            // Once the save began it is reported as it ended: a cancel no
            // longer undoes it.
            auto result = engine->modify(scope, save, remove);
            // No cancellation check here: the engine's writes have happened, so their outcome is
            // reported even if a cancel came meanwhile.
            operation.markFinished();
            (*shared)(std::move(result.saved), std::move(result.deleted), std::move(result.error));
        },
        [shared] { (*shared)({}, {}, Error::cancelled()); });
}

std::shared_ptr<Operation> EngineDatabase::query(const Query& query, QueryOptions options, RecordCallback onRecord,
                                                   QueryCompletion completion) {
    auto shared = std::make_shared<QueryCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, query, options = std::move(options),
         onRecord = passingOversized(std::move(onRecord)), shared](Operation& operation) {
            // The operation is passed to the engine as well as checked afterwards.
            auto result = engine->query(scope, query, options, onRecord, operation);
            const bool cancelled = operation.isCancelled();
            operation.markFinished();
            if (cancelled) return (*shared)(std::nullopt, Error::cancelled());
            (*shared)(std::move(result.cursor), std::move(result.error));
        },
        [shared] { (*shared)(std::nullopt, Error::cancelled()); });
}

std::shared_ptr<Operation> EngineDatabase::query(const Cursor& cursor, QueryOptions options,
                                                   RecordCallback onRecord, QueryCompletion completion) {
    auto shared = std::make_shared<QueryCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, cursor, options = std::move(options),
         onRecord = passingOversized(std::move(onRecord)), shared](Operation& operation) {
            auto result = engine->query(scope, cursor, options, onRecord, operation);
            const bool cancelled = operation.isCancelled();
            operation.markFinished();
            if (cancelled) return (*shared)(std::nullopt, Error::cancelled());
            (*shared)(std::move(result.cursor), std::move(result.error));
        },
        [shared] { (*shared)(std::nullopt, Error::cancelled()); });
}

std::shared_ptr<Operation> EngineDatabase::fetchAllSubscriptions(SubscriptionsCompletion completion) {
    auto shared = std::make_shared<SubscriptionsCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, shared](Operation& operation) {
            auto result = engine->fetchSubscriptions(scope);
            const bool cancelled = operation.isCancelled();
            operation.markFinished();
            if (cancelled) return (*shared)({}, Error::cancelled());
            (*shared)(std::move(result.subscriptions), std::move(result.error));
        },
        [shared] { (*shared)({}, Error::cancelled()); });
}

std::shared_ptr<Operation> EngineDatabase::modifySubscriptions(std::vector<QuerySubscription> subscriptionsToSave,
                                                                 std::vector<std::string> subscriptionIDsToDelete,
                                                                 ModifySubscriptionsCompletion completion) {
    auto shared = std::make_shared<ModifySubscriptionsCompletion>(std::move(completion));
    return start(
        [engine = engine_, scope = scope_, save = std::move(subscriptionsToSave),
         remove = std::move(subscriptionIDsToDelete), shared](Operation& operation) {
            // Like modifyRecords, a started change reports its real outcome whatever the cancel
            // state.
            auto result = engine->modifySubscriptions(scope, save, remove);
            operation.markFinished();
            (*shared)(std::move(result.saved), std::move(result.deleted), std::move(result.error));
        },
        [shared] { (*shared)({}, {}, Error::cancelled()); });
}

}  // namespace tallowmere::cloud
