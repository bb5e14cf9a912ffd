/*
 * Fetches cloud article records for a set of feeds, and the top image of one feed's newest
 * article. An ArticlesQuery runs one query across its pages: the record callback converts and
 * collects articles, and the page callback either finishes or asks for the next page by cursor.
 * Its completion gets the articles and whether the query was cancelled. The manager keeps only
 * weak pointers to live queries, keyed by the caller's feed URLs, for cancelOperation and
 * cancelAllOperations. The shared pointers captured by the callbacks are what keep each query
 * alive.
 */
#include "cloud/ContainerCloudFeedsManager.h"

#include <algorithm>
#include <utility>

#include "cloud/CloudArticleRecord.h"
#include "foundation/Logger.h"

namespace tallowmere {

using cloud::Cursor;
using cloud::Error;
using cloud::ErrorCode;
using cloud::Record;

// One query of articles across all its pages. Records that do not convert
// are dropped; later pages are asked for while the gathered articles stay
// under the limit.
class ContainerCloudFeedsManager::ArticlesQuery : public std::enable_shared_from_this<ArticlesQuery> {
public:
    ArticlesQuery(std::shared_ptr<cloud::Database> database, std::size_t limit, ArticlesCompletion completion)
        : database_(std::move(database)), limit_(limit), completion_(std::move(completion)) {}

    // The query must already be owned by a shared_ptr for shared_from_this to work; only this
    // first page is bounded by the limit.
    void start(const cloud::Query& query) {
        cloud::QueryOptions options;
        options.resultsLimit = limit_;
        auto self = shared_from_this();
        run(database_->query(query, options, [self](const Record& record) { self->add(record); },
                             [self](std::optional<Cursor> cursor, std::optional<Error> error) {
                                 self->pageDone(std::move(cursor), std::move(error));
                             }));
    }

    // Stops the page running now, or the next one before it starts.
    void cancel() {
        // The operation is cancelled after the lock is released, so an operation that calls back
        // into this query at once cannot lock mutex_ a second time.
        std::shared_ptr<cloud::Operation> current;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            current = current_;
        }
        if (current) current->cancel();
    }

private:
    // A cancel that came before this page's operation existed (before start, or between pageDone's
    // check and here) takes effect now.
    void run(std::shared_ptr<cloud::Operation> operation) {
        bool cancelled = false;
        {
            std::lock_guard lock(mutex_);
            current_ = operation;
            cancelled = cancelled_;
        }
        if (cancelled) operation->cancel();
    }

    void add(const Record& record) {
        auto article = CloudArticleRecord::article(record, CloudArticleRecord::Content::fileFirst);
        // Records that do not convert are not counted toward the limit.
        if (!article) return;
        std::lock_guard lock(mutex_);
        articles_.push_back(std::move(*article));
    }

    void pageDone(std::optional<Cursor> cursor, std::optional<Error> error) {
        if (error) {
            CloudManager::logFailure("getFeedArticles", *error);
            // Only an operationCancelled error reports the query as cancelled; any other error
            // reports false, along with the articles gathered so far.
            finish(error->code == ErrorCode::operationCancelled);
            return;
        }
        bool cancelled = false;
        {
            std::lock_guard lock(mutex_);
            // With limit 0, for example, the first page already gives 0 >= 0, so no further page
            // is asked for; the cancel flag matters only when another page would follow.
            if (!cursor || articles_.size() >= limit_) {
                cursor.reset();
            } else {
                cancelled = cancelled_;
            }
        }
        if (!cursor || cancelled) {
            finish(cancelled);
            return;
        }
        auto self = shared_from_this();
        // Later pages use default options, so the gathered count can pass the limit by part of a
        // page.
        run(database_->query(*cursor, cloud::QueryOptions{}, [self](const Record& record) { self->add(record); },
                             [self](std::optional<Cursor> next, std::optional<Error> nextError) {
                                 self->pageDone(std::move(next), std::move(nextError));
                             }));
    }

    void finish(bool cancelled) {
        std::vector<CloudArticle> articles;
        ArticlesCompletion completion = ignoreCompletion;
        {
            std::lock_guard lock(mutex_);
            articles = std::move(articles_);
            completion = std::move(completion_);
            current_.reset();
        }
        // The database may keep this query's blocks after the end (a held
        // operation does): the query must not keep the database in return.
        database_.reset();
        if (completion) completion(std::move(articles), cancelled);
    }

    std::shared_ptr<cloud::Database> database_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::vector<CloudArticle> articles_;
    std::shared_ptr<cloud::Operation> current_;
    bool cancelled_ = false;
    ArticlesCompletion completion_;
};

ContainerCloudFeedsManager::ContainerCloudFeedsManager(ContainerSource container) : CloudManager(std::move(container)) {}

void ContainerCloudFeedsManager::fetchArticles(const std::vector<std::string>& feedURLs,
                                               std::optional<std::int64_t> limit, ArticlesCompletion completion) {
    std::vector<std::string> normalized;
    normalized.reserve(feedURLs.size());
    for (const auto& url : feedURLs) normalized.push_back(CloudArticleRecord::normalizedFeedURL(url));
    // With no limit, 3 feed URLs give 3 × articlesPerFeed; a negative value becomes 0 before the
    // size_t cast.
    const std::int64_t resultsLimit = limit.value_or(articlesPerFeed * static_cast<std::int64_t>(feedURLs.size()));
    auto query = std::make_shared<ArticlesQuery>(publicDB(), static_cast<std::size_t>(std::max<std::int64_t>(resultsLimit, 0)),
                                                 std::move(completion));
    // The query is kept before start, so a cancel that arrives first sets the flag that run then
    // acts on; the keys are the URLs as given, not normalized.
    keep(feedURLs, query);
    query->start(cloud::Query(CloudArticleRecord::recordType,
                              cloud::Predicate::in(CloudArticleRecord::feedURLKey, std::move(normalized)),
                              cloud::SortDescriptor{CloudArticleRecord::publishedDateKey, false}));
}

void ContainerCloudFeedsManager::keep(const std::vector<std::string>& keys, const std::shared_ptr<ArticlesQuery>& query) {
    std::lock_guard lock(operationsMutex_);
    // Ended queries are pruned only here; a URL that is fetched again now points to the newer
    // query, so cancelling it no longer reaches the older one.
    std::erase_if(operations_, [](const auto& entry) { return entry.second.expired(); });
    for (const auto& key : keys) operations_[key] = query;
}

std::shared_ptr<cloud::Operation> ContainerCloudFeedsManager::fetchLatestArticle(const std::string& feedURL,
                                                                                 LatestArticleCompletion completion) {
    struct Latest {
        std::mutex mutex;
        std::optional<std::string> topImageURL;
    };
    // This query is not kept in operations_, so the caller cancels through the returned operation.
    // With a limit of 1 and newest first, the completion gets that article's top image URL, or
    // nullopt when no record arrives, along with any error.
    auto latest = std::make_shared<Latest>();
    cloud::QueryOptions options;
    options.resultsLimit = 1;
    return publicDB()->query(
        cloud::Query(CloudArticleRecord::recordType,
                     cloud::Predicate::equals(CloudArticleRecord::feedURLKey,
                                              CloudArticleRecord::normalizedFeedURL(feedURL)),
                     cloud::SortDescriptor{CloudArticleRecord::publishedDateKey, false}),
        options,
        [latest](const Record& record) {
            std::lock_guard lock(latest->mutex);
            latest->topImageURL = record.get<std::string>(CloudArticleRecord::topImageURLKey);
        },
        [latest, completion = std::move(completion)](std::optional<Cursor>, std::optional<Error> error) {
            std::optional<std::string> topImageURL;
            {
                std::lock_guard lock(latest->mutex);
                topImageURL = latest->topImageURL;
            }
            if (completion) completion(std::move(topImageURL), std::move(error));
        });
}

void ContainerCloudFeedsManager::cancelOperation(const std::string& key) {
    std::shared_ptr<ArticlesQuery> query;
    {
        std::lock_guard lock(operationsMutex_);
        const auto found = operations_.find(key);
        if (found == operations_.end()) return;
        // The entry is removed even when its query has ended; other URLs kept for the same query
        // still point to it.
        query = found->second.lock();
        operations_.erase(found);
    }
    if (query) query->cancel();
}

void ContainerCloudFeedsManager::cancelAllOperations() {
    std::map<std::string, std::weak_ptr<ArticlesQuery>> kept;
    {
        std::lock_guard lock(operationsMutex_);
        // The map is swapped out so the cancels run without operationsMutex_ held; a query kept
        // under several URLs is cancelled once per key.
        kept.swap(operations_);
    }
    for (const auto& [key, weak] : kept) {
        if (auto query = weak.lock()) query->cancel();
    }
}

std::vector<std::string> ContainerCloudFeedsManager::operationKeys() {
    std::lock_guard lock(operationsMutex_);
    std::vector<std::string> keys;
    // The list includes keys whose query has ended but that keep has not yet pruned.
    for (const auto& entry : operations_) keys.push_back(entry.first);
    return keys;
}

}  // namespace tallowmere
