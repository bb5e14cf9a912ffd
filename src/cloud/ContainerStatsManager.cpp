/*
 * Counts how often a feed URL is added, in public cloud records keyed by the normalized URL that
 * hold a count and a list of category names. updateFeedStats first asks CloudAvailability whether
 * it may run, then queryFeedStats takes the least counted record for the URL that can still be
 * counted on, or makes a new one at zero. incrementFeedStats raises the count, merges the
 * categories within the name and byte limits, and saves. A transient failure of the query or the
 * save starts again from the query.
 */
#include "cloud/ContainerStatsManager.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "cloud/CloudAvailability.h"
#include "foundation/Logger.h"
#include "foundation/TextOperations.h"
#include "foundation/UUID.h"

namespace tallowmere {

using cloud::Error;
using cloud::Record;

// An empty user source falls back to CloudUserManager::shared().
ContainerStatsManager::ContainerStatsManager(ContainerSource container, UserSource user)
    : CloudManager(std::move(container)),
      user_(user ? std::move(user) : UserSource([] { return CloudUserManager::shared(); })) {}

// Every query and new record uses this form, so URLs that differ only in case or in the slashes
// this trims share one record.
std::string ContainerStatsManager::normalizedURL(const std::string& url) { return lowercasedTrimmingSlashes(url); }

void ContainerStatsManager::updateFeedStats(const std::string& url,
                                            const std::optional<std::set<std::string>>& categories, bool) {
    CloudAvailability::decide(user_(), true, [self = shared_from_this(), url, categories](bool mayRun) {
        if (mayRun) self->queryFeedStats(normalizedURL(url), categories);
    });
}

void ContainerStatsManager::queryFeedStats(const std::string& url, std::optional<std::set<std::string>> categories) {
    // The record callback and the completion both reach this shared state, so the lock guards the
    // one record kept.
    struct Found {
        std::mutex mutex;
        std::optional<Record> record;
    };
    auto found = std::make_shared<Found>();
    cloud::QueryOptions options;
    // Any role may write a record for the URL: one that cannot be counted
    // on leaves the next in its place. The least counted come first, so
    // records whose count can no longer go up never fill the candidates.
    options.resultsLimit = candidateRecords;
    options.desiredKeys = std::vector<std::string>{countKey, categoriesKey};
    publicDB()->query(
        cloud::Query(recordType, cloud::Predicate::equals(urlKey, url), cloud::SortDescriptor{countKey, true}), options,
        [found](const Record& record) {
            if (!countsOn(record)) {
                Logger::warning([&] {
                    return "feedStats: the record " + record.recordID().recordName + " cannot be counted on; passed over";
                });
                return;
            }
            std::lock_guard lock(found->mutex);
            // Only the first record that counts on is kept; with the ascending sort on the count,
            // that is the least counted one the query returned.
            if (!found->record) found->record = record;
        },
        [self = shared_from_this(), found, url, categories](std::optional<cloud::Cursor>, std::optional<Error> error) {
            if (error) {
                // Counting on would make a second record for the URL: a
                // passing failure is tried again later instead, so that the
                // addition is not lost.
                logFailure("feedStats", *error);
                self->sendAgainIfPassing(*error, url, categories);
                return;
            }
            std::optional<Record> record;
            {
                std::lock_guard lock(found->mutex);
                record = std::move(found->record);
            }
            if (!record) {
                // A fresh record gets a new UUID name, count zero and no categories, so countsOn
                // holds for it and the save below stores a count of 1.
                record.emplace(recordType, cloud::RecordID(UUID::make()));
                record->set(urlKey, url);
                record->set(countKey, std::int64_t{0});
                record->set(categoriesKey, std::vector<std::string>{});
            }
            self->incrementFeedStats(url, std::move(*record), categories);
        });
}

// A record counts on only when its count is present and in [0, maximumCount) and its categories
// list is present; anything else is passed over, not repaired.
bool ContainerStatsManager::countsOn(const Record& record) {
    const auto count = record.get<std::int64_t>(countKey);
    return count && *count >= 0 && *count < maximumCount && record.get<std::vector<std::string>>(categoriesKey);
}

std::vector<std::string> ContainerStatsManager::mergedCategories(const std::vector<std::string>& stored,
                                                                 const std::set<std::string>& added) {
    // A name's share of the list's text as the server prints it: quoted,
    // escaped, and ", " before the next ("[" and "]" counted once).
    const auto listed = [](const std::string& name) {
        // For example, the name ab dumps as "ab" with its quotes, 4 bytes, plus 2 for the
        // separator, 6 in all; non-ASCII stays unescaped and invalid UTF-8 is replaced rather than
        // throwing.
        return nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 2;
    };
    std::set<std::string> merged(stored.begin(), stored.end());
    // The 2 stands for the list's brackets.
    std::size_t bytes = 2;
    for (const auto& name : merged) bytes += listed(name);
    for (const auto& name : added) {
        // Stored names are kept even past the limits; an added name is skipped once either limit
        // would be passed, and the names are tried in the set's sorted order.
        if (merged.count(name) || merged.size() >= maximumCategoryNames || bytes + listed(name) > maximumCategoryBytes) {
            continue;
        }
        merged.insert(name);
        bytes += listed(name);
    }
    return std::vector<std::string>(merged.begin(), merged.end());
}

void ContainerStatsManager::incrementFeedStats(const std::string& url, Record record,
                                               const std::optional<std::set<std::string>>& categories) {
    const auto count = record.get<std::int64_t>(countKey);
    const auto stored = record.get<std::vector<std::string>>(categoriesKey);
    // A record without a count or a categories list is neither saved nor tried again.
    if (!count || !stored) return;
    record.set(countKey, *count + 1);
    if (categories) record.set(categoriesKey, mergedCategories(*stored, *categories));
    publicDB()->modifyRecords({std::move(record)}, {},
                              [self = shared_from_this(), url, categories](auto, auto, std::optional<Error> error) {
                                  if (!error) {
                                      self->noteSaved();
                                      return;
                                  }
                                  self->logSaveFailure("updateFeedStats", *error);
                                  self->sendAgainIfPassing(*error, url, categories);
                              });
}

void ContainerStatsManager::sendAgainIfPassing(const Error& error, const std::string& url,
                                               const std::optional<std::set<std::string>>& categories) {
    // A failure that is not transient drops this addition for good.
    if (!isTransient(error)) return;
    handleError(error, [self = shared_from_this(), url, categories] { self->queryFeedStats(url, categories); });
}

}  // namespace tallowmere
