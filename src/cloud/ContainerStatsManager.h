#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/CloudManager.h"
#include "cloud/CloudUserManager.h"
#include "cloud/StatsManager.h"

namespace tallowmere {

// Counts feed additions in public per-feed records shared by all users: how
// often the feed was added and every category it declared. Fire and forget:
// failures are logged, and an addition that failed while the cloud could not
// be reached or was busy is counted again after the retry delay.
// Work in flight keeps the manager alive: callers do not wait for it.
class ContainerStatsManager final : public StatsManager,
                                    public CloudManager,
                                    public std::enable_shared_from_this<ContainerStatsManager> {
public:
    using UserSource = std::function<std::shared_ptr<CloudUserManager>()>;

    static constexpr const char* recordType = "feed_stats";
    static constexpr const char* urlKey = "url";
    static constexpr const char* countKey = "count";
    static constexpr const char* categoriesKey = "categories";

    ContainerStatsManager(ContainerSource container = {}, UserSource user = {});

    void updateFeedStats(const std::string& url, const std::optional<std::set<std::string>>& categories,
                         bool flag) override;

    // The form a feed URL is counted under: lower-cased, every "/" taken off
    // both ends, nothing else changed.
    static std::string normalizedURL(const std::string& url);

    // Records of a URL looked at before a new one is made for it.
    static constexpr std::size_t candidateRecords = 8;
    // The largest count every backing stores (eighteen digits).
    static constexpr std::int64_t maximumCount = 999'999'999'999'999'999;
    // Whether an addition can be counted into the record: its count and
    // categories are there and the count can go up. Records larger than the
    // program writes never reach it.
    static bool countsOn(const cloud::Record& record);
    // The category names one record holds, in bytes of their list as JSON
    // text and in count: the server takes no more, so that no role can fill
    // a record until nobody's count fits, nor make its readers walk more.
    static constexpr std::size_t maximumCategoryBytes = 64 * 1024;
    static constexpr std::size_t maximumCategoryNames = 1024;
    // The stored names and the added ones that fit within the bound; a
    // record already past it keeps its names as they are.
    static std::vector<std::string> mergedCategories(const std::vector<std::string>& stored,
                                                     const std::set<std::string>& added);

private:
    void queryFeedStats(const std::string& url, std::optional<std::set<std::string>> categories);
    void incrementFeedStats(const std::string& url, cloud::Record record,
                            const std::optional<std::set<std::string>>& categories);
    void sendAgainIfPassing(const cloud::Error& error, const std::string& url,
                            const std::optional<std::set<std::string>>& categories);

    UserSource user_;
};

}  // namespace tallowmere
