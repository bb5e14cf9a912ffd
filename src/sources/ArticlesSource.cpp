/*
 * Keeps the window's article list and every change to the articles' read and starred state. The
 * list is a fetched-results controller built from the feeds info, the sort and the grouping; it is
 * rebuilt when these change and its changes go to a weakly held delegate. Read and star changes
 * made here reach every copy of an article that has the same link hash, and each changed hash is
 * kept with a serial in localChanges_ and written to a file beside the store until a sync settles
 * it. A sync apply looks articles up on the read-only context in 32 slices of the hash range and
 * then writes them in batches on the background context. New items are matched against stored ones
 * by guid, link and title with date before they are inserted, and removal deletes each feed's
 * oldest unstarred articles beyond the number kept.
 */
#include "sources/ArticlesSource.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <unordered_set>
#include <utility>

#include "foundation/AllocatorTuning.h"
#include "foundation/DispatchQueueFactory.h"
#include "foundation/HTMLText.h"
#include "foundation/Logger.h"
#include "foundation/TextOperations.h"
#include "foundation/URLIdentityHash.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSourceDelegate.h"
#include "sources/LocalChangesFile.h"
#include "sources/NodesSource.h"
#include "store/Folder.h"

namespace tallowmere {

using graph::Comparison;
using graph::Date;
using graph::ObjectID;
using graph::Predicate;
using graph::Value;

namespace {

// After a sync's apply: long enough for the window to take the change.
constexpr std::chrono::milliseconds releaseDelay{5000};

// Midnight of today in the local calendar.
Date startOfToday() {
    // The fraction of a second is dropped before conversion. tm_isdst = -1 lets mktime work out
    // whether daylight time applies at midnight, which may differ from now.
    const Date now = Date::now();
    std::time_t seconds = static_cast<std::time_t>(std::floor(now.seconds));
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return Date{static_cast<double>(std::mktime(&local))};
}

// The same local time `days` calendar days earlier; nothing when the
// calendar cannot say.
std::optional<Date> calendarDaysBeforeNow(int days) {
    // tm_mday may go to zero or below and mktime carries it back into earlier months. For example,
    // March 3 minus 5 days gives tm_mday −2, which mktime turns into February 26 in a non-leap
    // year.
    const Date now = Date::now();
    const double whole = std::floor(now.seconds);
    std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::nullopt;
    local.tm_mday -= days;
    local.tm_isdst = -1;
    const std::time_t earlier = std::mktime(&local);
    if (earlier == static_cast<std::time_t>(-1)) return std::nullopt;
    // The fraction dropped at the start is added back, so the result is exactly `days` days before
    // now in local time.
    return Date{static_cast<double>(earlier) + (now.seconds - whole)};
}

// Uniform in [0, 1], 1 included: items of one date get distinct stored dates.
double randomFractionOfSecond() {
    // One generator per thread, so callers on different contexts never share its state or need a
    // lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    // mt19937 yields 0 to 2^32 − 1; dividing by 2^32 − 1 maps the largest value to exactly 1.0.
    return static_cast<double>(generator()) / 4294967295.0;
}

// A stored row reads a date as a number, a pending object as a date.
std::optional<Date> dateValue(const Value& value) {
    // A pending date is checked last; a stored row may hold either a double or an int64 number of
    // seconds.
    if (const auto* stored = std::get_if<double>(&value)) return Date{*stored};
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return Date{static_cast<double>(*whole)};
    if (const auto* pending = std::get_if<Date>(&value)) return *pending;
    return std::nullopt;
}

std::vector<Article> articlesOf(const graph::FetchResults& results) {
    return makeHandles<Article>(results.all());
}

// Keeps only the row: every accessor of this class addresses section 0.
std::optional<std::size_t> itemOf(const std::optional<graph::IndexPath>& path) {
    if (!path) return std::nullopt;
    return path->item;
}

}  // namespace

// --- Construction ---

ArticlesSource& ArticlesSource::shared() {
    // Lives for the whole process, past the end of main.
    static ArticlesSource* const instance = [] {
        // The feeds are looked up each time the closure is called, so marking and removal see the
        // node source's current feeds.
        auto* source = new ArticlesSource(DataController::shared(),
                                          [] { return std::optional<std::vector<Feed>>(NodesSource::shared()->allFeeds()); });
        // The window's lists: a selection never holds up the main thread.
        source->setReadsListsAside(true);
        return source;
    }();
    return *instance;
}

// The local changes are loaded before the first list is made. updateResultsController, not
// readListAside, runs here, so any first list is fetched on the constructing thread; the aside
// reading set in shared() applies only to later changes.
ArticlesSource::ArticlesSource(std::shared_ptr<DataController> dataController, AllFeeds allFeeds)
    : dataController_(std::move(dataController)),
      allFeeds_(std::move(allFeeds)),
      articlesUpdateQueue_(makeDispatchQueue(articlesUpdateQueueLabel, QualityOfService::utility)),
      localChangesQueue_(makeDispatchQueue(localChangesQueueLabel, QualityOfService::utility)) {
    loadLocalChanges();
    updateResultsController();
}

// alive_ goes first, so that an aside read finishing later sees it expired and leaves this object
// alone. The delegate is cleared so the dying list cannot call back.
ArticlesSource::~ArticlesSource() {
    alive_.reset();
    pendingController_.reset();
    if (resultsController_) resultsController_->setDelegate(nullptr);
    // Drops the write still waiting for its delay; it is made here instead.
    localChangesQueue_.reset();
    // Writes only when a write was still due; with the queue gone, no delayed write can run after
    // this.
    saveLocalChanges();
}

std::shared_ptr<ArticlesSourceDelegate> ArticlesSource::delegate() const { return delegate_.lock(); }

void ArticlesSource::setDelegate(std::weak_ptr<ArticlesSourceDelegate> delegate) { delegate_ = std::move(delegate); }

// --- The list ---

void ArticlesSource::setFeedsInfo(std::optional<ArticlesSourceFeedsInfo> feedsInfo) {
    // Computed before feedsInfo_ is replaced. For example, going from no feeds info (all articles)
    // to info with no filter and an empty feed set makes changed true, but both list every
    // article, so with a current list only the delegate's reload runs.
    const bool changed = feedsInfo != feedsInfo_;
    // The list made at construction already holds every article: the first
    // selection of all articles (the usual one at start-up) keeps it rather
    // than reading the whole store again. The live list follows every change.
    const bool sameRows = resultsController_ && !resultsControllerNeedsUpdate_ && listsEveryArticle(feedsInfo_) &&
                          listsEveryArticle(feedsInfo);
    feedsInfo_ = std::move(feedsInfo);
    if (!changed) return;
    if (!sameRows) {
        // With aside reading on the main queue, readListAside takes the update and returns at
        // once; the delegate is told from its completion, so the early return skips the notice
        // below.
        resultsControllerNeedsUpdate_ = true;
        // The delegate hears of the new list when it is in.
        if (readListAside()) return;
        updateResultsController();
    }
    if (auto delegate = delegate_.lock()) delegate->articlesSourceDidReloadArticles();
}

// Changes of sort or grouping rebuild synchronously, even when lists are read aside.
void ArticlesSource::setSortUnreadAscending(bool ascending) {
    const bool changed = ascending != sortUnreadAscending_;
    sortUnreadAscending_ = ascending;
    if (!changed) return;
    resultsControllerNeedsUpdate_ = true;
    updateResultsController();
}

void ArticlesSource::setGroupByFeed(bool group) {
    const bool changed = group != groupByFeed_;
    groupByFeed_ = group;
    if (!changed) return;
    resultsControllerNeedsUpdate_ = true;
    updateResultsController();
}

// No feeds info, or info with no filter and no or empty feed set. articleIDs_ is not part of this
// test.
bool ArticlesSource::listsEveryArticle(const std::optional<ArticlesSourceFeedsInfo>& feedsInfo) {
    return !feedsInfo || (!feedsInfo->filter && (!feedsInfo->feeds || feedsInfo->feeds->empty()));
}

// Ascending applies only to the unread and today lists with the option on; the starred and
// all-articles lists always run newest first.
bool ArticlesSource::sortsAscending() const {
    if (!sortUnreadAscending_ || !feedsInfo_ || !feedsInfo_->filter) return false;
    return *feedsInfo_->filter == ArticlesSourceFilter::unread || *feedsInfo_->filter == ArticlesSourceFilter::today;
}

// predicate_ is stored as a side effect, so markAllAsRead can reuse the predicate of the list on
// screen. With grouping, the feed's sort name comes before the date, so each feed's articles stay
// together, dated within it.
std::unique_ptr<graph::FetchedResultsController> ArticlesSource::makeResultsController() {
    predicate_ = makePredicate();
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = *predicate_;
    if (groupByFeed_) request.sortDescriptors.push_back({"feed.sortName", true, true});
    request.sortDescriptors.push_back({Article::Key::date, sortsAscending(), false});
    request.prefetchKeyPaths = {Article::Key::feed};
    request.batchSize = fetchBatchSize;
    auto controller = std::make_unique<graph::FetchedResultsController>(dataController_->mainContext(), std::move(request));
    controller->setReader(dataController_->readingContext());
    return controller;
}

void ArticlesSource::updateResultsController() {
    if (!resultsControllerNeedsUpdate_) return;
    // Clearing the flag first means a second call returns at once until something marks the list
    // stale again.
    resultsControllerNeedsUpdate_ = false;
    // This list replaces the one on its way, whose reload the delegate is owed.
    const bool owed = std::exchange(pendingController_, nullptr) != nullptr;
    // Exchanging out a pending aside list makes its completion find pendingController_ changed and
    // return, so the reload it would have announced is announced below instead.
    if (resultsController_) resultsController_->setDelegate(nullptr);
    resultsController_ = makeResultsController();
    // Bumped on each replacement, both here and when an aside list is taken.
    ++listGeneration_;
    resultsController_->setDelegate(this);
    // A failed fetch leaves the list empty.
    dataController_->mainContext()->performAndWait([&] { (void)resultsController_->performFetch(); });
    // The fetch runs on the main context and waits, so the new list is complete before the
    // delegate is told.
    if (!owed) return;
    if (auto delegate = delegate_.lock()) delegate->articlesSourceDidReloadArticles();
}

bool ArticlesSource::readListAside() {
    // Off the main queue, or with aside reading off, the caller falls back to the synchronous
    // update.
    if (!readsListsAside_ || !dispatch::MainQueue::shared().isCurrent()) return false;
    resultsControllerNeedsUpdate_ = false;
    pendingController_ = makeResultsController();
    graph::FetchedResultsController* pending = pendingController_.get();
    // The raw pointer is compared only after the weak flag shows the source alive; a later
    // readListAside or updateResultsController replaces pendingController_, and this completion
    // then does nothing.
    pending->performFetch([this, alive = std::weak_ptr<bool>(alive_), pending](graph::Result<void>) {
        // Dropped for a later list (or with the source): nothing to take.
        if (alive.expired() || pendingController_.get() != pending) return;
        // A failed read leaves the list empty, as a failed fetch at once does.
        if (resultsController_) resultsController_->setDelegate(nullptr);
        // The pending list becomes the live one without another fetch; the read it finished is
        // what the delegate will show.
        resultsController_ = std::move(pendingController_);
        ++listGeneration_;
        resultsController_->setDelegate(this);
        if (auto delegate = delegate_.lock()) delegate->articlesSourceDidReloadArticles();
    });
    return true;
}

Predicate ArticlesSource::filterPredicate(std::optional<ArticlesSourceFilter> filter) {
    if (!filter) return Predicate::truePredicate();
    // An article read after the list was built stays in an unread list until
    // the next rebuild instead of vanishing under the reader.
    const Predicate unread = Predicate::anyOfSeparately({Predicate::notNil(Article::Key::unreadInFeed),
                                               Predicate::compare(Article::Key::readDate, Comparison::greater, Date::now())});
    // The unread test matches articles still unread, or read after the moment the predicate was
    // built. For example, with the list built at 10:00:00, an article read at 10:00:05 still
    // matches until the next rebuild.
    switch (*filter) {
    // Today means dated at or after local midnight and unread by the rule above.
    case ArticlesSourceFilter::today:
        return Predicate::allOf(
            {Predicate::compare(Article::Key::date, Comparison::greaterOrEqual, startOfToday()), unread});
    case ArticlesSourceFilter::unread:
        return unread;
    case ArticlesSourceFilter::starred:
        return Predicate::notNil(Article::Key::starredInFeed);
    }
    // Reached only by an enum value outside the three cases: such a filter lists everything.
    return Predicate::truePredicate();
}

// The filter comes first; the feed set and then the article IDs narrow it, each joined with allOf.
// An empty feed set adds no restriction, as listsEveryArticle also assumes.
Predicate ArticlesSource::makePredicate() const {
    Predicate predicate = filterPredicate(feedsInfo_ ? feedsInfo_->filter : std::nullopt);
    if (feedsInfo_ && feedsInfo_->feeds && !feedsInfo_->feeds->empty()) {
        // One list of feeds rather than one comparison per feed: the same
        // rows, and a folder of hundreds of feeds stays one lookup.
        std::vector<Value> feeds;
        // Feeds are compared by object ID, so two feeds with the same URL stay apart.
        feeds.reserve(feedsInfo_->feeds->size());
        for (const Feed& feed : *feedsInfo_->feeds) feeds.emplace_back(feed.objectID());
        predicate = Predicate::allOf({Predicate::in(Article::Key::feed, std::move(feeds)), predicate});
    }
    if (articleIDs_) {
        std::vector<Value> ids(articleIDs_->begin(), articleIDs_->end());
        // "self" compares each article's own ID, so only the listed articles remain, still under
        // the filter and feeds.
        predicate = Predicate::allOf({Predicate::in("self", std::move(ids)), predicate});
    }
    return predicate;
}

std::size_t ArticlesSource::numberOfArticles() const {
    // No list or no section counts as empty, so every row lookup below fails cleanly.
    if (!resultsController_ || resultsController_->numberOfSections() == 0) return 0;
    return resultsController_->numberOfObjects(0);
}

void ArticlesSource::reload(bool force) {
    if (force) resultsControllerNeedsUpdate_ = true;
    updateResultsController();
}

// Looked up on the main context; an ID that no longer exists gives nothing.
std::optional<Article> ArticlesSource::article(const ObjectID& objectID) const {
    auto object = dataController_->mainContext()->existingObject(objectID);
    if (!object.ok()) return std::nullopt;
    return Article::from(object.value());
}

std::optional<Article> ArticlesSource::article(std::size_t row) const { return articleAt(row); }

std::vector<ObjectID> ArticlesSource::listedArticleIDs() const {
    if (!resultsController_) return {};
    return resultsController_->objectIDs();
}

std::optional<ObjectID> ArticlesSource::listedArticleID(std::size_t row) const {
    // Bounds-checked against section 0, so an out-of-range row gives nothing rather than reaching
    // the controller.
    if (row >= numberOfArticles()) return std::nullopt;
    return resultsController_->objectID(graph::IndexPath{0, row});
}

std::optional<Article> ArticlesSource::articleAt(std::size_t row) const {
    if (row >= numberOfArticles()) return std::nullopt;
    return Article::from(resultsController_->object(graph::IndexPath{0, row}));
}

// An article not in the list, or already in row 0, gives nothing paired with row 0; the row means
// something only when an article is returned.
std::pair<std::optional<Article>, std::size_t> ArticlesSource::previousArticle(const Article& article) const {
    auto path = resultsController_ ? resultsController_->indexPath(article.objectID()) : std::nullopt;
    if (!path || path->item == 0) return {std::nullopt, 0};
    return {articleAt(path->item - 1), path->item - 1};
}

std::pair<std::optional<Article>, std::size_t> ArticlesSource::nextArticle(const Article& article) const {
    auto path = resultsController_ ? resultsController_->indexPath(article.objectID()) : std::nullopt;
    // The last row has no next article: with 10 rows, row 9 gives 9 + 1 >= 10 and so nothing.
    if (!path || path->item + 1 >= numberOfArticles()) return {std::nullopt, 0};
    return {articleAt(path->item + 1), path->item + 1};
}

std::optional<std::size_t> ArticlesSource::row(const Article& article) const {
    if (!resultsController_) return std::nullopt;
    return itemOf(resultsController_->indexPath(article.objectID()));
}

// Both prefixes are compared case-folded. The first match is whichever the unsorted fetch returns.
std::optional<Article> ArticlesSource::article(const std::string& linkPrefix, const std::string& feedURLPrefix) const {
    return firstArticle(Predicate::allOf({Predicate::beginsWithFolded(Article::Key::link, linkPrefix),
                                          Predicate::beginsWithFolded("feed.url", feedURLPrefix)}));
}

// The feed URL matches as given or with one added trailing slash, so a stored ".../rss/" is found
// from ".../rss", but not the other way round.
std::optional<Article> ArticlesSource::articleMatching(const std::string& link, const std::string& feedURL) const {
    return firstArticle(Predicate::allOf(
        {Predicate::equalsFolded(Article::Key::link, link),
         Predicate::anyOf({Predicate::equalsFolded("feed.url", feedURL), Predicate::equalsFolded("feed.url", feedURL + "/")})}));
}

// Runs synchronously on the background context with a limit of 1 and no sort; a failed fetch or no
// match gives nothing.
std::optional<Article> ArticlesSource::firstArticle(graph::Predicate predicate) const {
    graph::FetchRequest request = Article::fetchRequest();
    request.fetchLimit = 1;
    request.predicate = std::move(predicate);
    auto& context = *dataController_->backgroundContext();
    std::optional<Article> found;
    context.performAndWait([&] {
        auto results = context.fetch(request);
        if (results.ok() && !results->empty()) found = Article::from(results->front());
    });
    return found;
}

// Counts on the main context and waits; a failed count gives 0.
std::size_t ArticlesSource::articlesCount(std::optional<ArticlesSourceFilter> filter) const {
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = filterPredicate(filter);
    auto& context = *dataController_->mainContext();
    std::size_t count = 0;
    context.performAndWait([&] {
        auto counted = context.count(request);
        if (counted.ok()) count = counted.value();
    });
    return count;
}

void ArticlesSource::countArticles(std::vector<std::optional<ArticlesSourceFilter>> filters,
                                   CountsCompletion completion) const {
    // The private context is made by the first call to arrive, once, and merging of other
    // contexts' saves is turned off for it.
    std::call_once(countContextMade_, [this] {
        countContext_ = dataController_->persistentContainer().newPrivateContext(countQueueLabel);
        countContext_->setAutomaticallyMergesChanges(false);
    });
    // The block holds its context weakly, as a context's own blocks do.
    countContext_->perform([weakContext = std::weak_ptr<graph::Context>(countContext_), filters = std::move(filters),
                            completion = std::move(completion)] {
        // One count per filter, in the order given; a failed count, or a context already gone,
        // leaves its 0. The completion runs on the count context's queue, not the caller's.
        std::vector<std::size_t> counts(filters.size(), 0);
        if (auto context = weakContext.lock()) {
            for (std::size_t index = 0; index < filters.size(); ++index) {
                graph::FetchRequest request = Article::fetchRequest();
                request.predicate = filterPredicate(filters[index]);
                auto counted = context->count(request);
                if (counted.ok()) counts[index] = counted.value();
            }
        }
        completion(std::move(counts));
    });
}

// --- Change delivery ---

void ArticlesSource::controllerWillChangeContent(graph::FetchedResultsController&) {
    // These three calls only pass the controller's notices on; index paths become rows, and a
    // missing path becomes nothing.
    if (auto delegate = delegate_.lock()) delegate->articlesSourceWillChangeArticles();
}

void ArticlesSource::controllerDidChangeObject(graph::FetchedResultsController&, const ObjectID&,
                                               std::optional<graph::IndexPath> oldPath, graph::ResultsChange type,
                                               std::optional<graph::IndexPath> newPath) {
    if (auto delegate = delegate_.lock()) delegate->articlesSourceDidChangeArticle(itemOf(oldPath), type, itemOf(newPath));
}

void ArticlesSource::controllerDidChangeContent(graph::FetchedResultsController&) {
    if (auto delegate = delegate_.lock()) delegate->articlesSourceDidChangeArticles();
}

// --- Read and starred state ---

namespace {

// An empty completion is allowed everywhere: run skips it.
void run(const ArticlesSource::Completion& completion) {
    if (completion) completion();
}

}  // namespace

// Single-article forms wrap the article in a list, so twins and delegate notices work as for
// several.
void ArticlesSource::setStarred(const Article& article, bool starred, Completion completion) {
    setStarred(std::vector<Article>{article}, starred, std::move(completion));
}

void ArticlesSource::setStarred(const std::vector<Article>& articles, bool starred, Completion completion) {
    // The first article's context is used for all. An empty list, or an article without a context,
    // runs only the completion, and the delegate is not told.
    graph::Context* context = articles.empty() ? nullptr : articles.front().context();
    if (!context) {
        run(completion);
        return;
    }
    std::vector<Article> changed;
    // The change and its save finish before this returns; the completion then runs on the caller's
    // thread, and the delegate hears of every article changed, twins included.
    context->performAndWait([&] {
        changed = withTwins(articles, *context);
        setArticlesStarred(changed, starred, *context);
    });
    run(completion);
    if (auto delegate = delegate_.lock()) delegate->articlesSourceDidUpdate(changed);
}

// Twins are articles with the same non-zero link hash, such as one link in two feeds. For example,
// A in feed 1 with hash h and B in feed 2 with hash h give [A, B]. The originals come first and
// the ID set drops repeats. Articles with hash 0 are kept but look up no twins, and a failed fetch
// returns the originals alone.
std::vector<Article> ArticlesSource::withTwins(const std::vector<Article>& articles,
                                               graph::Context& context) {
    std::vector<Value> hashes;
    std::unordered_set<ObjectID> ids;
    for (const Article& article : articles) {
        ids.insert(article.objectID());
        if (const std::int64_t hash = article.tallowmereHash(); hash != 0) hashes.emplace_back(hash);
    }
    if (hashes.empty()) return articles;
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = Predicate::in(Article::Key::tallowmereHash, std::move(hashes));
    auto results = context.fetch(request);
    if (!results.ok()) return articles;
    std::vector<Article> all = articles;
    for (const Article& twin : articlesOf(results.value())) {
        if (ids.insert(twin.objectID()).second) all.push_back(twin);
    }
    return all;
}

void ArticlesSource::setRead(const Article& article, bool read, Completion completion) {
    setRead(std::vector<Article>{article}, read, std::move(completion));
}

// Unlike setStarred this does not wait: the change runs later on the articles' context. The read
// date is still taken now, the moment of the request.
void ArticlesSource::setRead(const std::vector<Article>& articles, bool read, Completion completion) {
    graph::Context* context = articles.empty() ? nullptr : articles.front().context();
    if (!context) {
        run(completion);
        return;
    }
    const Date date = Date::now();
    context->perform([this, articles, read, date, context, completion = std::move(completion)]() mutable {
        setArticlesRead(withTwins(articles, *context), read, date, *context, std::move(completion));
    });
}

// A sync (local false) skips every hash with an unsent change of this kind, so the cloud's older
// state cannot undo the user's. A local change is recorded only when the star actually flips and
// the hash is non-zero. Starring stores the article's own feed, unstarring clears it.
void ArticlesSource::setArticlesStarred(const std::vector<Article>& articles, bool starred, graph::Context& context,
                                        bool local) {
    std::vector<std::int64_t> changed;
    for (const Article& article : articles) {
        const std::int64_t hash = article.tallowmereHash();
        if (!local && changedHere(hash, false)) continue;
        if (local && article.isStarred() != starred && hash != 0) changed.push_back(hash);
        article.setStarredInFeed(starred ? article.feed() : std::nullopt);
    }
    // A failed save leaves the change in the context for the next save.
    (void)context.save();
    // Recorded after the save attempt, whether or not it succeeded.
    noteLocalChanges(changed, false);
}

// Only articles whose state flips are changed; the rest are skipped before anything is recorded.
// Marking read clears unreadInFeed and sets the read date; marking unread restores the feed and
// clears the date. The completion runs after the save, on the context's queue.
void ArticlesSource::setArticlesRead(const std::vector<Article>& articles, bool read, Date date, graph::Context& context,
                                     Completion completion, bool local) {
    std::vector<std::int64_t> changed;
    for (const Article& article : articles) {
        const std::int64_t hash = article.tallowmereHash();
        if (!local && changedHere(hash, true)) continue;
        const bool unread = !graph::isNull(article.object()->value(Article::Key::unreadInFeed));
        if (read && unread) {
            article.setUnreadInFeed(std::nullopt);
            article.setReadDate(date);
        } else if (!read && !unread) {
            article.setUnreadInFeed(article.feed());
            article.setReadDate(std::nullopt);
        } else {
            continue;
        }
        if (local && hash != 0) changed.push_back(hash);
    }
    (void)context.save();
    noteLocalChanges(changed, true);
    run(completion);
}

// Each hash gets a fresh serial, even if it was already pending, so a snapshot taken earlier no
// longer matches it in settleLocalChanges. Observers are told after the lock is released.
void ArticlesSource::noteLocalChanges(const std::vector<std::int64_t>& hashes, bool read) {
    if (hashes.empty()) return;
    {
        std::lock_guard lock(localChangesMutex_);
        auto& changes = read ? localChanges_.read : localChanges_.starred;
        for (std::int64_t hash : hashes) changes[hash] = ++localChangeSerial_;
    }
    scheduleLocalChangesWrite();
    localChangeObservers_.notify({});
}

// An empty store path gives no file, and then the changes live only in memory. On a read problem a
// warning is logged and whatever hashes were read are still taken, each with a fresh serial.
void ArticlesSource::loadLocalChanges() {
    const std::filesystem::path& storeFile = dataController_->storeFile();
    if (storeFile.empty()) return;
    localChangesFile_ = LocalChangesFile::beside(storeFile);
    LocalChangesFile::Loaded loaded = LocalChangesFile::read(localChangesFile_);
    if (loaded.problem) {
        Logger::warning([&] { return "the unsent read and starred changes are lost: " + *loaded.problem; });
    }
    std::lock_guard lock(localChangesMutex_);
    for (std::int64_t hash : loaded.hashes.read) localChanges_.read[hash] = ++localChangeSerial_;
    for (std::int64_t hash : loaded.hashes.starred) localChanges_.starred[hash] = ++localChangeSerial_;
}

// Writes are combined: while one is due, further changes only add to the state that write will
// take when it runs.
void ArticlesSource::scheduleLocalChangesWrite() {
    if (localChangesFile_.empty()) return;
    {
        std::lock_guard lock(localChangesMutex_);
        if (localChangesWriteDue_) return;
        // The flag is set under the same mutex that saveLocalChanges clears it under, so exactly
        // one delayed write is queued per due period.
        localChangesWriteDue_ = true;
    }
    // Rewriting the whole list on every read would cost the reading thread
    // more the longer the list grows (it grows while the cloud is away).
    localChangesQueue_->asyncAfter(localChangesWriteDelay, [this] { saveLocalChanges(); });
}

// The flag is cleared before writing, so a change made during the write schedules a new one.
void ArticlesSource::saveLocalChanges() {
    {
        std::lock_guard lock(localChangesMutex_);
        if (!localChangesWriteDue_) return;
        localChangesWriteDue_ = false;
    }
    writeLocalChanges();
}

// The file mutex is held across the snapshot and the write, so two writers cannot finish in the
// reverse order of their snapshots. A failed write is logged and the changes stay in memory.
void ArticlesSource::writeLocalChanges() {
    if (localChangesFile_.empty()) return;
    // Each writer writes the changes as they stand when it holds the file, so the last write is the newest.
    std::lock_guard fileLock(localChangesFileMutex_);
    LocalChangesFile::Hashes hashes;
    {
        std::lock_guard lock(localChangesMutex_);
        for (const auto& entry : localChanges_.read) hashes.read.push_back(entry.first);
        for (const auto& entry : localChanges_.starred) hashes.starred.push_back(entry.first);
    }
    if (auto problem = LocalChangesFile::write(localChangesFile_, hashes)) {
        Logger::warning([&] { return "the unsent read and starred changes are kept only until quitting: " + *problem; });
    }
}

// A sorted copy with repeats removed; the watch keeps adding while the copy is used.
std::vector<std::int64_t> ArticlesSource::StoredSince::hashes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> sorted = hashes_;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    return sorted;
}

// Expired watches are pruned here, on each new watch. The caller's shared pointer keeps the watch
// filled; once released, noteStored skips it.
std::shared_ptr<const ArticlesSource::StoredSince> ArticlesSource::watchStoredArticles() {
    auto watch = std::make_shared<StoredSince>();
    std::lock_guard lock(storedWatchesMutex_);
    std::erase_if(storedWatches_, [](const auto& each) { return each.expired(); });
    storedWatches_.push_back(watch);
    return watch;
}

// Lock order is the list first, then each watch. StoredSince::hashes takes only the watch's lock,
// so the two never wait on each other in reverse.
void ArticlesSource::noteStored(std::int64_t hash) {
    std::lock_guard lock(storedWatchesMutex_);
    for (const auto& each : storedWatches_) {
        if (auto watch = each.lock()) {
            std::lock_guard watchLock(watch->mutex_);
            watch->hashes_.push_back(hash);
        }
    }
}

bool ArticlesSource::changedHere(std::int64_t hash, bool read) const {
    std::lock_guard lock(localChangesMutex_);
    return (read ? localChanges_.read : localChanges_.starred).contains(hash);
}

ArticlesSource::LocalChanges ArticlesSource::localChanges() const {
    std::lock_guard lock(localChangesMutex_);
    return localChanges_;
}

// Erases only entries whose serial still matches the snapshot taken for the sync. For example,
// hash h taken with serial 7 and toggled again to serial 9 stays pending. The file is rewritten
// only when something was settled.
void ArticlesSource::settleLocalChanges(const LocalChanges& taken) {
    auto settle = [](std::map<std::int64_t, std::uint64_t>& pending, const std::map<std::int64_t, std::uint64_t>& done) {
        std::size_t settled = 0;
        for (const auto& [hash, serial] : done) {
            if (auto found = pending.find(hash); found != pending.end() && found->second == serial) {
                pending.erase(found);
                ++settled;
            }
        }
        return settled;
    };
    std::size_t settled = 0;
    {
        std::lock_guard lock(localChangesMutex_);
        settled = settle(localChanges_.read, taken.read) + settle(localChanges_.starred, taken.starred);
    }
    if (settled > 0) scheduleLocalChangesWrite();
}

// The callback is called after each batch of local changes is noted, with no details; callers read
// localChanges() themselves.
defaults::ObserverToken ArticlesSource::observeLocalChanges(std::function<void()> callback) {
    return localChangeObservers_.add(std::nullopt, std::move(callback));
}

// A list narrowed by article IDs, by today or by starred marks only what that list holds, using
// the predicate of the list on screen when there is one. Otherwise the feeds of the list are
// marked, or every feed when the set is missing or empty; an unread list over feeds ends up there
// too.
void ArticlesSource::markAllAsRead(Completion completion) {
    const std::optional<ArticlesSourceFilter> filter = feedsInfo_ ? feedsInfo_->filter : std::nullopt;
    const bool narrowed = filter == ArticlesSourceFilter::today || filter == ArticlesSourceFilter::starred;
    if (articleIDs_ || narrowed) {
        const Predicate list = predicate_ ? *predicate_ : makePredicate();
        markAllAsRead(Predicate::allOf({list, Predicate::notNil(Article::Key::unreadInFeed)}), std::move(completion));
        return;
    }
    // An empty feed set means all feeds, as the list shows it.
    if (feedsInfo_ && feedsInfo_->feeds && !feedsInfo_->feeds->empty()) {
        markAllAsRead(*feedsInfo_->feeds, std::move(completion));
        return;
    }
    markAllFeedsAsRead(std::move(completion));
}

// A folder gives its feeds and a feed gives itself, read on the node's context. Any other node, or
// one without a context, runs only the completion.
void ArticlesSource::markAllAsRead(const Node& node, Completion completion) {
    std::optional<std::vector<Feed>> feeds;
    if (graph::Context* context = node.context()) {
        context->performAndWait([&] {
            if (auto folder = node.asFolder()) {
                feeds = folder->feeds();
            } else if (auto feed = node.asFeed()) {
                feeds = std::vector<Feed>{*feed};
            }
        });
    }
    if (!feeds) {
        run(completion);
        return;
    }
    markAllAsRead(*feeds, std::move(completion));
}

void ArticlesSource::markAllFeedsAsRead(Completion completion) {
    // A missing feeds closure, or one that returns nothing, marks nothing but still runs the
    // completion.
    std::optional<std::vector<Feed>> feeds = allFeeds_ ? allFeeds_() : std::nullopt;
    // Before the node source has loaded its feeds there is nothing to mark.
    markAllAsRead(feeds ? *feeds : std::vector<Feed>{}, std::move(completion));
}

void ArticlesSource::markAllAsRead(const std::vector<Feed>& feeds, Completion completion) {
    // The first feed's context is used for all feeds; an empty list runs only the completion.
    graph::Context* context = feeds.empty() ? nullptr : feeds.front().context();
    if (!context) {
        run(completion);
        return;
    }
    context->perform([this, feeds, context, completion = std::move(completion)]() mutable {
        std::vector<Value> feedIDs;
        feedIDs.reserve(feeds.size());
        for (const Feed& feed : feeds) feedIDs.emplace_back(feed.objectID());
        // Tried first as one update in the store; the predicate picks unread articles whose unread
        // feed is one of these. When the store update declines, each feed's unread articles go
        // through setRead, which queues another block on this context.
        if (markReadInStore(*context, Predicate::in(Article::Key::unreadInFeed, std::move(feedIDs)), completion)) return;
        std::vector<Article> unread;
        for (const Feed& feed : feeds) {
            std::vector<Article> ofFeed = feed.unreadArticles();
            unread.insert(unread.end(), ofFeed.begin(), ofFeed.end());
        }
        setRead(unread, true, std::move(completion));
    });
}

// Runs on the background context. The store-wide update is tried first; otherwise the matching
// articles are fetched and marked, with their twins, in a second block on the same context.
void ArticlesSource::markAllAsRead(const Predicate& predicate, Completion completion) {
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = predicate;
    request.prefetchKeyPaths = {Article::Key::feed};
    graph::Context* context = dataController_->backgroundContext().get();
    context->perform([this, request, context, completion = std::move(completion)]() mutable {
        if (markReadInStore(*context, request.predicate, completion)) return;
        auto results = context->fetch(request);
        if (!results.ok()) {
            run(completion);
            return;
        }
        const Date date = Date::now();
        context->perform([this, articles = articlesOf(results.value()), date, context,
                          completion = std::move(completion)]() mutable {
            setArticlesRead(withTwins(articles, *context), true, date, *context, std::move(completion));
        });
    });
}

// The completion is taken by reference and run here only on success. When this returns false it
// stays with the caller for its fallback.
bool ArticlesSource::markReadInStore(graph::Context& context, const Predicate& unread, Completion& completion) {
    // With changes of its own pending the context marks its objects one by one.
    if (context.hasChanges()) return false;
    // Pending changes make the store update refuse, so the context falls back to marking its
    // objects one by one.
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = Predicate::allOf({unread, Predicate::notNil(Article::Key::unreadInFeed)});
    const Date date = Date::now();
    auto rows = context.fetchValues(request, {Article::Key::tallowmereHash});
    // The hashes are read before the update, because afterwards these rows no longer match the
    // unread predicate.
    if (!rows.ok()) return false;
    auto marked = context.updateAll(request, {{Article::Key::unreadInFeed, Value{}}, {Article::Key::readDate, date}});
    if (!marked.ok()) return false;
    std::vector<std::int64_t> changed;
    for (const auto& row : rows.value()) {
        if (const auto* hash = std::get_if<std::int64_t>(&row.front()); hash && *hash != 0) changed.push_back(*hash);
    }
    // Their copies in other feeds (one link in two): read by the same user.
    if (!changed.empty()) {
        // Twins in other feeds are updated in the same way; a failure here is ignored, so the
        // originals stay marked even if their copies do not.
        graph::FetchRequest twins = Article::fetchRequest();
        twins.predicate = Predicate::allOf(
            {Predicate::in(Article::Key::tallowmereHash, std::vector<Value>(changed.begin(), changed.end())),
             Predicate::notNil(Article::Key::unreadInFeed)});
        (void)context.updateAll(twins,
                                {{Article::Key::unreadInFeed, Value{}}, {Article::Key::readDate, date}});
    }
    noteLocalChanges(changed, true);
    run(completion);
    return true;
}

// The three hash lists share articleHashes: unread, starred, and every stored article.
std::vector<std::int64_t> ArticlesSource::unreadArticleHashes() const {
    return articleHashes(Predicate::notNil(Article::Key::unreadInFeed));
}

std::vector<std::int64_t> ArticlesSource::starredArticleHashes() const {
    return articleHashes(Predicate::notNil(Article::Key::starredInFeed));
}

std::vector<std::int64_t> ArticlesSource::storedArticleHashes() const {
    return articleHashes(Predicate::truePredicate());
}

graph::Context& ArticlesSource::storeReader() const { return *dataController_->readingContext(); }

// Hash 0 is excluded in the query itself. Twins give repeated hashes, which callers needing a set
// remove. A failed read gives an empty list.
std::vector<std::int64_t> ArticlesSource::articleHashes(const Predicate& predicate) const {
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = Predicate::allOf({predicate, Predicate::notEqual(Article::Key::tallowmereHash, std::int64_t{0})});
    graph::Context& context = storeReader();
    std::vector<std::int64_t> hashes;
    context.performAndWait([&] {
        auto rows = context.fetchValues(request, {Article::Key::tallowmereHash});
        if (!rows.ok()) return;
        hashes.reserve(rows->size());
        for (const auto& row : rows.value()) {
            if (const auto* hash = std::get_if<std::int64_t>(&row.front())) hashes.push_back(*hash);
        }
    });
    return hashes;
}

// The short form sets no uploader feeds, so missing from the list counts in every feed.
void ArticlesSource::applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                                   std::optional<std::vector<std::int64_t>> starredHashes, Date date,
                                   Completion completion) {
    applySyncInfo(std::move(unreadHashes), std::move(starredHashes), std::nullopt, date, std::move(completion));
}

// Feeds with hash 0 are left out. When the per-feed counts fail, no feed is excluded for having no
// articles.
std::vector<std::int64_t> ArticlesSource::feedHashes() const {
    graph::FetchRequest request = Feed::fetchRequest();
    request.predicate = Predicate::notEqual(Feed::Key::tallowmereHash, std::int64_t{0});
    graph::Context& context = storeReader();
    std::vector<std::int64_t> hashes;
    context.performAndWait([&] {
        // A feed whose articles are not stored yet (one being added) is left
        // out: the lists know none of its articles.
        std::optional<std::unordered_set<ObjectID>> withArticles;
        // Counting articles by feed decides which feeds have any, without loading the articles.
        if (auto counts = context.countsByKey(Article::fetchRequest(), Article::Key::feed); counts.ok()) {
            withArticles.emplace();
            for (const auto& [feedID, count] : counts.value()) {
                if (count > 0) withArticles->insert(feedID);
            }
        }
        auto results = context.fetch(request);
        if (!results.ok()) return;
        for (const Feed& feed : makeHandles<Feed>(results.value().all())) {
            if (withArticles && !withArticles->contains(feed.objectID())) continue;
            hashes.push_back(feed.tallowmereHash());
        }
    });
    return hashes;
}

namespace {

std::optional<Date> dateOf(const Value& value) {
    if (const auto* stored = std::get_if<Date>(&value)) return *stored;
    if (const auto* seconds = std::get_if<double>(&value)) return Date{*seconds};
    if (const auto* seconds = std::get_if<std::int64_t>(&value)) return Date{static_cast<double>(*seconds)};
    return std::nullopt;
}

}  // namespace

// Gives each non-zero feed hash the latest date of its articles, as their feed's relation reports
// it.
std::map<std::int64_t, Date> ArticlesSource::feedsNewestArticles() const {
    graph::FetchRequest request = Article::fetchRequest();
    const std::string feedHash = std::string(Article::Key::feed) + "." + Feed::Key::tallowmereHash;
    request.predicate = Predicate::notEqual(feedHash, std::int64_t{0});
    graph::Context& context = storeReader();
    std::map<std::int64_t, Date> newest;
    context.performAndWait([&] {
        // One query over the feeds' index, shorter than any slicing of it.
        if (auto groups = context.groups(request, feedHash, {}, Article::Key::date); groups.ok()) {
            // Each group carries the largest date of one feed, so no row is read.
            for (const auto& group : groups.value()) {
                const auto* hash = std::get_if<std::int64_t>(&group.key);
                const std::optional<Date> date = dateOf(group.maximum);
                if (hash && *hash != 0 && date) newest.emplace(*hash, *date);
            }
            return;
        }
        // Unsaved articles in the context: read them row by row.
        auto rows = context.fetchValues(request, {feedHash, Article::Key::date});
        // Falls back to reading every row and keeping the maximum: rows (h, 100), (h, 250) and (h,
        // 180) leave h at 250.
        if (!rows.ok()) return;
        for (const auto& row : rows.value()) {
            const auto* hash = std::get_if<std::int64_t>(&row[0]);
            const std::optional<Date> date = dateOf(row[1]);
            if (!hash || *hash == 0 || !date) continue;
            auto [entry, added] = newest.try_emplace(*hash, *date);
            if (!added && entry->second < *date) entry->second = *date;
        }
    });
    return newest;
}

// Called between slices and batches, never while a context's block holds the store.
void ArticlesSource::yieldStore() {
    // The store's lock is not fair: taken again at once, a context waiting
    // for it (the window's, saving a star) could wait through every slice.
    // Woken by the release, it takes the lock within this pause.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

std::vector<Predicate> ArticlesSource::hashSlices() {
    // Hashes spread evenly over the 64-bit range: each slice holds the store
    // for a fraction of the whole read, so a save of the window waits little.
    constexpr int slices = 32;
    // Slice k starts at k·2^59 + 2^63 taken as signed: slice 0 starts at the lowest int64, slice
    // 16 at 0 and slice 31 at 2^63 − 2^59. Each slice ends where the next begins, and the last has
    // no upper bound, so the largest value is included.
    constexpr std::uint64_t sliceWidth = std::uint64_t{1} << 59;
    std::vector<Predicate> result;
    for (int slice = 0; slice < slices; ++slice) {
        const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(slice) * sliceWidth + (std::uint64_t{1} << 63));
        std::vector<Predicate> bounds{Predicate::compare(Article::Key::tallowmereHash, Comparison::greaterOrEqual, low)};
        if (slice + 1 < slices) {
            const auto high = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + sliceWidth);
            bounds.push_back(Predicate::compare(Article::Key::tallowmereHash, Comparison::less, high));
        }
        result.push_back(Predicate::allOf(std::move(bounds)));
    }
    return result;
}

// The grouped read is tried first; if any slice fails, the whole result comes from the scan.
ArticlesSource::SyncHashes ArticlesSource::syncHashes() const {
    if (auto grouped = groupedSyncHashes()) return std::move(*grouped);
    return scannedSyncHashes();
}

std::optional<ArticlesSource::SyncHashes> ArticlesSource::groupedSyncHashes() const {
    using Key = Article::Key;
    // Flag bit 1 follows the first predicate (read here) and bit 2 the second (starred). A hash
    // counts as unread only with bit 1 clear and as starred with bit 2 set.
    const std::vector<Predicate> flags{Predicate::isNil(Key::unreadInFeed), Predicate::notNil(Key::starredInFeed)};
    graph::Context& context = storeReader();
    SyncHashes hashes;
    for (const Predicate& slice : hashSlices()) {
        graph::FetchRequest request = Article::fetchRequest();
        request.predicate = Predicate::allOf({slice, Predicate::notEqual(Key::tallowmereHash, std::int64_t{0})});
        bool grouped = false;
        context.performAndWait([&] {
            auto groups = context.groups(request, Key::tallowmereHash, flags);
            if (!groups.ok()) return;
            grouped = true;
            for (const auto& group : groups.value()) {
                const auto* hash = std::get_if<std::int64_t>(&group.key);
                if (!hash) continue;
                hashes.stored.push_back(*hash);
                if (!(group.flags & 1u)) hashes.unread.push_back(*hash);
                if (group.flags & 2u) hashes.starred.push_back(*hash);
            }
        });
        // A single failed slice drops the partial result, so the scan does not mix with grouped
        // rows.
        if (!grouped) return std::nullopt;
        // Taken after every slice, the last included.
        yieldStore();
    }
    return hashes;
}

// A hash is unread only when no stored copy of it is read. For example, h read in one feed and
// unread in another falls in the read list and so out of the unread one.
ArticlesSource::SyncHashes ArticlesSource::scannedSyncHashes() const {
    auto sortedUnique = [](std::vector<std::int64_t> hashes) {
        std::sort(hashes.begin(), hashes.end());
        hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
        return hashes;
    };
    SyncHashes hashes;
    hashes.stored = sortedUnique(storedArticleHashes());
    const std::vector<std::int64_t> read = sortedUnique(articleHashes(Predicate::isNil(Article::Key::unreadInFeed)));
    std::set_difference(hashes.stored.begin(), hashes.stored.end(), read.begin(), read.end(),
                        std::back_inserter(hashes.unread));
    hashes.starred = sortedUnique(starredArticleHashes());
    return hashes;
}

// Nothing given means no restriction. Otherwise the uploader's feed hashes become feed IDs,
// compared through the relation given. A failed lookup leaves the list empty, and then no article
// matches as missing.
std::optional<Predicate> ArticlesSource::ofFeeds(const std::optional<std::vector<std::int64_t>>& feedHashes,
                                                 const char* relation) const {
    if (!feedHashes) return std::nullopt;
    graph::FetchRequest request = Feed::fetchRequest();
    request.predicate =
        Predicate::in(Feed::Key::tallowmereHash, std::vector<Value>(feedHashes->begin(), feedHashes->end()));
    graph::Context& context = storeReader();
    std::vector<Value> feedIDs;
    context.performAndWait([&] {
        auto ids = context.fetchObjectIDs(request);
        if (!ids.ok()) return;
        for (const ObjectID& id : ids.value()) feedIDs.emplace_back(id);
    });
    return Predicate::in(relation, std::move(feedIDs));
}

void ArticlesSource::applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                                   std::optional<std::vector<std::int64_t>> starredHashes,
                                   std::optional<std::vector<std::int64_t>> uploaderFeedHashes, Date date,
                                   Completion completion) {
    // An empty map of newest articles turns off the per-feed date test in the full form.
    applySyncInfo(std::move(unreadHashes), std::move(starredHashes), std::move(uploaderFeedHashes), {}, date,
                  std::move(completion));
}

void ArticlesSource::applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                                   std::optional<std::vector<std::int64_t>> starredHashes,
                                   std::optional<std::vector<std::int64_t>> uploaderFeedHashes,
                                   std::map<std::int64_t, Date> uploaderNewestArticles, Date date,
                                   Completion completion) {
    using Key = Article::Key;
    // Missing from a list means read (or unstarred) only where the uploader had the feed.
    auto restricted = [&](Predicate predicate, const char* relation) {
        // The relation is the one the tested state is kept in: unreadInFeed for the unread list,
        // starredInFeed for the starred one.
        if (auto feeds = ofFeeds(uploaderFeedHashes, relation)) return Predicate::allOf({std::move(predicate), *feeds});
        return predicate;
    };
    // ... and only for articles it had: those dated at or before the newest
    // it had stored of that feed. The date compared is the item's own, which
    // every device stores alike (each adds its own fraction of a second, hence
    // the second more), never when a device stored it: a device that fetches,
    // after the upload, an item the uploader had and read must still take
    // that read. An item the uploader lacks, fetched here before or after the
    // upload, is dated after its newest, as a refresh stores only items dated
    // after the feed's newest it has seen.
    ArticleFilter hadByUploader;
    // A feed the uploader had no date for keeps all its articles in play. For example, with the
    // uploader's newest at 1000.0, a local date of 1000.7 is kept and one of 1001.3 is left as it
    // is.
    if (!uploaderNewestArticles.empty()) {
        hadByUploader = [newest = std::move(uploaderNewestArticles)](const ListedArticle& article) {
            const auto found = article.feedHash ? newest.find(*article.feedHash) : newest.end();
            if (found == newest.end()) return true;
            return article.date && article.date->seconds <= found->second.seconds + 1.0;
        };
    }
    // Unread here, not unread in the cloud, had by the uploader (else
    // published before the record changed).
    const std::optional<Date> before = hadByUploader ? std::nullopt : std::optional(date);
    applyLists(std::move(unreadHashes), std::move(starredHashes),
               {restricted(Predicate::notNil(Key::unreadInFeed), Key::unreadInFeed), before, hadByUploader},
               {restricted(Predicate::notNil(Key::starredInFeed), Key::starredInFeed), std::nullopt, hadByUploader},
               date, std::move(completion));
}

void ArticlesSource::applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                                   std::optional<std::vector<std::int64_t>> starredHashes,
                                   std::vector<std::int64_t> knownHashes, Date date, Completion completion) {
    using Key = Article::Key;
    auto known = std::make_shared<const std::vector<std::int64_t>>(std::move(knownHashes));
    // binary_search requires knownHashes sorted ascending; an unsorted list misses hashes it
    // holds.
    ArticleFilter knownToUploader = [known](const ListedArticle& article) {
        return std::binary_search(known->begin(), known->end(), article.hash);
    };
    // Unread here, not unread in the cloud, known to the uploader: some device read it.
    applyLists(std::move(unreadHashes), std::move(starredHashes),
               {Predicate::notNil(Key::unreadInFeed), std::nullopt, knownToUploader},
               {Predicate::notNil(Key::starredInFeed), std::nullopt, knownToUploader}, date, std::move(completion));
}

// Up to four passes, each entering articlesUpdateGroup_ before it starts; its handler leaves
// exactly once, at once when nothing was found. Missing from the cloud's unread list and unread
// here means read; listed unread and read here before `date` (or with no read date) means unread.
// Listed starred and not starred here means star, and starred here but not listed means unstar.
// With neither list given, the notify block runs at once.
void ArticlesSource::applyLists(std::optional<std::vector<std::int64_t>> unreadHashes,
                                std::optional<std::vector<std::int64_t>> starredHashes, MissingFromList unreadMissing,
                                MissingFromList starredMissing, Date date, Completion completion) {
    using Key = Article::Key;
    if (unreadHashes) {
        articlesUpdateGroup_.enter();
        fetchArticles(*unreadHashes, true, unreadMissing.predicate, unreadMissing.before,
                      [this](auto articles) { syncRead(std::move(articles), true); }, std::move(unreadMissing.keep));
        // Read here, unread in the cloud, unless read here after the record changed.
        articlesUpdateGroup_.enter();
        fetchArticles(*unreadHashes, false,
                      Predicate::allOf({Predicate::isNil(Key::unreadInFeed),
                                        Predicate::anyOf({Predicate::isNil(Key::readDate),
                                                          Predicate::compare(Key::readDate, Comparison::less, date)})}),
                      std::nullopt, [this](auto articles) { syncRead(std::move(articles), false); });
    }
    if (starredHashes) {
        articlesUpdateGroup_.enter();
        fetchArticles(*starredHashes, false, Predicate::isNil(Key::starredInFeed), std::nullopt,
                      [this](auto articles) { syncStarred(std::move(articles), true); });
        articlesUpdateGroup_.enter();
        fetchArticles(*starredHashes, true, starredMissing.predicate, starredMissing.before,
                      [this](auto articles) { syncStarred(std::move(articles), false); }, std::move(starredMissing.keep));
    }
    // Runs on the update queue after every pass has left the group, not on the main queue.
    articlesUpdateGroup_.notify(*articlesUpdateQueue_, [this, completion = std::move(completion)] {
        run(completion);
        // Once the views have taken the change too, what the apply freed goes back.
        articlesUpdateQueue_->asyncAfter(releaseDelay, [] { AllocatorTuning::releaseFreeMemory(); });
    });
}

void ArticlesSource::fetchArticles(const std::vector<std::int64_t>& hashes, bool excluding, const Predicate& predicate,
                                   std::optional<Date> before, ArticlesHandler handler, ArticleFilter keep) {
    // Looked up on the connection that only reads, so that the writers (the
    // window's saves among them) never wait for these queries; one query per
    // slice of the hashes, each its own block, so that the window's list
    // re-reads there in between. The blocks run in order, and the last one
    // answers with the IDs: the writes fetch their own objects.
    const std::vector<Predicate> slices = hashSlices();
    // Each hash goes to the slice whose range holds it, so each query's list names only hashes
    // that slice can contain.
    std::vector<std::vector<Value>> listedIn(slices.size());
    for (std::int64_t hash : hashes) {
        // XOR with 2^63 shifts the signed range to unsigned, and the top five bits give the slice.
        // For example, hash 0 becomes 2^63 and lands in slice 16; hash −1 lands in slice 15.
        const std::size_t slice = static_cast<std::size_t>((static_cast<std::uint64_t>(hash) ^ (std::uint64_t{1} << 63)) >> 59);
        listedIn[std::min(slice, slices.size() - 1)].emplace_back(hash);
    }
    auto found = std::make_shared<std::vector<ObjectID>>();
    auto failed = std::make_shared<bool>(false);
    auto shared = std::make_shared<std::pair<ArticlesHandler, ArticleFilter>>(std::move(handler), std::move(keep));
    std::shared_ptr<graph::Context> reader = dataController_->readingContext();
    const graph::EntityDescription* entity = dataController_->persistentContainer().entity(Article::entityName);
    const std::string feedHash = std::string(Article::Key::feed) + "." + Feed::Key::tallowmereHash;
    const std::vector<std::string> columns{"self", Article::Key::tallowmereHash, feedHash, Article::Key::date};
    for (std::size_t index = 0; index < slices.size(); ++index) {
        Predicate listed = Predicate::in(Article::Key::tallowmereHash, std::move(listedIn[index]));
        // Excluding turns the test into "this slice's articles whose hash is not listed"; an empty
        // list then takes the whole slice.
        if (excluding) listed = Predicate::negation(listed);
        std::vector<Predicate> parts{slices[index], listed, predicate};
        if (before) parts.push_back(Predicate::compare(Article::Key::date, Comparison::less, *before));
        graph::FetchRequest request = Article::fetchRequest();
        request.predicate = Predicate::allOf(std::move(parts));
        const bool last = index + 1 == slices.size();
        // All blocks share found, failed and the handler through shared pointers. After a failure
        // the later blocks skip their queries, and only the last one answers.
        reader->perform([request, context = reader.get(), entity, columns, found, failed, shared, last] {
            if (!*failed) {
                auto rows = context->fetchValues(request, columns);
                if (rows.ok()) {
                    for (const auto& row : rows.value()) {
                        const auto* key = std::get_if<std::int64_t>(&row[0]);
                        if (!key) continue;
                        const auto* hash = std::get_if<std::int64_t>(&row[1]);
                        const auto* feed = std::get_if<std::int64_t>(&row[2]);
                        const ListedArticle article{ObjectID(entity, *key), hash ? *hash : 0,
                                                    feed ? std::optional(*feed) : std::nullopt, dateOf(row[3])};
                        // The keep filter, if any, decides per article; rows without an integer
                        // key are skipped.
                        if (!shared->second || shared->second(article)) found->push_back(article.id);
                    }
                } else {
                    *failed = true;
                }
            }
            if (!last) {
                yieldStore();
                return;
            }
            if (*failed) {
                // Any failed slice gives nothing to the handler rather than a partial list;
                // syncRead and syncStarred treat that as empty.
                shared->first(std::nullopt);
                return;
            }
            // In the order of the rows: a batch then changes neighbouring
            // rows, which share the pages its save writes to the log.
            std::sort(found->begin(), found->end(),
                      [](const ObjectID& a, const ObjectID& b) { return a.key() < b.key(); });
            // The IDs are sorted by store key before any batch is made from them.
            shared->first(std::move(*found));
        });
    }
}

namespace {

// The IDs in runs of at most `size`, in order.
std::vector<std::vector<ObjectID>> batchesOf(const std::vector<ObjectID>& ids, std::size_t size) {
    // Runs of `size` in order, the last shorter: 5 IDs in runs of 2 give 2, 2 and 1.
    std::vector<std::vector<ObjectID>> batches;
    for (std::size_t start = 0; start < ids.size(); start += size) {
        const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + size));
        batches.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(start), end);
    }
    return batches;
}

}  // namespace

// Fetched again on the writing context, since the IDs came from the read-only one; the feed is
// prefetched for the star and unread fields.
std::vector<Article> ArticlesSource::syncBatch(const std::vector<ObjectID>& ids, graph::Context& context) {
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = Predicate::in("self", std::vector<Value>(ids.begin(), ids.end()));
    request.prefetchKeyPaths = {Article::Key::feed};
    auto results = context.fetch(request);
    // An article deleted since it was looked up is left alone.
    return results.ok() ? articlesOf(results.value()) : std::vector<Article>{};
}

// Each batch is its own block on the background context, written with local false, so unsent local
// changes win. Only the last batch's completion leaves the group. An empty or missing list leaves
// at once.
void ArticlesSource::syncRead(std::optional<std::vector<ObjectID>> ids, bool read) {
    articlesUpdateQueue_->async([this, ids = std::move(ids), read]() mutable {
        if (!ids || ids->empty()) {
            articlesUpdateGroup_.leave();
            return;
        }
        graph::Context* context = dataController_->backgroundContext().get();
        const Date date = Date::now();
        // A save per batch, each its own block: the store is never held for
        // the whole list, and the context's blocks run in order, so the last
        // batch ends the pass.
        auto batches = batchesOf(*ids, syncBatchSize);
        // batches is a local copy per call; each block takes its batch by move, so the loop does
        // not reuse a moved-from batch.
        for (std::size_t index = 0; index < batches.size(); ++index) {
            const bool last = index + 1 == batches.size();
            context->perform([this, batch = std::move(batches[index]), read, date, context, last] {
                setArticlesRead(syncBatch(batch, *context), read, date, *context,
                                [this, last] {
                                    if (last) articlesUpdateGroup_.leave();
                                },
                                false);
                if (!last) yieldStore();
            });
        }
    });
}

// Unlike syncRead, this waits for each batch on the update queue and pauses between batches. The
// delegate hears of every fetched article, including those skipped for unsent local changes.
void ArticlesSource::syncStarred(std::optional<std::vector<ObjectID>> ids, bool starred) {
    articlesUpdateQueue_->async([this, ids = std::move(ids), starred] {
        if (!ids || ids->empty()) {
            articlesUpdateGroup_.leave();
            return;
        }
        graph::Context* context = dataController_->backgroundContext().get();
        std::vector<Article> articles;
        for (const auto& batch : batchesOf(*ids, syncBatchSize)) {
            context->performAndWait([&] {
                std::vector<Article> fetched = syncBatch(batch, *context);
                setArticlesStarred(fetched, starred, *context, false);
                articles.insert(articles.end(), fetched.begin(), fetched.end());
            });
            yieldStore();
        }
        articlesUpdateGroup_.leave();
        if (auto delegate = delegate_.lock()) delegate->articlesSourceDidUpdate(articles);
    });
}

// --- Storing new articles ---

std::optional<Article> ArticlesSource::addArticle(const std::string& title, Date date, const std::string& content,
                                                  const std::optional<std::string>& creator, const std::string& link,
                                                  const std::optional<std::string>& topImageURL, const ObjectID& feedID,
                                                  bool ignoringLastUpdate, bool permanentID) {
    return addArticle(NewArticle{title, date, content, creator, link, topImageURL}, feedID, ignoringLastUpdate,
                      permanentID);
}

// Idempotent: the ready flag keeps a second call from stripping again. The title, the text, the
// description cut to descriptionLength and the link hash are all derived here.
void ArticlesSource::makeReady(NewArticle& item) {
    if (item.ready) return;
    item.strippedTitle = strippingHTML(item.title, false);
    item.textContent = strippingHTML(item.content, true);
    // Stripped before it is cut, so that no half tag can remain.
    item.descriptionContent = leadingCharacters(strippingHTML(item.textContent, false), descriptionLength);
    item.linkHash = URLIdentityHash::hash(item.link);
    item.ready = true;
}

// The feed must still exist. The item must be dated after the feed's last update, unless that
// check is waived, and no article of the feed may have its link. The article is inserted but not
// saved here.
std::optional<Article> ArticlesSource::addArticle(const NewArticle& item, const ObjectID& feedID,
                                                  bool ignoringLastUpdate, bool permanentID) {
    std::optional<Feed> feed = liveFeed(feedID);
    if (!feed) return std::nullopt;
    if (!isNewArticle(ignoringLastUpdate ? std::nullopt : std::optional(item.date), item.link, *feed))
        return std::nullopt;
    auto& context = *dataController_->backgroundContext();
    std::optional<Article> article;
    context.performAndWait([&] {
        article = insertArticle(item, *feed);
        if (permanentID) (void)context.obtainPermanentIDs({article->object()});
    });
    return article;
}

graph::Result<std::vector<std::pair<std::size_t, Article>>> ArticlesSource::addArticles(
    const std::vector<NewArticle>& items, const ObjectID& feedID) {
    // The whole pass runs in one block on the background context and does not save. Each result
    // pairs an index into items with the article inserted for it.
    std::vector<std::pair<std::size_t, Article>> added;
    std::optional<graph::GraphError> failure;
    auto& context = *dataController_->backgroundContext();
    context.performAndWait([&] {
        std::optional<Feed> feed = liveFeed(feedID);
        if (!feed) return;
        const std::uint64_t fingerprint = documentFingerprint(items);
        auto stored = storedDocuments_.find(feedID);
        // A document identical to the last one stored for this feed ends the pass with nothing
        // added and no error.
        if (stored != storedDocuments_.end() && stored->second == fingerprint) return;
        const std::optional<Date> horizon = retentionHorizon(*feed);
        const std::vector<std::int64_t> removed = feed->removedLinks();
        std::vector<std::int64_t> stillListed;
        std::vector<std::size_t> candidates;
        std::vector<const NewArticle*> looked;
        for (std::size_t index = 0; index < items.size(); ++index) {
            const NewArticle& item = items[index];
            // Undated items are never cut by the horizon, since their date is only when they were
            // read.
            if (item.dated && horizon && item.date < *horizon) continue;
            const std::int64_t hash = item.ready ? item.linkHash : URLIdentityHash::hash(item.link);
            // removed must be sorted for binary_search, as noteRemovedLinks leaves it. An item
            // whose hash was removed is not stored again, and its hash stays in the list.
            if (hash != 0 && std::binary_search(removed.begin(), removed.end(), hash)) {
                stillListed.push_back(hash);
                continue;
            }
            candidates.push_back(index);
            looked.push_back(&item);
        }
        graph::Result<HeldItems> held = candidates.empty() ? HeldItems{} : heldItems(*feed, looked);
        // Nothing is stored and the document is not taken as gone through:
        // the next refresh looks it up again.
        if (!held) {
            // On failure the fingerprint is not recorded, and the result carries the error instead
            // of the added list.
            failure = held.error();
            Logger::error([&] {
                // The store's message may go on with the whole query.
                constexpr std::size_t said = 300;
                const std::string& message = failure->message;
                return "the new items of the feed " + feed->url().value_or(feed->name().value_or("")) +
                       " are not stored: " + message.substr(0, said) + (message.size() > said ? "..." : "");
            });
            return;
        }
        // A stored article whose own link or guid this document lists is that
        // item's, whatever another item's title and date.
        for (const NewArticle& item : items) {
            held->listedLinks.insert(item.link);
            if (item.guid) held->listedGuids.insert(*item.guid);
        }
        held->document = &items;
        // Articles stored before guids were kept, by link, with their items' guids.
        std::unordered_map<std::string, std::string> guidsToFill;
        // Fills a guid only for a stored article that had none, and only once: erasing from
        // guidlessLinks keeps a second item with that link from filling it again.
        auto fillGuid = [&](const NewArticle& item, const std::string& link) {
            if (!item.guid || !held->guidlessLinks.erase(link)) return;
            guidsToFill.emplace(link, *item.guid);
            held->guids.insert(*item.guid);
        };
        for (std::size_t index : candidates) {
            const NewArticle& item = items[index];
            // The article of the item's guid, whatever its link has become.
            if (item.guid && held->guids.contains(*item.guid)) {
                // Recording the link keeps a later item with this link from being inserted.
                held->links.insert(item.link);
                continue;
            }
            // Also the second of two items with one link.
            if (!held->links.insert(item.link).second) {
                // The link is already stored, or taken by an earlier item of this document.
                fillGuid(item, item.link);
                continue;
            }
            // The same post stored under a link that differs in its query or fragment. The held
            // link is claimed, so no other item can match it.
            if (const HeldItems::Titled* same = held->heldUnderOtherQuery(item)) {
                held->claimedLinks.insert(same->link);
                fillGuid(item, same->link);
                continue;
            }
            // The guid is added so that a later item with the same guid is not inserted twice.
            added.emplace_back(index, insertArticle(item, *feed));
            if (item.guid) held->guids.insert(*item.guid);
        }
        // Guids are filled by link after the loop, once for all, rather than per item.
        if (!guidsToFill.empty()) fillGuids(*feed, guidsToFill);
        // What the feed no longer lists may come back as new.
        std::sort(stillListed.begin(), stillListed.end());
        // stillListed holds only removed hashes this document still lists. Hashes it no longer
        // lists drop out, so their links may be stored again.
        stillListed.erase(std::unique(stillListed.begin(), stillListed.end()), stillListed.end());
        if (stillListed != removed) feed->setRemovedLinks(stillListed);
        // Recorded last, so only a pass that got this far counts the document as stored.
        storedDocuments_[feedID] = fingerprint;
    });
    if (failure) return *failure;
    return added;
}

std::uint64_t ArticlesSource::documentFingerprint(const std::vector<NewArticle>& items) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    auto mix = [&hash](const void* data, std::size_t size) {
        // FNV-1a over the raw bytes. For the link and guid, size + 1 takes in the terminating NUL,
        // so "ab" followed by "c" hashes apart from "a" followed by "bc".
        for (const auto* byte = static_cast<const unsigned char*>(data); size--; ++byte)
            hash = (hash ^ *byte) * 1099511628211ull;
    };
    for (const NewArticle& item : items) {
        mix(item.link.data(), item.link.size() + 1);
        // An undated item's date is only when it was read.
        const double date = item.dated ? item.date.seconds : -1.0;
        mix(&date, sizeof date);
        // A guid that appears may be one to give an article stored without it.
        if (item.guid) mix(item.guid->data(), item.guid->size() + 1);
    }
    return hash;
}

std::optional<Date> ArticlesSource::retentionHorizon(const Feed& feed) {
    // The cutoff is oldArticleDays calendar days before now.
    const std::optional<Date> cutoff = calendarDaysBeforeNow(oldArticleDays);
    // A calendar that cannot say leaves every item to the lookup.
    if (!cutoff) return std::nullopt;
    // A feed of a store older than its creation dates counts as old.
    const std::optional<Date> created = feed.createdAt();
    // A feed created after the cutoff, that is within those days, has no horizon: it takes every
    // item, however old.
    if (created && *cutoff < *created) return std::nullopt;
    return cutoff;
}

const ArticlesSource::HeldItems::Titled* ArticlesSource::HeldItems::heldUnderOtherQuery(const NewArticle& item) const {
    // An undated item's date is only when this fetch saw it; a day's posts
    // share a day-only date. A duplicate can be removed, a lost post not.
    if (!item.dated || isMidnight(item.date)) return nullptr;
    const std::string title = item.ready ? item.strippedTitle : strippingHTML(item.title, false);
    auto found = byTitle.find(title);
    if (found == byTitle.end()) return nullptr;
    // A stored date within [item, item + 1] seconds is this item's, since insertArticle adds a
    // fraction from 0 to 1.
    auto same = std::find_if(found->second.begin(), found->second.end(), [&](const Titled& held) {
        // Identical links were handled before this lookup; here only links that share a base and
        // differ after '?' or '#' can match.
        if (!differInQueryOrFragmentAlone(item.link, held.link)) return false;
        // Still listed under its own link or guid: another post of this fetch.
        if (listedLinks.contains(held.link) || (held.guid && listedGuids.contains(*held.guid))) return false;
        if (claimedLinks.contains(held.link)) return false;
        // Two guids of their own name two posts, whatever their titles and dates.
        if (isGuidOfItsOwn(item.guid, item.link) && isGuidOfItsOwn(held.guid, held.link) && *item.guid != *held.guid)
            return false;
        // Stored with its date plus a fraction of a second (see insertArticle).
        if (held.date.seconds >= item.date.seconds && held.date.seconds <= item.date.seconds + 1.0) return true;
        // Or, dated after it was stored, with the time it was stored plus
        // the mark of that date, within a double's rounding of the sum.
        constexpr double rounding = 1.0 / (1 << 20);
        // A future-dated item was stored as its creation time plus its mark, so the difference is
        // compared within 2^-20 seconds.
        return held.createdAt && item.date > *held.createdAt &&
               std::abs(held.date.seconds - held.createdAt->seconds - futureDateMark(item.date)) <= rounding;
    });
    // Another dated item in this document with the same base link, date and title means two posts,
    // so nothing is taken as held.
    if (same == found->second.end() || hasNamesake(item, title)) return nullptr;
    return &*same;
}

bool ArticlesSource::HeldItems::hasNamesake(const NewArticle& item, const std::string& title) const {
    // Built lazily, on the first call, from every dated item of the document.
    if (!namesakes) {
        namesakes.emplace();
        for (const NewArticle& other : *document)
            if (other.dated) (*namesakes)[namesakeKey(other)].push_back(&other);
    }
    // The item itself is skipped; any other item under the same key and title is a namesake.
    auto found = namesakes->find(namesakeKey(item));
    if (found == namesakes->end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const NewArticle* other) {
        if (other == &item) return false;
        return (other->ready ? other->strippedTitle : strippingHTML(other->title, false)) == title;
    });
}

std::string ArticlesSource::HeldItems::namesakeKey(const NewArticle& item) {
    // The base link without its query or fragment, a NUL, then the eight raw bytes of the date, so
    // equal bases and equal dates give equal keys.
    std::string key = item.link.substr(0, item.link.find_first_of("?#"));
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&item.date.seconds), sizeof item.date.seconds);
    return key;
}

bool ArticlesSource::isMidnight(Date date) {
    // Only whole seconds can be midnight.
    if (date.seconds != std::floor(date.seconds)) return false;
    const auto seconds = static_cast<std::time_t>(date.seconds);
    constexpr std::time_t day = 86400;
    // A multiple of 86400 seconds is midnight in UTC; otherwise local midnight counts, if
    // localtime_r succeeds.
    if (seconds % day == 0) return true;
    std::tm local{};
    return localtime_r(&seconds, &local) && local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
}

double ArticlesSource::futureDateMark(Date date) {
    std::uint64_t bits = 0;
    // The date's bits are multiplied modulo 2^64, and shifting right by 46 keeps the top 18 bits:
    // an integer from 0 to 262143 over 2^18 gives a mark in [0, 1) in steps of 2^-18.
    std::memcpy(&bits, &date.seconds, sizeof bits);
    // Multiples of 2^-18 apart: wider than four times the rounding of a
    // time of these centuries plus a fraction.
    return static_cast<double>((bits * 0x9E3779B97F4A7C15ull) >> 46) / (1 << 18);
}

void ArticlesSource::fillGuids(const Feed& feed, const std::unordered_map<std::string, std::string>& guidsByLink) {
    std::vector<Value> links;
    for (const auto& entry : guidsByLink) links.emplace_back(entry.first);
    auto& context = *dataController_->backgroundContext();
    // Links go in runs of heldItemsLookupSize, each matched against this feed's guidless articles
    // only. Nothing is saved here.
    for (std::size_t start = 0; start < links.size(); start += heldItemsLookupSize) {
        const std::size_t end = std::min(links.size(), start + heldItemsLookupSize);
        graph::FetchRequest request = Article::fetchRequest();
        request.predicate = Predicate::allOf(
            {Predicate::equal(Article::Key::feed, feed.objectID()),
             Predicate::in(Article::Key::link, std::vector<Value>(links.begin() + start, links.begin() + end)),
             Predicate::isNil(Article::Key::guid)});
        auto found = context.fetch(request);
        // Left for a later refresh: the link still finds them.
        if (!found.ok()) return;
        // Only the guid of the article's own link is given; a guid already set is left alone, as
        // the query excludes such articles.
        for (const Article& article : articlesOf(found.value())) {
            auto guid = guidsByLink.find(article.link().value_or(""));
            if (guid != guidsByLink.end()) article.setGuid(guid->second);
        }
    }
}

bool ArticlesSource::differInQueryOrFragmentAlone(const std::string& link, const std::string& other) {
    // Identical links are not a pair differing in their suffix.
    if (link == other) return false;
    const std::size_t end = link.find_first_of("?#");
    const std::size_t otherEnd = other.find_first_of("?#");
    // For example, "p?a=1" and "p#x" give true, and so do "p" and "p?x".
    return std::string_view(link).substr(0, end) == std::string_view(other).substr(0, otherEnd);
}

std::optional<Feed> ArticlesSource::liveFeed(const ObjectID& feedID) const {
    auto& context = *dataController_->backgroundContext();
    std::optional<Feed> feed;
    context.performAndWait([&] {
        auto object = context.existingObject(feedID);
        if (!object.ok()) return;
        feed = Feed::from(object.value());
        // A feed deleted but not yet saved counts as gone.
        if (feed && feed->isDeleted()) feed.reset();
    });
    return feed;
}

graph::Result<ArticlesSource::HeldItems> ArticlesSource::heldItems(const Feed& feed,
                                                                   const std::vector<const NewArticle*>& items) const {
    std::vector<std::string> bases;
    std::vector<std::string> guids;
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> seenGuids;
    for (const NewArticle* item : items) {
        // Each base link and each guid is queried once, however many items share it.
        const std::string_view base = std::string_view(item->link).substr(0, item->link.find_first_of("?#"));
        if (seen.insert(base).second) bases.emplace_back(base);
        if (item->guid && seenGuids.insert(*item->guid).second) guids.push_back(*item->guid);
    }
    HeldItems held;
    // One query for a document of ordinary length; a longer one in parts of
    // heldItemsLookupSize links, each a query SQLite answers from the index.
    auto part = [](const std::vector<std::string>& all, std::size_t start) {
        // Past the end, a part is empty. With a lookup size of 100, 250 bases and 40 guids make
        // three queries: bases 0–99 with all 40 guids, then 100–199 and 200–249 with none.
        const std::size_t from = std::min(all.size(), start);
        const std::size_t to = std::min(all.size(), start + heldItemsLookupSize);
        return std::vector<std::string>(all.begin() + from, all.begin() + to);
    };
    // A failed query ends the lookup with its error, discarding the rows already taken.
    for (std::size_t start = 0; start < std::max(bases.size(), guids.size()); start += heldItemsLookupSize)
        if (auto added = addHeldItems(feed, part(bases, start), part(guids, start), held); !added) return added.error();
    return held;
}

graph::Result<void> ArticlesSource::addHeldItems(const Feed& feed, const std::vector<std::string>& bases,
                                                 const std::vector<std::string>& guids, HeldItems& held) const {
    // The feed's articles whose links are one of the bases but for a query or
    // fragment, and those with one of the guids. Each part names the feed so
    // that each is a range of the feed's links or guids in their index.
    const Value feedID = feed.objectID();
    // Rows of this feed only; every part below repeats the feed, so no part ranges over other
    // feeds.
    std::vector<Value> exact;
    std::vector<Predicate> parts;
    auto range = [&](const std::string& from, const std::string& to) {
        parts.push_back(Predicate::allOf({Predicate::equal(Article::Key::feed, feedID),
                                          Predicate::compare(Article::Key::link, Comparison::greaterOrEqual, from),
                                          Predicate::compare(Article::Key::link, Comparison::less, to)}));
    };
    for (const std::string& base : bases) {
        exact.emplace_back(base);
        // The next character up from '#' is '$', so links beginning with base + '#' fall in
        // [base#, base$).
        range(base + '#', base + '$');
        // In the same way, '@' follows '?', so [base?, base@) holds every link of base with a
        // query.
        range(base + '?', base + '@');
    }
    if (!exact.empty())
        parts.push_back(Predicate::allOf(
            {Predicate::equal(Article::Key::feed, feedID), Predicate::in(Article::Key::link, std::move(exact))}));
    if (!guids.empty())
        parts.push_back(Predicate::allOf({Predicate::equal(Article::Key::feed, feedID),
                                          Predicate::in(Article::Key::guid, std::vector<Value>(guids.begin(), guids.end()))}));
    graph::FetchRequest request = Article::fetchRequest();
    // The exact links, both ranges per base and the guids are joined in one query.
    request.predicate = Predicate::anyOf(std::move(parts));
    auto& context = *dataController_->backgroundContext();
    graph::Result<void> found;
    context.performAndWait([&] {
        auto rows = context.fetchValues(request, {Article::Key::link, Article::Key::title, Article::Key::date,
                                                  Article::Key::createdAt, Article::Key::guid});
        if (!rows.ok()) {
            found = rows.error();
            return;
        }
        for (const auto& row : rows.value()) {
            const auto* link = std::get_if<std::string>(&row[0]);
            const auto* guid = std::get_if<std::string>(&row[4]);
            if (link) held.links.insert(*link);
            if (guid) held.guids.insert(*guid);
            // A held link without a guid can have one filled from the document later.
            if (link && !guid) held.guidlessLinks.insert(*link);
            const auto* title = std::get_if<std::string>(&row[1]);
            const std::optional<Date> date = dateValue(row[2]);
            // byTitle lists only rows with a link, a title and a date, since heldUnderOtherQuery
            // compares all three.
            if (link && title && date)
                held.byTitle[*title].push_back(
                    {*link, *date, dateValue(row[3]), guid ? std::optional(*guid) : std::nullopt});
        }
    });
    return found;
}

// The item is taken by value, so makeReady prepares a copy and the caller's item is unchanged.
Article ArticlesSource::insertArticle(NewArticle item, const Feed& feed) {
    makeReady(item);
    auto& context = *dataController_->backgroundContext();
    const Date now = Date::now();
    Article article = Article::insert(context);
    article.setCreatedAt(now);
    article.setTitle(item.strippedTitle);
    // A future date is stored as now, marked with the item's date (see heldUnderOtherQuery).
    const double stored = item.date > now ? now.seconds + futureDateMark(item.date)
                                          : item.date.seconds + randomFractionOfSecond();
    // For example, an item dated 1000.0 is stored between 1000.0 and 1001.0. A date later than now
    // is stored as now plus its mark.
    article.setDate(Date{stored});
    article.setPreviewContent(item.content);
    article.setTextContent(item.textContent);
    article.setDescriptionContent(item.descriptionContent);
    article.setCreator(item.creator);
    article.setLink(item.link);
    article.setGuid(item.guid);
    article.setTopImage(item.topImageURL);
    article.setFeed(feed);
    // New articles start unread in their own feed.
    article.setUnreadInFeed(feed);
    article.setTallowmereHash(item.linkHash);
    // Only non-zero hashes reach the watches.
    if (item.linkHash != 0) noteStored(item.linkHash);
    return article;
}

bool ArticlesSource::isNewArticle(std::optional<Date> date, const std::string& link, const Feed& feed) const {
    if (date) {
        graph::Context* feedContext = feed.context();
        if (!feedContext) return false;
        bool candidate = false;
        feedContext->performAndWait([&] {
            // The last update is read on the feed's own context. An item not dated after it is not
            // new, and the store is not asked.
            candidate = isDatedAfter(feed.lastUpdate(), *date);
        });
        if (!candidate) return false;
    }
    graph::FetchRequest request = Article::fetchRequest();
    request.predicate = Predicate::allOf(
        {Predicate::equal(Article::Key::link, link), Predicate::equal(Article::Key::feed, feed.objectID())});
    auto& context = *dataController_->backgroundContext();
    bool isNew = false;
    context.performAndWait([&] {
        auto count = context.count(request);
        // A failed count means not new, so a store error never stores a duplicate.
        isNew = count.ok() && count.value() == 0;
    });
    return isNew;
}

// --- Removing old articles ---

void ArticlesSource::noteRemovedLinks(const std::vector<Article>& articles) {
    // Groups the removed articles by feed, starting from each feed's current removed hashes.
    std::unordered_map<graph::ObjectID, std::pair<Feed, std::vector<std::int64_t>>, graph::ObjectIDHash> byFeed;
    for (const Article& article : articles) {
        const std::int64_t hash = article.tallowmereHash();
        std::optional<Feed> feed = article.feed();
        // Hash 0, no feed, or a deleted feed: nothing to remember.
        if (hash == 0 || !feed || feed->isDeleted()) continue;
        auto [entry, fresh] = byFeed.try_emplace(feed->objectID(), *feed, std::vector<std::int64_t>{});
        if (fresh) entry->second.second = feed->removedLinks();
        entry->second.second.push_back(hash);
    }
    for (auto& [id, entry] : byFeed) {
        auto& [feed, hashes] = entry;
        std::sort(hashes.begin(), hashes.end());
        hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
        // Sorted without repeats, as addArticles' binary_search needs. The change is saved with
        // the deletions by the caller.
        feed.setRemovedLinks(hashes);
    }
}

// Never starred articles. An article without a creation date counts as old.
Predicate ArticlesSource::removablePredicate(Date cutoff) {
    return Predicate::allOf({Predicate::isNil(Article::Key::starredInFeed),
                             Predicate::anyOf({Predicate::compare(Article::Key::createdAt, Comparison::less, cutoff),
                                               Predicate::isNil(Article::Key::createdAt)})});
}

std::optional<std::vector<Article>> ArticlesSource::oldArticlesInStore(const std::vector<Feed>& feeds, Date cutoff) {
    // Returning nothing sends the caller to the per-feed fetches; an empty list means nothing is
    // removable.
    graph::Context& context = *dataController_->backgroundContext();
    // The feeds' own pending articles count too: then feed by feed.
    if (context.hasChanges()) return std::nullopt;
    // Only feeds with something removable are counted whole: in a store that
    // keeps up, that is a handful, and the cost follows them, not the store.
    graph::FetchRequest removable = Article::fetchRequest();
    // The first count finds the feeds that have removable articles at all, so the second counts
    // only those.
    removable.predicate = removablePredicate(cutoff);
    auto candidates = context.countsByKey(removable, Article::Key::feed);
    if (!candidates.ok()) return std::nullopt;
    std::unordered_set<graph::ObjectID, graph::ObjectIDHash> listed;
    for (const Feed& feed : feeds) listed.insert(feed.objectID());
    std::vector<Value> candidateIDs;
    for (const auto& [feed, count] : candidates.value())
        if (listed.count(feed)) candidateIDs.emplace_back(feed);
    // None of the given feeds has removable articles.
    if (candidateIDs.empty()) return std::vector<Article>{};
    graph::FetchRequest all = Article::fetchRequest();
    all.predicate = Predicate::in(Article::Key::feed, std::move(candidateIDs));
    auto counts = context.countsByKey(all, Article::Key::feed);
    if (!counts.ok()) return std::nullopt;
    graph::Context::KeyCounts limits;
    // The limit is the number over keptArticlesPerFeed: if 200 were kept, a feed with 230 articles
    // would give at most 30, fewer when fewer are removable.
    for (const auto& [feed, count] : counts.value())
        if (count > keptArticlesPerFeed) limits.emplace_back(feed, count - keptArticlesPerFeed);
    graph::FetchRequest request = Article::fetchRequest();
    // Oldest date first, then oldest creation, so the excess goes from the old end.
    request.sortDescriptors = {{Article::Key::date, true, false}, {Article::Key::createdAt, true, false}};
    request.predicate = removablePredicate(cutoff);
    auto ids = context.fetchObjectIDs(request, Article::Key::feed, limits);
    if (!ids.ok()) return std::nullopt;
    std::vector<Article> articles;
    articles.reserve(ids->size());
    for (const auto& id : ids.value())
        if (auto article = Article::from(context.object(id))) articles.push_back(std::move(*article));
    return articles;
}

void ArticlesSource::removeOldArticles(RemovalCompletion completion) {
    // Without a calendar cutoff nothing is removed, and the completion runs on the caller's
    // thread.
    const std::optional<Date> cutoff = calendarDaysBeforeNow(oldArticleDays);
    if (!cutoff) {
        completion({});
        return;
    }
    struct Found {
        std::mutex mutex;
        std::vector<Article> articles;
    };
    auto found = std::make_shared<Found>();
    graph::Context* background = dataController_->backgroundContext().get();
    // With no feeds closure or no feeds, the store-wide pass gets an empty list and finds nothing
    // to remove.
    const std::optional<std::vector<Feed>> feeds = allFeeds_ ? allFeeds_() : std::nullopt;
    std::optional<std::vector<Article>> old;
    background->performAndWait([&] { old = oldArticlesInStore(feeds ? *feeds : std::vector<Feed>{}, *cutoff); });
    if (old) {
        std::lock_guard lock(found->mutex);
        found->articles = std::move(*old);
    }
    // The per-feed fetches run only when the store-wide pass gave nothing back and the feeds are
    // known.
    for (const Feed& feed : old || !feeds ? std::vector<Feed>{} : *feeds) {
        long limit = 0;
        if (graph::Context* context = feed.context()) {
            // Per feed, the count over keptArticlesPerFeed limits the fetch; a feed without a
            // context or within the limit is skipped.
            context->performAndWait(
                [&] { limit = static_cast<long>(feed.articleCount()) - static_cast<long>(keptArticlesPerFeed); });
        }
        if (limit <= 0) continue;

        graph::FetchRequest request = Article::fetchRequest();
        request.prefetchKeyPaths = {Article::Key::feed};
        request.batchSize = fetchBatchSize;
        request.fetchLimit = static_cast<std::size_t>(limit);
        request.sortDescriptors = {{Article::Key::date, true, false}, {Article::Key::createdAt, true, false}};
        request.predicate =
            Predicate::allOf({Predicate::equal(Article::Key::feed, feed.objectID()), removablePredicate(*cutoff)});
        // Each fetch enters the group before its block is queued, so the notify below waits for
        // all of them.
        articlesRemovalGroup_.enter();
        background->perform([this, request, background, found] {
            auto results = background->fetch(request);
            if (results.ok()) {
                std::vector<Article> old = articlesOf(results.value());
                std::lock_guard lock(found->mutex);
                found->articles.insert(found->articles.end(), old.begin(), old.end());
            }
            articlesRemovalGroup_.leave();
        });
    }
    // With nothing entered, the notify runs at once on the main queue with the articles found by
    // the store-wide pass.
    articlesRemovalGroup_.notify(dispatch::MainQueue::shared(), [found, background,
                                                                 completion = std::move(completion)] {
        std::vector<Article> articles;
        {
            std::lock_guard lock(found->mutex);
            articles = std::move(found->articles);
        }
        if (articles.empty()) {
            completion({});
            return;
        }
        // Deletion and save run on the background context; the completion follows there with every
        // article deleted, even when the save failed.
        background->perform([background, articles = std::move(articles), completion] {
            // The removed hashes are noted before the articles are deleted, while their feeds can
            // still be read.
            noteRemovedLinks(articles);
            for (const Article& article : articles) background->deleteObject(article.object());
            auto saved = background->save();
            if (!saved.ok()) {
                Logger::error([&] { return "error removing old articles: " + saved.error().message; });
            }
            completion(articles);
        });
    });
}

}  // namespace tallowmere
