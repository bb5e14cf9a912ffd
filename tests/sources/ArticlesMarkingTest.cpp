/*
 * Tests how the articles source marks articles read, unread, starred and unstarred, and how it
 * applies the cloud's unread and starred hash lists, against the store the shared articles fixture
 * sets up. Each test seeds feeds and articles, runs an operation through the source, then reads
 * the resulting flags back on the background context. Operations with completions are driven by
 * running the main queue until the completion has run, then settling it, so that a second, late
 * call is counted too. A recording delegate keeps the notifications the source sends, checked as
 * event strings such as "updated 2".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "ArticlesRecordingDelegate.h"
#include "ArticlesTestSupport.h"
#include "platform/dispatch/Queue.h"
#include "sources/NodesSource.h"
#include "store/Tag.h"

using namespace tallowmere;
using graph::Date;
using test::daysAgo;

namespace {

class ArticlesMarkingTest : public test::ArticlesStoreTest {
protected:
    // Gives each test a new recording delegate on the source that the base fixture created.
    void SetUp() override {
        test::ArticlesStoreTest::SetUp();
        delegate = std::make_shared<test::ArticlesRecordingDelegate>();
        source->setDelegate(delegate);
    }
    // Runs an operation with a counting completion and waits until it ran.
    template <typename Operation>
    void runCounting(Operation&& operation) {
        // Atomic because the completion may run off the main thread; the sync test below finds it
        // on the articles update queue.
        std::atomic<int> calls = 0;
        operation([&] { ++calls; });
        ASSERT_TRUE(runMainUntil([&] { return calls.load() > 0; })) << "the completion never ran";
        // Settling after the first call gives a duplicate completion time to arrive. A second run
        // then fails the count check below.
        settleMain();
        EXPECT_EQ(calls.load(), 1);
    }
    // Read and starred flags of one article, compared by value with the expected state in each
    // test.
    struct State {
        bool read;
        bool starred;
        bool operator==(const State&) const = default;
    };
    // Reads every stored article on the background context, keyed by link. Copies of one link in
    // several feeds collapse to whichever copy comes last.
    std::map<std::string, State> states() {
        std::map<std::string, State> result;
        background().performAndWait([&] {
            for (const Article& article : makeHandles<Article>(background().fetch(Article::fetchRequest())->all())) {
                result[*article.link()] = State{article.isRead(), article.isStarred()};
            }
        });
        return result;
    }
    // Comes out in link order because it walks the ordered map, which is why tests can compare it
    // with sorted literal lists.
    std::vector<std::string> unreadLinks() {
        std::vector<std::string> links;
        for (const auto& [link, state] : states()) {
            if (!state.read) links.push_back(link);
        }
        return links;
    }

    std::shared_ptr<test::ArticlesRecordingDelegate> delegate;
};

using Links = std::vector<std::string>;

// Marking read sets a read date only where none exists: the unread article gets one later than two
// days ago, while the read one keeps its own. Marking unread clears the date and puts the article
// back in its feed's unread relation.
TEST_F(ArticlesMarkingTest, ReadKeepsAnEarlierReadDateAndUnreadClearsIt) {
    Feed feed = makeFeed("news");
    const Date earlier = daysAgo(2);
    // In each seed the fourth and fifth values are unread and starred, and the sixth is the read
    // date. So "read" starts read, not starred, and dated two days ago.
    auto articles = makeArticles(feed, {{"unread", daysAgo(3)}, {"read", daysAgo(3), Date::now(), false, false, earlier}});
    runCounting([&](auto done) { source->setRead(articles, true, done); });
    background().performAndWait([&] {
        EXPECT_TRUE(articles[0].isRead());
        ASSERT_TRUE(articles[0].readDate());
        EXPECT_GT(articles[0].readDate()->seconds, earlier.seconds);
        EXPECT_EQ(articles[1].readDate(), earlier);
    });
    runCounting([&](auto done) { source->setRead(articles[1], false, done); });
    background().performAndWait([&] {
        EXPECT_FALSE(articles[1].isRead());
        EXPECT_FALSE(articles[1].readDate());
        EXPECT_EQ(articles[1].unreadInFeed(), feed);
    });
    // Read changes reach the delegate only through the list.
    EXPECT_FALSE(delegate->contains("updated 1"));
    // Nothing to mark still completes.
    runCounting([&](auto done) { source->setRead(std::vector<Article>{}, true, done); });
}

// Starring completes before it returns. The delegate gets one "updated N" event per call, N being
// the articles changed; the empty call still completes but adds no event.
TEST_F(ArticlesMarkingTest, StarringIsSynchronousAndTellsTheDelegate) {
    Feed feed = makeFeed("news");
    auto articles = makeArticles(feed, {{"one", daysAgo(1)}, {"two", daysAgo(1)}});
    int calls = 0;
    source->setStarred(articles, true, [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"updated 2"}));
    EXPECT_EQ(states()["one"], (State{false, true}));
    // Both starred articles now show in the starred hash list.
    EXPECT_EQ(source->starredArticleHashes().size(), 2u);
    source->setStarred(articles[0], false, [&] { ++calls; });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(states()["one"], (State{false, false}));
    source->setStarred(std::vector<Article>{}, true, [&] { ++calls; });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"updated 2", "updated 1"}));
}

// One link in two feeds is one article to the user: reading, starring or
// unstarring either copy, or marking its feed read, turns both.
TEST_F(ArticlesMarkingTest, TheCopiesOfOneLinkTurnTogether) {
    Feed a = makeFeed("a");
    Feed b = makeFeed("b");
    // copyInA and the first article of b share the link "s". "b-only" shows that marking feed a
    // read reaches no further than the shared link.
    const Article copyInA = makeArticle(a, "s", daysAgo(1));
    makeArticles(b, {{"s", daysAgo(1)}, {"b-only", daysAgo(1)}});
    // Counts the stored articles with link "s" that are starred, or read when starred is false; 2
    // means both copies turned.
    auto copies = [&](bool starred) {
        int count = 0;
        background().performAndWait([&] {
            for (const Article& article : makeHandles<Article>(background().fetch(Article::fetchRequest())->all())) {
                if (*article.link() == "s" && (starred ? article.isStarred() : article.isRead())) ++count;
            }
        });
        return count;
    };
    // Brings both copies back to unread through copyInA before each feed pass, so every pass
    // starts from zero read copies.
    auto unreadAgain = [&] {
        runCounting([&](auto done) { source->setRead(copyInA, false, done); });
        EXPECT_EQ(copies(false), 0);
    };

    runCounting([&](auto done) { source->setRead(copyInA, true, done); });
    EXPECT_EQ(copies(false), 2);
    source->setStarred(copyInA, true, [] {});
    EXPECT_EQ(copies(true), 2);
    // One starring call on one copy reports two changed articles.
    EXPECT_EQ(delegate->events().back(), "updated 2");
    source->setStarred(copyInA, false, [] {});
    EXPECT_EQ(copies(true), 0);

    // Marking a feed read, at once in the store or object by object while
    // the context has changes pending.
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "changes pending" : "in the store");
        unreadAgain();
        // An unsaved tag leaves the background context with changes pending, which sends marking
        // down its object-by-object path.
        if (pending) background().performAndWait([&] { Tag::insert(background()).setName("pending"); });
        runCounting([&](auto done) { source->markAllAsRead(mainHandle(Node(a.object())), done); });
        EXPECT_EQ(copies(false), 2);
        EXPECT_EQ(unreadLinks(), Links{"b-only"});
        // Rolling back drops the pending tag, so the next pass starts without it.
        background().performAndWait([&] { background().rollback(); });
    }
}

TEST_F(ArticlesMarkingTest, MarkAllAsReadFollowsTheSelection) {
    // Makes and saves one folder that holds feeds a and b; feed c stays outside it.
    auto folder = [&] {
        std::optional<Folder> made;
        background().performAndWait([&] {
            made = Folder::insert(background());
            made->setName("folder");
            made->setSortName("folder");
            ASSERT_TRUE(background().save().ok());
        });
        return *made;
    }();
    Feed a = makeFeed("a", std::nullopt, folder);
    Feed b = makeFeed("b", std::nullopt, folder);
    Feed c = makeFeed("c");
    const Links everything{"a-plain", "a-starred", "b-plain", "b-starred", "c-plain", "c-starred"};
    // Sets every article back to unread, in its feed's unread relation and with no read date. It
    // then settles the main queue so that the source sees the saved change.
    auto reset = [&] {
        background().performAndWait([&] {
            for (const Article& article : makeHandles<Article>(background().fetch(Article::fetchRequest())->all())) {
                article.setUnreadInFeed(article.feed());
                article.setReadDate(std::nullopt);
            }
            ASSERT_TRUE(background().save().ok());
        });
        settleMain();
    };
    for (const Feed& feed : {a, b, c}) {
        const std::string name = *[&] {
            std::optional<std::string> n;
            background().performAndWait([&] { n = feed.name(); });
            return n;
        }();
        // Each feed gets a plain article from forty days ago and a starred, unread one from a day
        // ago.
        makeArticles(feed, {{name + "-plain", daysAgo(40)}, {name + "-starred", daysAgo(1), Date::now(), true, true}});
    }
    settleMain();

    struct Case {
        const char* what;
        std::function<void(ArticlesSource::Completion)> run;
        Links unreadAfter;
    };
    const std::vector<Case> cases = {
        {"starred filter of one feed: its starred unread only",
         [&](auto done) {
             source->setFeedsInfo(ArticlesSourceFeedsInfo(std::vector<Feed>{mainHandle(a)}, ArticlesSourceFilter::starred));
             source->markAllAsRead(done);
         },
         {"a-plain", "b-plain", "b-starred", "c-plain", "c-starred"}},
        {"today filter: nothing of today",
         [&](auto done) {
             // The expected result keeps all six articles unread, so none of the seeded dates
             // falls inside the today filter.
             source->setFeedsInfo(ArticlesSourceFeedsInfo(std::nullopt, ArticlesSourceFilter::today));
             source->markAllAsRead(done);
         },
         everything},
        {"unread filter of two feeds",
         [&](auto done) {
             source->setFeedsInfo(
                 ArticlesSourceFeedsInfo(std::vector<Feed>{mainHandle(a), mainHandle(c)}, ArticlesSourceFilter::unread));
             source->markAllAsRead(done);
         },
         {"b-plain", "b-starred"}},
        {"an empty feed set means all feeds, as the list shows",
         [&](auto done) {
             // An empty feed vector selects every feed, so every link ends read.
             source->setFeedsInfo(ArticlesSourceFeedsInfo(std::vector<Feed>{}, std::nullopt));
             source->markAllAsRead(done);
         },
         {}},
        {"search results",
         [&](auto done) {
             source->setFeedsInfo(ArticlesSourceFeedsInfo(std::nullopt, std::nullopt));
             std::vector<graph::ObjectID> ids;
             // Takes the first article the list shows; the expected result below holds only if
             // that is c-starred.
             main().performAndWait([&] { ids = {source->article(0)->objectID()}; });
             source->setArticleIDs(ids);
             source->reload(true);
             source->markAllAsRead(done);
             // The search is cleared right after marking starts, so marking must act on the
             // selection it had when called, or this case would mark everything.
             source->setArticleIDs(std::nullopt);
             source->reload(true);
         },
         {"a-plain", "a-starred", "b-plain", "b-starred", "c-plain"}},
        {"a folder node", [&](auto done) { source->markAllAsRead(folder, done); }, {"c-plain", "c-starred"}},
        {"a feed node", [&](auto done) { source->markAllAsRead(mainHandle(Node(b.object())), done); },
         {"a-plain", "a-starred", "c-plain", "c-starred"}},
        {"all feeds", [&](auto done) { source->markAllFeedsAsRead(done); }, {}},
    };
    // Marking writes the store at once, or object by object while a context
    // has changes of its own pending; both ways give the same result.
    for (const bool pending : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pending ? " (changes pending)" : ""));
            reset();
            if (pending) {
                // Gives both contexts an unsaved tag, so each has changes of its own pending.
                for (graph::Context* context : {&main(), &background()})
                    context->performAndWait([&] { Tag::insert(*context).setName("pending"); });
            }
            runCounting(c.run);
            EXPECT_EQ(unreadLinks(), c.unreadAfter);
            // Rolling back both contexts drops the pending tags before the next case.
            for (graph::Context* context : {&main(), &background()}) context->performAndWait([&] { context->rollback(); });
        }
    }
}

// Operations with nothing to do must still run their completion exactly once, as runCounting
// checks.
TEST_F(ArticlesMarkingTest, NothingToMarkStillCompletesOnce) {
    Feed feed = makeFeed("news");
    makeArticle(feed, "one", daysAgo(1));
    // The node source has not loaded its feeds yet.
    ArticlesSource unloaded(controller, [] { return std::optional<std::vector<Feed>>(); });
    runCounting([&](auto done) { unloaded.markAllFeedsAsRead(done); });
    runCounting([&](auto done) { unloaded.markAllAsRead(done); });
    // A folder without feeds, and a feed without unread articles.
    std::optional<Folder> empty;
    background().performAndWait([&] {
        empty = Folder::insert(background());
        ASSERT_TRUE(background().save().ok());
    });
    runCounting([&](auto done) { source->markAllAsRead(*empty, done); });
    runCounting([&](auto done) { source->markAllAsRead(feed, done); });
    // The second call on the same feed finds nothing unread and must still complete once.
    runCounting([&](auto done) { source->markAllAsRead(feed, done); });
    EXPECT_TRUE(unreadLinks().empty());
}

// The article whose hash is set to zero is unread and starred, yet it appears in neither list.
TEST_F(ArticlesMarkingTest, HashListsLeaveOutZero) {
    Feed feed = makeFeed("news");
    auto articles = makeArticles(feed, {{"unread", daysAgo(1)},
                                        {"read-starred", daysAgo(1), Date::now(), false, true},
                                        {"zero", daysAgo(1), Date::now(), true, true}});
    background().performAndWait([&] {
        articles[2].setTallowmereHash(0);
        ASSERT_TRUE(background().save().ok());
    });
    EXPECT_EQ(source->unreadArticleHashes(), (std::vector<std::int64_t>{test::hashOf("unread")}));
    EXPECT_EQ(source->starredArticleHashes(), (std::vector<std::int64_t>{test::hashOf("read-starred")}));
}

// Once the shared controller and node source are replaced, the shared articles source counts both
// unread articles, and marking all feeds through it reads them.
TEST_F(ArticlesMarkingTest, SharedSourceMarksTheFeedsOfTheSharedNodeSource) {
    Feed feed = makeFeed("news");
    makeArticles(feed, {{"one", daysAgo(1)}, {"two", daysAgo(2)}});
    DataController::replaceShared(controller);
    NodesSource::replaceShared(NodesSource::make(controller));
    EXPECT_EQ(ArticlesSource::shared().articlesCount(ArticlesSourceFilter::unread), 2u);
    runCounting([&](auto done) { ArticlesSource::shared().markAllFeedsAsRead(done); });
    EXPECT_TRUE(unreadLinks().empty());
}

// The cloud record was modified a day ago; each row is one article before and after.
TEST_F(ArticlesMarkingTest, SyncPassesBoundedByTheRecordDate) {
    const Date recordDate = daysAgo(1);
    // unread, readDate and starred give the state here. The two cloud flags decide whether the
    // link's hash goes into each cloud list, and expected holds read, then starred, after the
    // sync.
    struct Row {
        const char* link;
        Date published;
        bool unread;
        std::optional<Date> readDate;
        bool starred;
        bool unreadInCloud;
        bool starredInCloud;
        State expected;
    };
    // For example, "read-after-record" was read half a day ago, after the record's date a day ago.
    // So although the cloud lists it unread, it stays read.
    const std::vector<Row> rows = {
        // Read pass: unread here, not in the cloud list, published before the record.
        {"unread-here-read-there", daysAgo(3), true, std::nullopt, false, false, false, {true, false}},
        {"published-after-record", daysAgo(0.5), true, std::nullopt, false, false, false, {false, false}},
        {"unread-both", daysAgo(3), true, std::nullopt, false, true, false, {false, false}},
        // Unread pass: read here, unread in the cloud, unless read here after the record.
        {"read-before-record", daysAgo(3), false, daysAgo(2), false, true, false, {false, false}},
        {"read-without-date", daysAgo(3), false, std::nullopt, false, true, false, {false, false}},
        {"read-after-record", daysAgo(3), false, daysAgo(0.5), false, true, false, {true, false}},
        {"read-both", daysAgo(3), false, daysAgo(2), false, false, false, {true, false}},
        // Star and unstar passes have no bound.
        {"star-there", daysAgo(0.5), false, daysAgo(2), false, false, true, {true, true}},
        {"unstar-there", daysAgo(3), false, daysAgo(2), true, false, false, {true, false}},
        {"starred-both", daysAgo(0.5), false, daysAgo(2), true, false, true, {true, true}},
    };
    Feed feed = makeFeed("news");
    std::vector<test::ArticlesStoreTest::ArticleSeed> seeds;
    std::vector<std::int64_t> unreadHashes, starredHashes;
    for (const Row& row : rows) {
        seeds.push_back({row.link, row.published, Date::now(), row.unread, row.starred, row.readDate});
        if (row.unreadInCloud) unreadHashes.push_back(test::hashOf(row.link));
        if (row.starredInCloud) starredHashes.push_back(test::hashOf(row.link));
    }
    makeArticles(feed, seeds);

    std::atomic<int> calls = 0;
    std::atomic<bool> onUpdateQueue = false;
    // The completion records whether it runs on the articles update queue, which the check below
    // requires.
    source->applySyncInfo(unreadHashes, starredHashes, recordDate, [&] {
        onUpdateQueue = source->articlesUpdateQueue().isCurrent();
        ++calls;
    });
    ASSERT_TRUE(runMainUntil([&] { return calls.load() > 0; }));
    EXPECT_TRUE(onUpdateQueue.load());
    auto after = states();
    for (const Row& row : rows) EXPECT_EQ(after[row.link], row.expected) << row.link;
    // The star pass and the unstar pass each change one article here, so the delegate sees an
    // "updated 1" event.
    EXPECT_TRUE(delegate->contains("updated 1"));

    // Empty cloud lists: every unread article published before the record is
    // read, every starred one unstarred.
    source->applySyncInfo(std::vector<std::int64_t>{}, std::vector<std::int64_t>{}, recordDate, [&] { ++calls; });
    ASSERT_TRUE(runMainUntil([&] { return calls.load() > 1; }));
    after = states();
    for (const auto& [link, state] : after) {
        EXPECT_FALSE(state.starred) << link;
        // Only "published-after-record" stays unread, because it was published after the record's
        // date.
        EXPECT_EQ(state.read, link != "published-after-record")
            << link;
    }
    settleMain();
    // Settling before the count makes a duplicate run of either completion show up.
    EXPECT_EQ(calls.load(), 2);
}


// The cloud's lists are written in batches, on articles looked up beside the
// writes: every batch lands, each article in its own feed, and a change made
// here since the last upload is kept.
TEST_F(ArticlesMarkingTest, SyncListsReachEveryBatchInEachArticlesOwnFeed) {
    // Three more than one batch per feed makes each feed's share of the lists cross a batch
    // boundary.
    const std::size_t perFeed = ArticlesSource::syncBatchSize + 3;
    const std::vector<std::string> names{"first", "second"};
    std::vector<Feed> feeds{makeFeed(names[0]), makeFeed(names[1])};
    std::vector<std::int64_t> unreadHashes, starredHashes, knownHashes;
    for (std::size_t f = 0; f < feeds.size(); ++f) {
        std::vector<test::ArticlesStoreTest::ArticleSeed> seeds;
        for (std::size_t i = 0; i < perFeed; ++i) {
            const std::string link = names[f] + "-" + std::to_string(i);
            seeds.push_back({link, daysAgo(3), Date::now(), false, false, daysAgo(2)});
            knownHashes.push_back(test::hashOf(link));
            starredHashes.push_back(test::hashOf(link));
            // first-0 is left out of the cloud's unread list, so the cloud holds it read. Every
            // article is starred in the cloud.
            if (link != "first-0") unreadHashes.push_back(test::hashOf(link));
        }
        makeArticles(feeds[f], seeds);
    }
    std::sort(knownHashes.begin(), knownHashes.end());
    // Unread here after the upload: the cloud, which lists it read, leaves it so.
    std::optional<Article> changedHere = source->article("first-0", "");
    ASSERT_TRUE(changedHere);
    runCounting([&](auto done) { source->setRead(*changedHere, false, done); });

    runCounting([&](auto done) {
        // Every other article is read here and unread in the cloud, and all are starred there, so
        // both lists reach every article in every batch.
        source->applySyncInfo(unreadHashes, starredHashes, knownHashes, Date::now(), done);
    });
    auto uri = [](const std::optional<Feed>& feed) { return feed ? feed->objectID().uriRepresentation() : "none"; };
    std::size_t checked = 0;
    background().performAndWait([&] {
        for (const Article& article : makeHandles<Article>(background().fetch(Article::fetchRequest())->all())) {
            const std::optional<Feed> feed = article.feed();
            ASSERT_TRUE(feed);
            // Compares object URIs, with "none" for a missing relation, so a wrong or missing feed
            // fails with the article's link beside readable values.
            EXPECT_EQ(uri(article.unreadInFeed()), uri(feed)) << *article.link();
            EXPECT_EQ(uri(article.starredInFeed()), uri(feed)) << *article.link();
            ++checked;
        }
    });
    // Both feeds' articles were all visited: twice one batch plus three.
    EXPECT_EQ(checked, 2 * perFeed);
}

// Lists longer than one statement binds values for (32 766): the search's
// identifiers and the cloud's hashes, each mostly of articles not stored here.
TEST_F(ArticlesMarkingTest, ListsLongerThanAStatementTakesReachTheStore) {
    constexpr std::int64_t others = 40'000;
    Feed feed = makeFeed("news");
    const std::vector<Article> stored = makeArticles(feed, {{"found", daysAgo(3), Date::now(), true, false},
                                                            {"starred-there", daysAgo(3), Date::now(), false, false, daysAgo(2)},
                                                            {"left", daysAgo(3), Date::now(), true, false}});

    std::vector<graph::ObjectID> found;
    // Identifiers of the article entity with keys 1 000 001 to 1 040 000, ahead of the one real
    // identifier pushed after them.
    for (std::int64_t key = 1; key <= others; ++key) found.emplace_back(stored[0].objectID().entity(), 1'000'000 + key);
    found.push_back(stored[0].objectID());
    source->setArticleIDs(found);
    source->setResultsControllerNeedsUpdate(true);
    source->updateResultsController();
    // Of the forty thousand and one identifiers, the list shows only the real article.
    EXPECT_EQ(listedLinks(), (Links{"found"}));

    std::vector<std::int64_t> unread, starred;
    for (std::int64_t hash = 1; hash <= others; ++hash) {
        // Even numbers from 2 to 80 000 pad both cloud lists ahead of the real hashes appended
        // after them.
        unread.push_back(hash * 2);
        starred.push_back(hash * 2);
    }
    unread.push_back(test::hashOf("left"));
    starred.push_back(test::hashOf("starred-there"));
    runCounting([&](auto done) { source->applySyncInfo(unread, starred, daysAgo(1), done); });
    // "found" is missing from the unread list and was published before the record, so it ends
    // read. "starred-there" stays read and turns starred, and "left", listed unread, stays unread.
    EXPECT_EQ(states(), (std::map<std::string, State>{{"found", {true, false}},
                                                      {"starred-there", {true, true}},
                                                      {"left", {false, false}}}));
}

}  // namespace
