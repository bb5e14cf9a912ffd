/*
 * Gives the cloud code a container and its databases, each made on first use, and decides per
 * error whether to log it, report a full account or try the operation again later. handleError
 * sorts an error; on success or a non-transient error it resets the retry delay, otherwise it
 * passes the retry to the serial retry queue. There scheduleRetry picks a delay and parks the
 * retry in pendingRetries_ under an id until the scheduler runs it; stopRetrying hands every
 * parked retry back to the queue at once. retrySeconds_ is touched only on the retry queue, the
 * parked retries only under retriesMutex_.
 */
#include "cloud/CloudManager.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "cloud/CloudProblems.h"
#include "foundation/DispatchQueueFactory.h"
#include "foundation/Logger.h"

namespace tallowmere {

namespace {

// Whole seconds of a delay the service asked for, truncated; nothing when it
// cannot be a delay at all.
std::optional<std::int64_t> wholeSeconds(double seconds) {
    // 2.9 gives 2; NaN, infinity, negatives and values at or past the int64 maximum give nothing,
    // so the cast cannot overflow.
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

// An empty source falls back to the shared container.
CloudManager::CloudManager(ContainerSource source)
    : source_(source ? std::move(source) : ContainerSource([] { return cloud::Container::shared(); })),
      retryQueue_(makeDispatchQueue(retryQueueLabel, QualityOfService::utility)) {
    // The default scheduler runs each task on the retry queue itself after the delay, converted to
    // milliseconds; the raw queue pointer stays valid as long as retryQueue_ does.
    scheduler_ = [queue = retryQueue_.get()](std::chrono::seconds delay, std::function<void()> task) {
        queue->asyncAfter(std::chrono::duration_cast<std::chrono::milliseconds>(delay), std::move(task));
    };
}

// The queue goes first, so that no queued retry outlives the manager's fields.
CloudManager::~CloudManager() { retryQueue_.reset(); }

std::shared_ptr<cloud::Container> CloudManager::container() {
    // call_once makes the container once even when several threads ask first; the database getters
    // build on it, so they also make the container when needed.
    std::call_once(containerOnce_, [this] { container_ = source_(); });
    return container_;
}

std::shared_ptr<cloud::Database> CloudManager::publicDB() {
    std::call_once(publicOnce_, [this] { publicDB_ = container()->publicDatabase(); });
    return publicDB_;
}

std::shared_ptr<cloud::Database> CloudManager::privateDB() {
    std::call_once(privateOnce_, [this] { privateDB_ = container()->privateDatabase(); });
    return privateDB_;
}

// These are errors a later attempt may get past; quotaExceeded counts too, so a full account is
// tried again.
bool CloudManager::isTransient(const cloud::Error& error) {
    switch (error.code) {
        case cloud::ErrorCode::networkFailure:
        case cloud::ErrorCode::serviceUnavailable:
        case cloud::ErrorCode::requestRateLimited:
        case cloud::ErrorCode::zoneBusy:
        case cloud::ErrorCode::quotaExceeded:
            return true;
        default:
            return false;
    }
}

void CloudManager::tellIfStorageFull(const cloud::Error& error) {
    if (error.code == cloud::ErrorCode::quotaExceeded) CloudProblems::report(CloudProblem::storageFull);
}

void CloudManager::logFailure(const std::string& operation, const cloud::Error& error) {
    tellIfStorageFull(error);
    const auto line = [&] { return operation + " error: " + error.textualDescription(); };
    if (error.alreadyLogged) {
        Logger::info(line);
    } else if (isTransient(error)) {
        Logger::warning(line);
    } else {
        Logger::error(line);
    }
}

// exchange returns the earlier value: the first quotaExceeded since noteSaved returns false and
// sets the flag, and each later one returns true until noteSaved clears it. Other errors leave the
// flag alone.
bool CloudManager::isRepeatedStorageFull(const cloud::Error& error) {
    return error.code == cloud::ErrorCode::quotaExceeded && storageFullLogged_.exchange(true);
}

// A repeated full-account failure is logged at info level instead of by its severity; the
// storage-full problem is still reported each time.
void CloudManager::logSaveFailure(const std::string& operation, const cloud::Error& error) {
    if (!isRepeatedStorageFull(error)) {
        logFailure(operation, error);
        return;
    }
    tellIfStorageFull(error);
    Logger::info([&] { return operation + " error, the account still full: " + error.textualDescription(); });
}

void CloudManager::noteSaved() { storageFullLogged_ = false; }

// A partial failure is expected only when it lists items and every item's error is itself
// expected, nested partial failures included; an empty list is not expected.
bool CloudManager::isExpected(const cloud::Error& error) {
    if (error.code == cloud::ErrorCode::partialFailure) {
        const auto& items = error.partialErrorsByItemID;
        return !items.empty() &&
               std::all_of(items.begin(), items.end(), [](const auto& item) { return isExpected(item.second); });
    }
    return error.code == cloud::ErrorCode::unknownItem || error.code == cloud::ErrorCode::serverRecordChanged;
}

// Returns true only when a retry was handed on to run later. The delay reset goes through the
// retry queue to stay in order with retries already queued there.
bool CloudManager::handleError(const std::optional<cloud::Error>& error, std::function<void()> retry) {
    if (!error) {
        retryQueue_->async([this] { retrySeconds_ = initialRetrySeconds; });
        return false;
    }
    tellIfStorageFull(*error);
    // Exactly one log line is chosen; isRepeatedStorageFull sets the flag as it checks, but is
    // reached only for errors neither logged before nor expected.
    if (error->alreadyLogged) {
        // An outage the backing told of when it began: not again at every retry.
        Logger::info([&] { return "cloudkit error, told before: " + error->textualDescription(); });
    } else if (isExpected(*error)) {
        // A record not made yet, or saved meanwhile by another device: the caller handles both.
        Logger::info([&] { return "cloudkit: " + error->textualDescription(); });
    } else if (isRepeatedStorageFull(*error)) {
        Logger::info([&] { return "cloudkit error, the account still full: " + error->textualDescription(); });
    } else if (isTransient(*error) && retryingStopped()) {
        Logger::warning([&] { return "cloudkit error, not tried again when quitting: " + error->textualDescription(); });
    } else if (isTransient(*error)) {
        Logger::warning([&] { return "cloudkit error, tried again later: " + error->textualDescription(); });
    } else {
        Logger::error([&] { return "cloudkit error: " + error->textualDescription(); });
    }
    // retryingStopped is read again here; if stopRetrying runs after this check, scheduleRetry
    // finds retrying stopped and runs the retry at once.
    if (!isTransient(*error) || retryingStopped()) {
        retryQueue_->async([this] { retrySeconds_ = initialRetrySeconds; });
        return false;
    }
    retryQueue_->async([this, error = *error, retry = std::move(retry)]() mutable {
        scheduleRetry(error, std::move(retry));
    });
    return true;
}

void CloudManager::scheduleRetry(const cloud::Error& error, std::function<void()> retry) {
    // The service's own delay wins when usable, else the current backoff, and the backoff grows by
    // retryStepSeconds either way: a request to wait 30.7 s waits 30 s and still raises the
    // backoff.
    std::optional<std::int64_t> seconds;
    if (error.retryAfterSeconds) seconds = wholeSeconds(*error.retryAfterSeconds);
    if (!seconds) seconds = wholeSeconds(retrySeconds_);
    retrySeconds_ += retryStepSeconds;
    // id stays 0 when the retry is not parked.
    std::uint64_t id = 0;
    {
        std::lock_guard lock(retriesMutex_);
        if (!retryingStopped_) {
            id = ++lastRetry_;
            pendingRetries_.emplace(id, std::move(retry));
        }
    }
    if (id == 0) {
        retry();  // stopped since the error came in: no waiting any more
        return;
    }
    // When neither delay was usable the retry waits 0 s. The task carries only the id, so if
    // stopRetrying has taken and run the retry first, runRetry finds nothing.
    scheduler_(std::chrono::seconds(seconds.value_or(0)), [this, id] { runRetry(id); });
}

// Posted to the retry queue so scheduler_ is read there, in order with setScheduler.
void CloudManager::schedule(std::chrono::seconds delay, std::function<void()> task) {
    retryQueue_->async([this, delay, task = std::move(task)]() mutable { scheduler_(delay, std::move(task)); });
}

// The retry is taken out under the lock and called outside it, so each parked retry runs once,
// here or via stopRetrying, and may call back into the manager without blocking on the lock.
void CloudManager::runRetry(std::uint64_t id) {
    std::function<void()> retry;
    {
        std::lock_guard lock(retriesMutex_);
        auto found = pendingRetries_.find(id);
        if (found == pendingRetries_.end()) return;  // already run by stopRetrying()
        retry = std::move(found->second);
        pendingRetries_.erase(found);
    }
    retry();
}

bool CloudManager::retryingStopped() {
    std::lock_guard lock(retriesMutex_);
    return retryingStopped_;
}

// From now on no retry is parked; the parked ones are queued at once instead of after their
// delays. Swapping under the lock and posting afterwards keeps the lock short.
void CloudManager::stopRetrying() {
    std::map<std::uint64_t, std::function<void()>> due;
    {
        std::lock_guard lock(retriesMutex_);
        retryingStopped_ = true;
        due.swap(pendingRetries_);
    }
    for (auto& [id, retry] : due) retryQueue_->async(std::move(retry));
}

// sync waits for earlier queued work, so the value includes the effect of earlier handleError
// calls.
double CloudManager::retrySeconds() {
    double seconds = 0;
    retryQueue_->sync([&] { seconds = retrySeconds_; });
    return seconds;
}

// Replaced on the retry queue so it never races scheduleRetry or schedule reading scheduler_.
void CloudManager::setScheduler(Scheduler scheduler) {
    retryQueue_->sync([&] { scheduler_ = std::move(scheduler); });
}

}  // namespace tallowmere
