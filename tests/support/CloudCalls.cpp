/*
 * Turns the asynchronous cloud database and container calls into blocking test helpers. Each
 * helper starts its call with a completion that fulfils a shared promise, then waits on the future
 * for at most the completion guard. Results carry the error and, for records and queries, the id
 * of the thread the completion ran on. Query pages gather records as they stream in, and queryAll
 * follows cursors page after page. A completion that never comes is recorded as a test failure,
 * and the helper returns a default result instead of blocking forever.
 */
#include "CloudCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tallowmere::test::cloudcalls {
namespace {

// A guard against a lost completion only: a save near the record limit
// takes tens of seconds in a sanitizer build on a loaded machine.
constexpr std::chrono::seconds completionGuard{180};

// On timeout the failure is recorded and a value-initialized T is returned, so the caller sees
// empty records and no error; the future is never read then.
template <typename T>
T waitFor(std::future<T>& future, const char* what) {
    if (future.wait_for(completionGuard) != std::future_status::ready) {
        ADD_FAILURE() << what << ": no completion within " << completionGuard.count() << " s";
        return T{};
    }
    return future.get();
}

}  // namespace

Fetched fetch(cloud::Database& database, std::vector<cloud::RecordID> ids,
              std::optional<std::vector<std::string>> desiredKeys) {
    // The promise is shared with the callback so it stays alive when the completion runs after
    // this function has already returned on timeout.
    auto promise = std::make_shared<std::promise<Fetched>>();
    auto future = promise->get_future();
    database.fetchRecords(std::move(ids), std::move(desiredKeys), [promise](auto records, auto error) {
        // If this completion were called a second time, set_value would throw std::future_error.
        promise->set_value({std::move(records), std::move(error), std::this_thread::get_id()});
    });
    return waitFor(future, "fetch");
}

Modified save(cloud::Database& database, std::vector<cloud::Record> records, std::vector<cloud::RecordID> deletions) {
    auto promise = std::make_shared<std::promise<Modified>>();
    auto future = promise->get_future();
    database.modifyRecords(std::move(records), std::move(deletions), [promise](auto saved, auto deleted, auto error) {
        promise->set_value({std::move(saved), std::move(deleted), std::move(error), std::this_thread::get_id()});
    });
    return waitFor(future, "save");
}

namespace {

// The page and promise are shared with both callbacks for the same reason as in fetch: either may
// run after runPage has given up and returned.
template <typename Start>
Page runPage(Start start) {
    auto page = std::make_shared<Page>();
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    start([page](const cloud::Record& record) { page->records.push_back(record); },
          [page, promise](std::optional<cloud::Cursor> cursor, std::optional<cloud::Error> error) {
              page->cursor = std::move(cursor);
              page->error = std::move(error);
              page->thread = std::this_thread::get_id();
              // Only the first completion fulfils the promise; a later one still overwrites
              // cursor, error and thread but cannot throw from a second set_value.
              if (++page->completions == 1) promise->set_value();
          });
    if (future.wait_for(completionGuard) != std::future_status::ready) {
        ADD_FAILURE() << "query: no completion within " << completionGuard.count() << " s";
    }
    // A copy is returned, so on timeout it holds whatever records had arrived by then.
    return *page;
}

}  // namespace

Page query(cloud::Database& database, const cloud::Query& query, cloud::QueryOptions options) {
    // Capturing by reference is enough because runPage calls start before it waits, while query
    // and options are still alive.
    return runPage([&](auto onRecord, auto completion) { database.query(query, options, onRecord, completion); });
}

Page query(cloud::Database& database, const cloud::Cursor& cursor, cloud::QueryOptions options) {
    return runPage([&](auto onRecord, auto completion) { database.query(cursor, options, onRecord, completion); });
}

std::vector<cloud::Record> queryAll(cloud::Database& database, const cloud::Query& query,
                                    cloud::QueryOptions options) {
    auto page = cloudcalls::query(database, query, options);
    std::vector<cloud::Record> records = page.records;
    // An error ends the loop even if a cursor came back; for pages of 3, 3 and 1 records, with
    // cursors on the first two, records ends with 7.
    while (page.cursor && !page.error) {
        page = cloudcalls::query(database, *page.cursor, options);
        records.insert(records.end(), page.records.begin(), page.records.end());
    }
    // gtest evaluates the streamed message only when the expectation fails, so page.error is
    // engaged whenever textualDescription is called.
    EXPECT_FALSE(page.error) << page.error->textualDescription();
    return records;
}

Subscriptions subscriptions(cloud::Database& database) {
    auto promise = std::make_shared<std::promise<Subscriptions>>();
    auto future = promise->get_future();
    database.fetchAllSubscriptions([promise](auto subscriptions, auto error) {
        promise->set_value({std::move(subscriptions), std::move(error)});
    });
    return waitFor(future, "fetch subscriptions");
}

std::optional<cloud::Error> saveSubscriptions(cloud::Database& database, std::vector<cloud::QuerySubscription> save,
                                              std::vector<std::string> deletions) {
    auto promise = std::make_shared<std::promise<std::optional<cloud::Error>>>();
    auto future = promise->get_future();
    database.modifySubscriptions(std::move(save), std::move(deletions),
                                 [promise](auto, auto, auto error) { promise->set_value(std::move(error)); });
    return waitFor(future, "save subscriptions");
}

UserRecord userRecord(cloud::Container& container) {
    auto promise = std::make_shared<std::promise<UserRecord>>();
    auto future = promise->get_future();
    container.fetchCurrentUserRecord(
        [promise](auto record, auto error) { promise->set_value({std::move(record), std::move(error)}); });
    return waitFor(future, "user record");
}

// Expects no error and exactly one saved record, and returns the server's copy. Otherwise it
// records a failure and returns the input unchanged, so the test can go on.
cloud::Record saveOne(cloud::Database& database, cloud::Record record) {
    auto result = save(database, {record});
    EXPECT_FALSE(result.error) << result.error->textualDescription();
    if (result.saved.size() != 1) {
        ADD_FAILURE() << "record " << record.recordID().recordName << " not saved";
        return record;
    }
    return result.saved.front();
}

}  // namespace tallowmere::test::cloudcalls
