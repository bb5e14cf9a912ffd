#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/cloud/Container.h"
#include "platform/cloud/Error.h"
#include "platform/dispatch/SerialQueue.h"

namespace tallowmere {

// The common base of the cloud managers: the container and its two
// databases, made once on first use, and the one rule for passing errors:
// network failure, service unavailable, rate limited and zone busy are tried
// again after a delay that grows by ten seconds per retry, and every other
// outcome sets the delay back to ten seconds. Each manager has its own delay
// and its own retry queue.
class CloudManager {
public:
    using ContainerSource = std::function<std::shared_ptr<cloud::Container>()>;
    // Runs the task on the retry queue after the delay. Tests put one in
    // that records the delays instead of waiting for them.
    using Scheduler = std::function<void(std::chrono::seconds delay, std::function<void()> task)>;

    static constexpr const char* retryQueueLabel = "cloud_manager_retry_queue";
    static constexpr double initialRetrySeconds = 10.0;
    static constexpr double retryStepSeconds = 10.0;

    // Without a source the process's container is used.
    explicit CloudManager(ContainerSource source = {});
    virtual ~CloudManager();
    CloudManager(const CloudManager&) = delete;
    CloudManager& operator=(const CloudManager&) = delete;

    std::shared_ptr<cloud::Container> container();
    std::shared_ptr<cloud::Database> publicDB();
    std::shared_ptr<cloud::Database> privateDB();

    // Logs a present error (the expected, and those the backing logged
    // already, as information, the passing as a warning, the rest as errors; a full account's refusal as logSaveFailure
    // does); true when it is passing and the retry has been scheduled (the
    // caller then reports nothing: the retried step will).
    bool handleError(const std::optional<cloud::Error>& error, std::function<void()> retry);

    static bool isTransient(const cloud::Error& error);
    // "<operation> error: <description>": a warning while the backing cannot
    // be reached or is busy, as the retried calls log it, else an error;
    // information when the backing logged it already.
    static void logFailure(const std::string& operation, const cloud::Error& error);
    // As logFailure, but a full account's refusal is a warning only the first
    // time in an episode, which a successful save (noteSaved) ends: it is
    // refused again at every try for as long as the account stays full.
    void logSaveFailure(const std::string& operation, const cloud::Error& error);
    // A save went through: the account had room for it.
    void noteSaved();
    // The window tells the user once that the account's storage is full.
    static void tellIfStorageFull(const cloud::Error& error);
    // Outcomes of ordinary work, logged as information.
    static bool isExpected(const cloud::Error& error);

    dispatch::SerialQueue& retryQueue() { return *retryQueue_; }
    // Read on the retry queue, so after every change queued so far.
    double retrySeconds();
    void setScheduler(Scheduler scheduler);
    // Quitting: the retries waiting for their delay run now, and a passing
    // error from then on ends its call as any other error does, so that the
    // manager's work ends soon and every completion still runs.
    void stopRetrying();

protected:
    // Runs the task on the retry queue after the delay, through the scheduler.
    void schedule(std::chrono::seconds delay, std::function<void()> task);

private:
    void scheduleRetry(const cloud::Error& error, std::function<void()> retry);
    bool retryingStopped();
    void runRetry(std::uint64_t id);
    // A full account's refusal after the first of its episode (which it
    // notes as logged).
    bool isRepeatedStorageFull(const cloud::Error& error);

    ContainerSource source_;
    std::once_flag containerOnce_;
    std::once_flag publicOnce_;
    std::once_flag privateOnce_;
    std::shared_ptr<cloud::Container> container_;
    std::shared_ptr<cloud::Database> publicDB_;
    std::shared_ptr<cloud::Database> privateDB_;
    // Only read and written on the retry queue.
    double retrySeconds_ = initialRetrySeconds;
    Scheduler scheduler_;  // set before the first retry
    std::mutex retriesMutex_;
    bool retryingStopped_ = false;
    std::uint64_t lastRetry_ = 0;
    // The retries waiting for their delay, by number.
    std::map<std::uint64_t, std::function<void()>> pendingRetries_;
    std::atomic<bool> storageFullLogged_{false};
    std::unique_ptr<dispatch::SerialQueue> retryQueue_;
};

}  // namespace tallowmere
