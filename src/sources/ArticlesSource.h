#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/CompletionHandler.h"
#include "platform/defaults/ObserverList.h"
#include "platform/defaults/ObserverToken.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/graph/FetchedResultsController.h"
#include "platform/graph/Predicate.h"
#include "sources/ArticlesSourceFeedsInfo.h"
#include "sources/ArticlesSourceFilter.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Feed.h"
#include "store/Node.h"

namespace tallowmere {

class ArticlesSourceDelegate;

// Presents the stored articles to the article list: one fetched list on the
// main context, rebuilt when the selection, the search result or the order
// settings change, whose row changes go to the delegate. It also owns every
// write to the articles: read and starred state, the cloud's hash lists,
// storing new items and removing old ones.
//
// The list, its lookups and counts are used on the main thread.
class ArticlesSource : public graph::FetchedResultsDelegate {
public:
    using Completion = CompletionHandler<void()>;
    using RemovalCompletion = CompletionHandler<void(std::vector<Article>)>;
    // The node source's feed list (objects of the background context);
    // nothing while it has not been loaded.
    using AllFeeds = std::function<std::optional<std::vector<Feed>>()>;

    static constexpr const char* articlesUpdateQueueLabel = "articles_source_articles_update_queue";
    static constexpr const char* countQueueLabel = "articles_source_count_queue";
    static constexpr const char* localChangesQueueLabel = "articles_source_local_changes_queue";
    // Changes made within this time of each other are written to their file once.
    static constexpr std::chrono::milliseconds localChangesWriteDelay{1000};
    static constexpr std::size_t fetchBatchSize = 100;
    static constexpr std::size_t descriptionLength = 200;
    static constexpr int oldArticleDays = 30;
    static constexpr std::size_t keptArticlesPerFeed = 50;
    // The cloud's changes are written this many articles at a time: a save
    // of them holds the store for a few milliseconds.
    static constexpr std::size_t syncBatchSize = 50;

    // The program's source over the shared store and the node source's feeds.
    static ArticlesSource& shared();

    ArticlesSource(std::shared_ptr<DataController> dataController, AllFeeds allFeeds);
    ~ArticlesSource() override;
    ArticlesSource(const ArticlesSource&) = delete;
    ArticlesSource& operator=(const ArticlesSource&) = delete;

    // --- The list (main thread) ---

    std::shared_ptr<ArticlesSourceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ArticlesSourceDelegate> delegate);

    const std::optional<ArticlesSourceFeedsInfo>& feedsInfo() const { return feedsInfo_; }
    // A different value rebuilds the list and tells the delegate; an equal one changes nothing.
    void setFeedsInfo(std::optional<ArticlesSourceFeedsInfo> feedsInfo);
    bool sortUnreadAscending() const { return sortUnreadAscending_; }
    // A change rebuilds the list; the delegate is not told.
    void setSortUnreadAscending(bool ascending);
    bool groupByFeed() const { return groupByFeed_; }
    void setGroupByFeed(bool group);

    // The search result: when present only these articles are shown (none
    // for an empty list). Assigning does not rebuild; the writer then sets
    // the update flag and calls updateResultsController().
    const std::optional<std::vector<graph::ObjectID>>& articleIDs() const { return articleIDs_; }
    void setArticleIDs(std::optional<std::vector<graph::ObjectID>> ids) { articleIDs_ = std::move(ids); }
    bool resultsControllerNeedsUpdate() const { return resultsControllerNeedsUpdate_; }
    void setResultsControllerNeedsUpdate(bool needsUpdate) { resultsControllerNeedsUpdate_ = needsUpdate; }
    // Rebuilds the list when a rebuild is pending.
    void updateResultsController();
    // When set, a new selection's list is read off the main thread: the list
    // shown stays until the new one is in, then the delegate is told that
    // the articles were reloaded. Other rebuilds read at once.
    void setReadsListsAside(bool aside) { readsListsAside_ = aside; }
    // Whether a list read aside is still on its way.
    bool isReadingList() const { return pendingController_ != nullptr; }
    const std::optional<graph::Predicate>& predicate() const { return predicate_; }

    std::size_t numberOfArticles() const;
    // With force the list is rebuilt; otherwise only when a rebuild is pending.
    void reload(bool force);
    std::optional<Article> article(const graph::ObjectID& objectID) const;
    std::optional<Article> article(std::size_t row) const;
    // The IDs of the listed articles in list order, and one row's ID: the
    // article list keeps its own copy to follow the row changes.
    std::vector<graph::ObjectID> listedArticleIDs() const;
    std::optional<graph::ObjectID> listedArticleID(std::size_t row) const;
    // Counts the rebuilds of the list: row changes refer to the list of the
    // generation current when they were reported.
    std::uint64_t listGeneration() const { return listGeneration_; }
    // (none, 0) for the first row or an article not in the list.
    std::pair<std::optional<Article>, std::size_t> previousArticle(const Article& article) const;
    // (none, 0) for the last row or an article not in the list.
    std::pair<std::optional<Article>, std::size_t> nextArticle(const Article& article) const;
    std::optional<std::size_t> row(const Article& article) const;
    // The first article whose link and feed address begin with the prefixes
    // (ignoring case and diacritics); an object of the background context.
    // Any thread.
    std::optional<Article> article(const std::string& linkPrefix, const std::string& feedURLPrefix) const;
    // The first article whose link equals the link and whose feed address
    // equals the feed URL with or without one "/" at its end (ignoring case
    // and diacritics); an object of the background context. Any thread.
    std::optional<Article> articleMatching(const std::string& link, const std::string& feedURL) const;
    // The number of stored articles the filter lets through (all without one).
    std::size_t articlesCount(std::optional<ArticlesSourceFilter> filter) const;
    using CountsCompletion = CompletionHandler<void(std::vector<std::size_t>)>;
    // The same counts for several filters, read from the saved store on a
    // queue of their own so that the caller's queue never waits for the
    // store; the completion runs there, once, with one count per filter.
    void countArticles(std::vector<std::optional<ArticlesSourceFilter>> filters, CountsCompletion completion) const;

    // --- Read and starred state ---

    // Synchronous: saves the articles' context, calls the completion on the
    // caller's thread and then tells the delegate.
    void setStarred(const Article& article, bool starred, Completion completion);
    void setStarred(const std::vector<Article>& articles, bool starred, Completion completion);
    // Asynchronous on the (first) article's context; the completion runs there
    // after the save. Marking read keeps an earlier read date.
    void setRead(const Article& article, bool read, Completion completion);
    void setRead(const std::vector<Article>& articles, bool read, Completion completion);
    // Marks the unread articles of the current list read.
    void markAllAsRead(Completion completion);
    // A folder's feeds or the single feed; any other node marks nothing.
    void markAllAsRead(const Node& node, Completion completion);
    void markAllFeedsAsRead(Completion completion);
    // The URL identity hashes of the unread and of the starred articles
    // (0 never appears), in no particular order.
    std::vector<std::int64_t> unreadArticleHashes() const;
    std::vector<std::int64_t> starredArticleHashes() const;
    // The same of every stored article.
    std::vector<std::int64_t> storedArticleHashes() const;
    // Brings the local state to the cloud record's lists, where `date` is
    // the record's modification date; an absent list leaves its state as it
    // is. The completion runs on the articles update queue when the passes
    // are done.
    void applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                       std::optional<std::vector<std::int64_t>> starredHashes, graph::Date date,
                       Completion completion);
    // The same, where an article missing from a list is read (or unstarred)
    // only when its feed is one of the uploader's feeds (hashes): the
    // uploader knows nothing of the others. Without them, every article.
    void applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                       std::optional<std::vector<std::int64_t>> starredHashes,
                       std::optional<std::vector<std::int64_t>> uploaderFeedHashes, graph::Date date,
                       Completion completion);
    // The same, where the uploader also told, per feed hash, the date of the
    // newest article it had stored: an article missing from a list is then
    // read (or unstarred) only when dated at or before that date (give or
    // take the second the stored dates are spread over). A feed without a
    // date is applied as above.
    void applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                       std::optional<std::vector<std::int64_t>> starredHashes,
                       std::optional<std::vector<std::int64_t>> uploaderFeedHashes,
                       std::map<std::int64_t, graph::Date> uploaderNewestArticles, graph::Date date,
                       Completion completion);
    // The same, where the uploader also told which articles it knew (sorted
    // hashes): an article missing from a list is read (or unstarred) only
    // when known, whatever its date or feed. Every article with a listed or
    // known hash follows, so one link stored in two feeds ends alike in both.
    void applySyncInfo(std::optional<std::vector<std::int64_t>> unreadHashes,
                       std::optional<std::vector<std::int64_t>> starredHashes, std::vector<std::int64_t> knownHashes,
                       graph::Date date, Completion completion);
    // The stored articles' hashes as the cloud record lists them: each hash
    // once (0 left out), ascending. A hash is read when any article with it
    // is (the same link in two feeds: the user read it), starred when any is.
    // Read from the store a slice at a time, so that no other store user
    // waits on all of it.
    struct SyncHashes {
        std::vector<std::int64_t> stored;
        std::vector<std::int64_t> unread;
        std::vector<std::int64_t> starred;
    };
    SyncHashes syncHashes() const;
    // The URL identity hashes of the stored feeds (0 never appears).
    std::vector<std::int64_t> feedHashes() const;
    // The stored feeds that have articles (hash 0 left out), each with the
    // date of its newest stored article.
    std::map<std::int64_t, graph::Date> feedsNewestArticles() const;

    // The hashes of the articles stored from its making on, for as long as
    // it is held (the same article stored twice counts once): a pass over
    // the store begun before may not have seen them.
    class StoredSince {
    public:
        // Ascending, each once.
        std::vector<std::int64_t> hashes() const;

    private:
        friend class ArticlesSource;
        mutable std::mutex mutex_;
        std::vector<std::int64_t> hashes_;
    };
    std::shared_ptr<const StoredSince> watchStoredArticles();

    // --- Changes made on this device, for the cloud ---

    // Read and starred changes made here (not by applySyncInfo) that the
    // cloud has not taken yet: each article's hash with the serial of its
    // last change. Applying the cloud's lists leaves these articles alone.
    // They are kept beside the store (LocalChangesFile) until the cloud takes
    // them, so a restart neither loses nor undoes them.
    struct LocalChanges {
        std::map<std::int64_t, std::uint64_t> read;
        std::map<std::int64_t, std::uint64_t> starred;
        bool empty() const { return read.empty() && starred.empty(); }
    };
    LocalChanges localChanges() const;
    // Forgets the changes the cloud has taken, unless made again since.
    void settleLocalChanges(const LocalChanges& taken);
    // Called after every local change, on the changing thread.
    defaults::ObserverToken observeLocalChanges(std::function<void()> callback);
    // Writes the file of unsent changes now if a write is still due (at quit:
    // the source itself lives to the end of the process).
    void saveLocalChanges();

    // --- Storing new articles and removing old ones ---

    // Stores one item of the feed unless it is not new (dated at or before
    // the feed's last update, unless ignored, or its link already stored for
    // the feed) or the feed is gone. Blocks; returns an object of the
    // background context, unsaved. Without `permanentID` the article keeps
    // its temporary ID: a caller storing many gets their permanent IDs in
    // one go (each costs the store a write).
    std::optional<Article> addArticle(const std::string& title, graph::Date date, const std::string& content,
                                      const std::optional<std::string>& creator, const std::string& link,
                                      const std::optional<std::string>& topImageURL, const graph::ObjectID& feedID,
                                      bool ignoringLastUpdate, bool permanentID = true);
    // An item with the values a stored article takes from it. Worked out
    // beforehand (on any thread, see makeReady), they keep that work out of
    // the background context, which every store visit waits for; an item not
    // made ready is made ready there when it is stored.
    struct NewArticle {
        std::string title;
        graph::Date date;
        std::string content;
        std::optional<std::string> creator;
        std::string link;
        std::optional<std::string> topImageURL;
        bool ready = false;
        std::string strippedTitle{};
        std::string textContent{};
        std::string descriptionContent{};
        std::int64_t linkHash = 0;
        // Whether `date` is the item's own; otherwise it is when the item was
        // first seen, kept by the article and never a reason to refuse it.
        bool dated = true;
        // The item's RSS guid, Atom or JSON Feed id, if it has one.
        std::optional<std::string> guid{};
    };
    static void makeReady(NewArticle& item);
    // Dated after the feed's last update, or the feed has none: the date half
    // of addArticle's newness when it does not ignore the last update, and
    // for a refresh only a hint of which items are likely new.
    static bool isDatedAfter(const std::optional<graph::Date>& lastUpdate, graph::Date date) {
        return !lastUpdate || *lastUpdate < date;
    }
    // addArticle for an item, made ready beforehand or not.
    std::optional<Article> addArticle(const NewArticle& item, const graph::ObjectID& feedID, bool ignoringLastUpdate,
                                      bool permanentID = true);
    // Stores, in order and with temporary IDs, each item of one feed's
    // document that the feed has never had, whatever its date, inside one
    // visit of the background context. The feed's last update plays no part.
    // Left out without a query: an item dated before the retention horizon
    // of a feed old enough for the retention to have removed articles (it may
    // be one of them), and an item whose article the retention removed while
    // the feed lists it, dated or not. Looked up in one query: the others, by
    // guid (an item with a guid is the feed's article with that guid, whatever
    // its link has become) or by link; an item whose link differs from an
    // article's of the feed in its query or fragment alone (a session
    // parameter) is that article when it has its title and date, unless both
    // have guids of their own and they differ (a guid that is its item's link
    // is compared as that link). An article stored before guids were kept
    // takes the guid of the item found to be it.
    // An article whose own link or guid the document still lists is that
    // item's and never another's by title and date.
    // A feed's document that is the same as the last one stored from (the
    // same links, with the same dates and guids) is not looked up again.
    // The new articles with the positions of their items; the lookup's error
    // (logged, nothing stored, the document looked up again next time).
    graph::Result<std::vector<std::pair<std::size_t, Article>>> addArticles(const std::vector<NewArticle>& items,
                                                                            const graph::ObjectID& feedID);
    // Before this date an item of the feed may be one the retention removed;
    // nothing for a feed added since (the retention has removed none of its
    // articles yet). Inside a block of the feed's context.
    static std::optional<graph::Date> retentionHorizon(const Feed& feed);
    // Deletes, per feed, the oldest unstarred articles stored more than 30
    // calendar days ago while the feed keeps at least 50 articles; the
    // completion receives the deleted articles.
    void removeOldArticles(RemovalCompletion completion);

    dispatch::SerialQueue& articlesUpdateQueue() const { return *articlesUpdateQueue_; }
    // The predicate of a smart-group filter, built now (the constant-true
    // predicate without one).
    static graph::Predicate filterPredicate(std::optional<ArticlesSourceFilter> filter);

    // The fetched list's change reports, forwarded as rows.
    void controllerWillChangeContent(graph::FetchedResultsController& controller) override;
    void controllerDidChangeObject(graph::FetchedResultsController& controller, const graph::ObjectID& id,
                                   std::optional<graph::IndexPath> oldPath, graph::ResultsChange type,
                                   std::optional<graph::IndexPath> newPath) override;
    void controllerDidChangeContent(graph::FetchedResultsController& controller) override;

private:
    std::optional<Article> firstArticle(graph::Predicate predicate) const;
    graph::Predicate makePredicate() const;
    // Whether the selection shows every article, unfiltered.
    static bool listsEveryArticle(const std::optional<ArticlesSourceFeedsInfo>& feedsInfo);
    bool sortsAscending() const;
    std::optional<Article> articleAt(std::size_t row) const;

    // `local`: a change made here, kept for the cloud; otherwise the cloud's
    // change, which leaves the articles changed here alone.
    void setArticlesStarred(const std::vector<Article>& articles, bool starred, graph::Context& context,
                            bool local = true);
    void setArticlesRead(const std::vector<Article>& articles, bool read, graph::Date date, graph::Context& context,
                         Completion completion, bool local = true);
    // The articles with every other stored copy of their links (one link in
    // two feeds): a change the user makes to one is made to all. Inside the
    // context.
    static std::vector<Article> withTwins(const std::vector<Article>& articles, graph::Context& context);
    void noteLocalChanges(const std::vector<std::int64_t>& hashes, bool read);
    void loadLocalChanges();
    void writeLocalChanges();
    void scheduleLocalChangesWrite();
    bool changedHere(std::int64_t hash, bool read) const;
    // Predicate of the articles whose unread (or starred) feed is one of the feeds with these hashes.
    std::optional<graph::Predicate> ofFeeds(const std::optional<std::vector<std::int64_t>>& feedHashes,
                                            const char* relation) const;
    void markAllAsRead(const std::vector<Feed>& feeds, Completion completion);
    void markAllAsRead(const graph::Predicate& predicate, Completion completion);
    // Marks read, in the store at once, the unread articles the predicate
    // matches, inside a block of the context; false when the context must
    // mark object by object instead (it has pending changes), nothing done.
    // The articles the removal takes, found in the store in two queries
    // (counts per feed, then the oldest removable ones of each feed up to its
    // excess over the kept number); nothing when the background context has
    // pending changes and the feeds must be asked one by one. Inside a block
    // of the background context.
    std::optional<std::vector<Article>> oldArticlesInStore(const std::vector<Feed>& feeds, graph::Date cutoff);
    static graph::Predicate removablePredicate(graph::Date cutoff);
    bool markReadInStore(graph::Context& context, const graph::Predicate& unread, Completion& completion);
    std::vector<std::int64_t> articleHashes(const graph::Predicate& predicate) const;
    // Between two slices: lets a context waiting for the store have it first.
    static void yieldStore();
    // Predicates that part the articles by hash into slices of about equal size.
    static std::vector<graph::Predicate> hashSlices();
    // syncHashes from one query per slice; nothing when the store cannot group (pending changes).
    std::optional<SyncHashes> groupedSyncHashes() const;
    SyncHashes scannedSyncHashes() const;
    // The context of the reads that need no object: on a connection of its
    // own, they never hold up a save (nor see a context's unsaved changes).
    graph::Context& storeReader() const;
    // An article a cloud list pass looked up, as stored at the last save.
    struct ListedArticle {
        graph::ObjectID id;
        std::int64_t hash = 0;
        std::optional<std::int64_t> feedHash;
        std::optional<graph::Date> date;
    };
    using ArticlesHandler = std::function<void(std::optional<std::vector<graph::ObjectID>>)>;
    // `keep`, when given, picks among the looked-up articles.
    using ArticleFilter = std::function<bool(const ListedArticle&)>;
    // Which of the articles a cloud list leaves out take its state: those the
    // predicate and the filter keep, dated before `before` when it is set.
    struct MissingFromList {
        graph::Predicate predicate;
        std::optional<graph::Date> before;
        ArticleFilter keep;
    };
    void applyLists(std::optional<std::vector<std::int64_t>> unreadHashes,
                    std::optional<std::vector<std::int64_t>> starredHashes, MissingFromList unreadMissing,
                    MissingFromList starredMissing, graph::Date date, Completion completion);
    void fetchArticles(const std::vector<std::int64_t>& hashes, bool excluding, const graph::Predicate& predicate,
                       std::optional<graph::Date> before, ArticlesHandler handler, ArticleFilter keep = {});
    // The articles of a batch of IDs, inside a block of the (writing) context.
    static std::vector<Article> syncBatch(const std::vector<graph::ObjectID>& ids, graph::Context& context);
    void syncRead(std::optional<std::vector<graph::ObjectID>> ids, bool read);
    void syncStarred(std::optional<std::vector<graph::ObjectID>> ids, bool starred);

    // The feed of the background context with this ID, unless deleted.
    std::optional<Feed> liveFeed(const graph::ObjectID& feedID) const;
    // A new article for the item; inside the background context.
    Article insertArticle(NewArticle item, const Feed& feed);
    // Tells the live StoredSince watches of a stored article.
    void noteStored(std::int64_t hash);
    // What the feed holds of some items: its articles whose links are theirs
    // but for the query or fragment, their own among them, and those with
    // their guids.
    struct HeldItems {
        struct Titled {
            std::string link;
            graph::Date date;
            std::optional<graph::Date> createdAt;
            std::optional<std::string> guid;
        };
        std::unordered_set<std::string> links;
        std::unordered_set<std::string> guids;
        // Of articles stored before guids were kept.
        std::unordered_set<std::string> guidlessLinks;
        std::unordered_map<std::string, std::vector<Titled>> byTitle;
        // Every link and guid of the document looked up (views of its items).
        std::unordered_set<std::string_view> listedLinks;
        std::unordered_set<std::string_view> listedGuids;
        // Articles an item of the document was found to be by title and date:
        // each is one item's.
        std::unordered_set<std::string_view> claimedLinks;
        // The document looked up.
        const std::vector<NewArticle>* document = nullptr;
        // Its dated items by their links without query or fragment and their
        // dates (see namesakeKey), made when first asked: most documents
        // have no item that looks like another's article.
        mutable std::optional<std::unordered_map<std::string, std::vector<const NewArticle*>>> namesakes;
        // An article stored from the item before its link took another query
        // or fragment (a session parameter): the same title, a link differing
        // in nothing else, the item's date (for an item dated in the future,
        // when it was stored, marked with the item's date) and, when both
        // have guids of their own, the item's guid. Never one whose own link
        // or guid the document lists, nor one another item claimed. None
        // where title and date say too little to tell posts apart: a date at
        // midnight (a day without its time), or a title and date that
        // another item at the same address but for its query carries.
        const Titled* heldUnderOtherQuery(const NewArticle& item) const;
        // Whether another item of the document could be the same article.
        bool hasNamesake(const NewArticle& item, const std::string& title) const;
        static std::string namesakeKey(const NewArticle& item);
    };
    // At midnight, in UTC or in this machine's zone: most likely a day
    // written without its time, which many posts share.
    static bool isMidnight(graph::Date date);
    // The fraction of a second added to the stored date of an item dated in
    // the future, which is stored as when it was stored: taken from the
    // item's own date, it still tells that item from a later look-alike.
    static double futureDateMark(graph::Date date);
    // Whether the links differ, and only in their queries or fragments.
    static bool differInQueryOrFragmentAlone(const std::string& link, const std::string& other);
    // A guid that is not its item's link: a permalink guid names the post no
    // better than its link does, session parameters included.
    static bool isGuidOfItsOwn(const std::optional<std::string>& guid, const std::string& link) {
        return guid && *guid != link;
    }
    // Stored or pending, in one query (a query per so many items of a long
    // document); the store's error on failure.
    graph::Result<HeldItems> heldItems(const Feed& feed, const std::vector<const NewArticle*>& items) const;
    // Links (and guids) a lookup query takes: each link is two ranges of the
    // index, and SQLite, which has no statistics of the store, reads every
    // article of the table instead of the ranges once there are a thousand or
    // two of them (twenty times slower at 20 000 articles).
    static constexpr std::size_t heldItemsLookupSize = 200;
    // Adds the feed's articles of these links without query or fragment, and
    // of these guids.
    graph::Result<void> addHeldItems(const Feed& feed, const std::vector<std::string>& bases, const std::vector<std::string>& guids,
                      HeldItems& held) const;
    // Gives the feed's guid-less articles of these links their items' guids.
    // Inside a block of the background context.
    void fillGuids(const Feed& feed, const std::unordered_map<std::string, std::string>& guidsByLink);
    // Of the items' links, own dates and guids, in order.
    static std::uint64_t documentFingerprint(const std::vector<NewArticle>& items);
    bool isNewArticle(std::optional<graph::Date> date, const std::string& link, const Feed& feed) const;
    void deleteArticles(std::shared_ptr<std::vector<Article>> articles, RemovalCompletion completion);
    // Remembers, on each article's feed, the links of the articles the
    // retention removes. Inside a block of the articles' context.
    static void noteRemovedLinks(const std::vector<Article>& articles);

    // A new list over the current selection and order.
    std::unique_ptr<graph::FetchedResultsController> makeResultsController();
    // Starts reading the selection's list aside; false when it cannot be.
    bool readListAside();

    std::shared_ptr<DataController> dataController_;
    AllFeeds allFeeds_;
    // Per feed, the fingerprint of the document addArticles last went through
    // in full: what it listed was stored then or left out for good. Used only
    // inside the background context's blocks.
    std::unordered_map<graph::ObjectID, std::uint64_t, graph::ObjectIDHash> storedDocuments_;
    // Reads counts only; it never changes anything nor takes others' saves.
    mutable std::once_flag countContextMade_;
    mutable std::shared_ptr<graph::Context> countContext_;

    std::weak_ptr<ArticlesSourceDelegate> delegate_;
    std::optional<ArticlesSourceFeedsInfo> feedsInfo_;
    bool sortUnreadAscending_ = false;
    bool groupByFeed_ = false;
    std::optional<std::vector<graph::ObjectID>> articleIDs_;
    std::optional<graph::Predicate> predicate_;
    std::unique_ptr<graph::FetchedResultsController> resultsController_;
    // The list being read aside, until it replaces resultsController_.
    std::unique_ptr<graph::FetchedResultsController> pendingController_;
    bool readsListsAside_ = false;
    // Answers of a list read aside look at it: the source may be gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool resultsControllerNeedsUpdate_ = true;
    std::uint64_t listGeneration_ = 0;
    std::unique_ptr<dispatch::SerialQueue> articlesUpdateQueue_;
    dispatch::DispatchGroup articlesUpdateGroup_;
    dispatch::DispatchGroup articlesRemovalGroup_;

    std::mutex storedWatchesMutex_;
    std::vector<std::weak_ptr<StoredSince>> storedWatches_;

    mutable std::mutex localChangesMutex_;
    LocalChanges localChanges_;
    std::uint64_t localChangeSerial_ = 0;
    defaults::ObserverList<> localChangeObservers_;
    bool localChangesWriteDue_ = false;
    // Orders the writes of the file, each of the changes as they stand.
    std::mutex localChangesFileMutex_;
    std::filesystem::path localChangesFile_;
    // Writes the file off the changing thread, a burst of changes at once.
    std::unique_ptr<dispatch::SerialQueue> localChangesQueue_;
};

}  // namespace tallowmere
