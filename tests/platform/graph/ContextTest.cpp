/*
 * Tests a graph store's contexts against a SQLite file that the fixture opens in dir: saving,
 * merging from private contexts into main, merge policies, inverse relations and cascades, object
 * IDs and their URIs, fetches over unsaved changes, batched fetches, batch deletes, failed saves
 * and schema growth. The two helpers build unsaved Feed and Article objects inside a context's
 * block. Each test touches objects only inside performAndWait blocks of their context. It takes
 * the store's mutex before running SQL directly on the store's connection. To reopen a file, a
 * test resets the context, then the container, then opens again.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "GraphTestModel.h"
#include "platform/graph/Store.h"

using namespace tallowmere::graph;
using namespace tallowmere::graph::test;

namespace {
// Inserts an unsaved Feed with the given name and url. Every caller here is already inside a
// performAndWait block of that context, and nothing reaches the store until the caller saves.
ObjectPtr makeFeed(Context& context, const std::string& name, const std::string& url) {
    auto feed = context.insert("Feed");
    feed->setString("name", name);
    feed->setString("url", url);
    return feed;
}

// Points the new article at feed through both feed and unreadInFeed, so it counts in the feed's
// articles and in its unreadArticles. date is the sort key later tests use; for example, an
// article dated 25 sorts between ones dated 20 and 30.
ObjectPtr makeArticle(Context& context, const ObjectPtr& feed, const std::string& title, double date) {
    auto article = context.insert("Article");
    article->setString("title", title);
    article->setDate("date", Date{date});
    article->setToOne("feed", feed);
    article->setToOne("unreadInFeed", feed);
    return article;
}
}  // namespace

using ContextTest = GraphTest;

// Checks that the identifier is 36 characters long and reads back unchanged after the container is
// closed and reopened, and that SQLite reports WAL journaling and foreign keys on.
TEST_F(ContextTest, StoreHasWalForeignKeysAndAPersistentIdentifier) {
    std::string identifier = container->storeIdentifier();
    EXPECT_EQ(identifier.size(), 36u);
    {
        // The connection is shared with the contexts, so direct SQL holds the store's mutex; the
        // guard ends at the closing brace, before the container is reset.
        std::lock_guard lock(container->store().mutex());
        auto* mode = container->store().db().prepare("PRAGMA journal_mode");
        ASSERT_TRUE(mode && mode->step());
        EXPECT_EQ(mode->text(0), "wal");
        // Resetting after the one step finishes the statement before the lock is released and the
        // next statement is prepared.
        mode->reset();
        auto* keys = container->store().db().prepare("PRAGMA foreign_keys");
        ASSERT_TRUE(keys && keys->step());
        EXPECT_EQ(keys->integer(0), 1);
        keys->reset();
    }
    // The context goes before its container; the reopened container must read the identifier kept
    // in the file instead of making a new one.
    main.reset();
    container.reset();
    container = open();
    main = container->mainContext();
    EXPECT_EQ(container->storeIdentifier(), identifier);
}

// Key indexes list only rows with a target; a file whose index lists every
// row (as files made earlier do) gets the narrower one when opened, and the
// log of a large save is copied back once the store closes.
TEST_F(ContextTest, KeyIndexesLeaveOutRowsWithoutATargetAlsoInOlderFiles) {
    // Returns the CREATE INDEX text SQLite keeps for the unreadInFeed key index, or an empty
    // string if the index is absent, so a missing index shows as a failed find.
    auto keyIndexSQL = [&] {
        std::lock_guard lock(container->store().mutex());
        auto* row = container->store().db().prepare(
            "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = 'ix_article_unreadInFeed_id'");
        std::string sql = row && row->step() ? row->text(0) : "";
        if (row) row->reset();
        return sql;
    };
    // A fresh store makes the partial index, listing only rows whose unreadInFeed_id is not NULL.
    EXPECT_NE(keyIndexSQL().find("WHERE \"unreadInFeed_id\" IS NOT NULL"), std::string::npos) << keyIndexSQL();
    {
        std::lock_guard lock(container->store().mutex());
        auto& db = container->store().db();
        // Replacing it with an index over every row gives the file the shape that the reopen below
        // must narrow.
        ASSERT_TRUE(db.exec("DROP INDEX ix_article_unreadInFeed_id").ok());
        ASSERT_TRUE(db.exec("CREATE INDEX ix_article_unreadInFeed_id ON article(unreadInFeed_id)").ok());
    }
    main->performAndWait([&] {
        auto feed = main->insert("Feed");
        // 3000 articles with a 2000-byte body each make the single save large; every odd i sets
        // unreadInFeed, so 1500 of the 3000 rows have a target.
        for (int i = 0; i < 3000; ++i) {
            auto article = main->insert("Article");
            article->setString("body", std::string(2000, 'x'));
            article->setToOne("feed", feed);
            if (i % 2) article->setToOne("unreadInFeed", feed);
        }
        ASSERT_TRUE(main->save().ok());
    });
    main.reset();
    container.reset();
    // Once the container has closed, the -wal file must be gone, meaning its pages were copied
    // back into store.sqlite.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "store.sqlite-wal"));
    container = open();
    main = container->mainContext();
    // The reopen rewrote the index with a WHERE clause, and the rows with a target still count
    // 1500.
    EXPECT_NE(keyIndexSQL().find(" WHERE "), std::string::npos) << keyIndexSQL();
    FetchRequest unread("Article");
    unread.predicate = Predicate::notNil("unreadInFeed");
    main->performAndWait([&] { EXPECT_EQ(main->count(unread).value(), 1500u); });
}

// An index of the model missing from a table with rows (an older program
// dropped it) takes a read of the whole table: a deferring open leaves it for
// later, and meanwhile the store answers without it.
TEST_F(ContextTest, ADeferringOpenLeavesTheIndexesOfFilledTablesForLater) {
    // True while SQLite's schema table still lists ix_article_date.
    auto dateIndexed = [&] {
        std::lock_guard lock(container->store().mutex());
        auto* row = container->store().db().prepare("SELECT 1 FROM sqlite_schema WHERE name = 'ix_article_date'");
        const bool found = row && row->step();
        if (row) row->reset();
        return found;
    };
    // A case gives whether the open defers indexes, whether the article table holds a row when the
    // index is dropped, and whether the index must exist right after the open.
    struct Case {
        const char* name;
        bool deferIndexes;
        bool rows;
        bool indexedAtOpen;
    };
    // Only a deferring open over a table with rows leaves the index missing; an empty table is
    // indexed at once even when deferring.
    const Case cases[] = {
        {"made at open", false, true, true},
        {"deferred on a filled table", true, true, false},
        {"an empty table's made at once", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        main.reset();
        container.reset();
        // Each case starts from a new file, so the row and the dropped index of one case do not
        // carry into the next.
        std::filesystem::remove(dir.path() / "store.sqlite");
        container = open();
        main = container->mainContext();
        if (c.rows)
            main->performAndWait([&] {
                makeArticle(*main, makeFeed(*main, "Alpha", "https://a.example/feed"), "One", 1000);
                ASSERT_TRUE(main->save().ok());
            });
        {
            std::lock_guard lock(container->store().mutex());
            // The model's index is dropped directly in SQL, and the next open has to notice that
            // it is missing.
            ASSERT_TRUE(container->store().db().exec("DROP INDEX ix_article_date").ok());
        }
        main.reset();
        container.reset();
        const std::string path = (dir.path() / "store.sqlite").string();
        // Opens through Container::open with explicit options, so deferIndexes can be set per
        // case; value() assumes the open succeeds.
        container = Container::open(path, readerModel(), {.deferIndexes = c.deferIndexes}).value();
        main = container->mainContext();
        EXPECT_EQ(dateIndexed(), c.indexedAtOpen);
        FetchRequest dated("Article");
        dated.predicate = Predicate::notNil("date");
        // The count answers with or without the index: 1 when the case wrote a row, 0 otherwise.
        main->performAndWait([&] { EXPECT_EQ(main->count(dated).value(), c.rows ? 1u : 0u); });
        // Called in every case, including those where nothing was deferred; it must succeed each
        // time and leave the index present.
        ASSERT_TRUE(container->store().createDeferredIndexes().ok());
        EXPECT_TRUE(dateIndexed());
    }
}

// A private context renames a feed and adds two articles. The save reaches the main context
// through an automatic merge, seen by an observer, and updates the feed object main already holds
// instead of replacing it.
TEST_F(ContextTest, SaveInPrivateContextReachesMainContextThroughMerging) {
    // The main context holds the feed loaded before the background change.
    main->performAndWait([&] {
        makeFeed(*main, "Alpha", "https://a.example/feed");
        ASSERT_TRUE(main->save().ok());
    });
    ObjectPtr mainFeed;
    main->performAndWait([&] {
        FetchRequest request("Feed");
        auto feeds = main->fetch(request);
        ASSERT_TRUE(feeds.ok());
        ASSERT_EQ(feeds->size(), 1u);
        // mainFeed is kept outside the block, so the test can later check that this same object
        // took the merged values.
        mainFeed = feeds->at(0);
        EXPECT_EQ(mainFeed->string("name"), "Alpha");
        EXPECT_EQ(mainFeed->count("articles"), 0u);
    });
    ObjectID feedID = mainFeed->objectID();

    auto background = container->newPrivateContext("test_background_queue");
    background->performAndWait([&] {
        // Loads the row by the ID main got after saving, so both contexts work on the same feed.
        auto feed = background->existingObject(feedID);
        ASSERT_TRUE(feed.ok());
        feed.value()->setString("name", "Alpha renamed");
        makeArticle(*background, feed.value(), "One", 100);
        makeArticle(*background, feed.value(), "Two", 200);
        ASSERT_TRUE(background->save().ok());
    });
    std::atomic<bool> merged = false;
    // The flag is true only while the latest change set carries inserted objects, which the merge
    // of the two new articles does.
    struct Watch : ContextObserver {
        std::atomic<bool>* flag;
        void contextDidChange(const ChangeSet& changes) override { *flag = !changes.inserted.empty(); }
    } watch;
    watch.flag = &merged;
    main->addObserver(&watch);
    // runMainUntil runs the main queue so the merge can be delivered; the observer is removed
    // before watch leaves scope at the end of the test.
    ASSERT_TRUE(runMainUntil([&] { return merged.load(); }));
    main->removeObserver(&watch);
    main->performAndWait([&] {
        EXPECT_EQ(mainFeed->string("name"), "Alpha renamed");
        auto articles = mainFeed->toMany("articles");
        ASSERT_EQ(articles.size(), 2u);
        // The test expects the to-many in the order the articles were made: One, then Two.
        EXPECT_EQ(articles[0]->string("title"), "One");
        EXPECT_EQ(articles[1]->string("title"), "Two");
        // Both articles set unreadInFeed in makeArticle, so the merged inverse set counts two.
        EXPECT_EQ(mainFeed->count("unreadArticles"), 2u);
        EXPECT_EQ(articles[0]->toOne("feed"), mainFeed);
    });
}

// Runs once per policy. Each round, main and a non-merging private context change the same new
// feed, and main saves after the private save. The name conflicts and is settled by the policy;
// url changed on one side only and arrives under both.
TEST_F(ContextTest, MergePoliciesSettleAConflictingPropertyByProperty) {
    for (MergePolicy policy : {MergePolicy::storeTrumps, MergePolicy::objectTrumps}) {
        ObjectID id;
        main->performAndWait([&] {
            auto feed = makeFeed(*main, "Original", "https://a.example/");
            ASSERT_TRUE(main->save().ok());
            id = feed->objectID();
        });
        auto background = container->newPrivateContext();
        // Without automatic merging, neither side's view updates from the other's save, so the
        // conflict meets only at main's save.
        background->setAutomaticallyMergesChanges(false);
        ObjectPtr mainFeed;
        main->performAndWait([&] {
            mainFeed = main->existingObject(id).value();
            mainFeed->setString("name", "Main name");
        });
        background->performAndWait([&] {
            auto feed = background->existingObject(id).value();
            feed->setString("name", "Background name");
            feed->setString("url", "https://b.example/");
            ASSERT_TRUE(background->save().ok());
        });
        // The main context saves before the background save was merged.
        main->performAndWait([&] {
            // The policy is set just before the save that meets the conflict.
            main->setMergePolicy(policy);
            ASSERT_TRUE(main->save().ok());
            // The property only the other side changed arrives either way.
            EXPECT_EQ(mainFeed->string("url"), "https://b.example/");
            // storeTrumps keeps the background name already in the store; objectTrumps keeps
            // main's own name.
            EXPECT_EQ(mainFeed->string("name"), policy == MergePolicy::storeTrumps ? "Background name" : "Main name");
        });
        background->performAndWait([&] {
            auto feed = background->existingObject(id).value();
            // A refresh without merging drops the cached values, so the row main's save wrote is
            // read back.
            background->refresh(feed, false);
            EXPECT_EQ(feed->string("name"), policy == MergePolicy::storeTrumps ? "Background name" : "Main name");
            EXPECT_EQ(feed->string("url"), "https://b.example/");
        });
        runMainUntil([] { return true; });
    }
}

// Setting one side of a relation updates its inverse before any save, and to-many sets survive a
// reload. Deleting a folder cascades to its feeds and their articles but leaves tags.
TEST_F(ContextTest, RelationsAreKeptAsInversesAndCascadeOnDelete) {
    main->performAndWait([&] {
        auto folder = main->insert("Folder");
        folder->setString("name", "News");
        auto feed = makeFeed(*main, "Feed", "https://f.example/");
        auto other = makeFeed(*main, "Other", "https://o.example/");
        folder->add("feeds", feed);
        // add on the folder side fills in the feed's to-one folder.
        EXPECT_EQ(feed->toOne("folder"), folder);
        auto a1 = makeArticle(*main, feed, "a1", 1);
        auto a2 = makeArticle(*main, feed, "a2", 2);
        auto tag = main->insert("Tag");
        tag->setString("name", "design");
        a1->add("tags", tag);
        a2->add("tags", tag);
        EXPECT_EQ(tag->count("articles"), 2u);
        EXPECT_EQ(feed->count("articles"), 2u);
        EXPECT_EQ(feed->count("unreadArticles"), 2u);
        ASSERT_TRUE(main->save().ok());

        // Moving an article and marking it read changes the other sides.
        a2->setToOne("feed", other);
        // Clearing unreadInFeed takes a2 out of feed's unreadArticles, bringing the count from 2
        // to 1.
        a2->setToOne("unreadInFeed", nullptr);
        a2->setDate("readDate", Date{5});
        EXPECT_EQ(feed->toManyIDs("articles"), std::vector<ObjectID>{a1->objectID()});
        EXPECT_EQ(other->toManyIDs("articles"), std::vector<ObjectID>{a2->objectID()});
        EXPECT_EQ(feed->count("unreadArticles"), 1u);
        ASSERT_TRUE(main->save().ok());

        // Relations survive a trip through the store.
        main->refresh(feed, false);
        main->refresh(tag, false);
        EXPECT_EQ(feed->count("articles"), 1u);
        EXPECT_EQ(tag->toManyIDs("articles").size(), 2u);
        a1->remove("tags", tag);
        EXPECT_EQ(tag->count("articles"), 1u);
        ASSERT_TRUE(main->save().ok());

        // Deleting the folder takes its feed and the feed's articles; the tag stays.
        ObjectID a1ID = a1->objectID(), feedID = feed->objectID();
        // The delete marks feed and a1 deleted before any save. a2 had moved to other, which is
        // not in the folder, so it stays.
        main->deleteObject(folder);
        EXPECT_TRUE(feed->isDeleted());
        EXPECT_TRUE(a1->isDeleted());
        EXPECT_FALSE(a2->isDeleted());
        ASSERT_TRUE(main->save().ok());
        EXPECT_FALSE(main->existingObject(a1ID).ok());
        // After the save neither ID resolves, and a2 is the only Article row left.
        EXPECT_FALSE(main->existingObject(feedID).ok());
        auto count = main->count(FetchRequest("Article"));
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(count.value(), 1u);
        main->refresh(tag, false);
        EXPECT_EQ(tag->toManyIDs("articles"), std::vector<ObjectID>{a2->objectID()});
    });
}

// A new object has a temporary ID until obtainPermanentIDs or save, and the old temporary ID still
// finds it in the same context. A permanent ID's URI parses back to the same ID, but only for this
// store's identifier and a well-formed key.
TEST_F(ContextTest, TemporaryIDsBecomePermanentAndURIsRoundTrip) {
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "Feed", "https://f.example/");
        auto article = makeArticle(*main, feed, "a", 1);
        ObjectID temporary = article->objectID();
        EXPECT_TRUE(temporary.isTemporary());
        // Obtaining the permanent ID before any save also rewrites the feed's to-many list to the
        // new ID.
        ASSERT_TRUE(main->obtainPermanentIDs({article}).ok());
        ObjectID permanent = article->objectID();
        EXPECT_FALSE(permanent.isTemporary());
        EXPECT_EQ(main->object(temporary), article);  // the old ID still finds it in this context
        EXPECT_EQ(feed->toManyIDs("articles"), std::vector<ObjectID>{permanent});
        ASSERT_TRUE(main->save().ok());
        // The later save keeps the ID obtained before it and gives the feed a permanent ID of its
        // own.
        EXPECT_EQ(article->objectID(), permanent);
        EXPECT_FALSE(feed->objectID().isTemporary());

        std::string uri = permanent.uriRepresentation();
        EXPECT_EQ(uri, "tallowmere://" + container->storeIdentifier() + "/Article/p" + std::to_string(permanent.key()));
        auto back = container->objectID(uri);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, permanent);
        EXPECT_EQ(main->existingObject(*back).value(), article);
        EXPECT_EQ(container->objectID(feed->objectID().uriRepresentation())->entity()->name(), "Feed");
    });
    // Malformed and foreign URIs are refused.
    auto other = open("other.sqlite");
    ASSERT_TRUE(other);
    const std::string store = container->storeIdentifier();
    // Every entry must be refused: a URI with parts missing, a key without the p prefix, a
    // negative, zero, trailing-letter or out-of-range key, an unknown entity, a t prefix, another
    // scheme, or another store's identifier.
    for (const std::string& bad :
         {std::string(""), std::string("tallowmere://"), "tallowmere://" + store, "tallowmere://" + store + "/Article",
          "tallowmere://" + store + "/Article/p", "tallowmere://" + store + "/Article/12", "tallowmere://" + store + "/Article/p-3",
          "tallowmere://" + store + "/Article/p0", "tallowmere://" + store + "/Article/p12x", "tallowmere://" + store + "/Nope/p1",
          "tallowmere://" + store + "/Article/t1", "x-other://" + store + "/Article/p1",
          "tallowmere://" + other->storeIdentifier() + "/Article/p1", "tallowmere://" + store + "/Article/p99999999999999999999"}) {
        EXPECT_FALSE(container->objectID(bad).has_value()) << bad;
    }
    // A well-formed URI of a row that does not exist resolves to an ID but to no object.
    main->performAndWait([&] {
        // Parsing checks only the form and the store, so an unused key still gives an ID;
        // existingObject is what fails.
        auto id = container->objectID("tallowmere://" + store + "/Article/p424242");
        ASSERT_TRUE(id.has_value());
        EXPECT_FALSE(main->existingObject(*id).ok());
        // An ID of another store is not an object of this one.
        auto foreign = other->objectID("tallowmere://" + other->storeIdentifier() + "/Article/p1");
        // other parses its own URI, yet main refuses the resulting ID because it names another
        // store.
        EXPECT_FALSE(main->existingObject(*foreign).ok());
    });
}

// Keys keep rising even after the highest-keyed row is deleted, the Node rows are batch-deleted
// and the container is reopened; the new feed's key must be above the first one.
TEST_F(ContextTest, KeysAreNeverReusedAfterDeletesAndRestarts) {
    std::int64_t lastKey = 0;
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "F", "u");
        ASSERT_TRUE(main->save().ok());
        lastKey = feed->objectID().key();
        main->deleteObject(feed);
        ASSERT_TRUE(main->save().ok());
    });
    // Clears the Node rows as well, so the next key cannot be taken from the largest key left in a
    // row.
    ASSERT_TRUE(container->batchDelete("Node").ok());
    main.reset();
    container.reset();
    container = open();
    main = container->mainContext();
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "G", "v");
        ASSERT_TRUE(main->save().ok());
        EXPECT_GT(feed->objectID().key(), lastKey);
    });
}

// Fetch and count on a context combine the stored rows with its unsaved inserts, updates and
// deletes. They apply the predicate, the sort and the limit over that combined set, and return to
// the stored state after rollback.
TEST_F(ContextTest, FetchesSeeTheContextsOwnPendingChanges) {
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "Feed", "https://f.example/");
        for (int i = 0; i < 5; ++i) makeArticle(*main, feed, "stored " + std::to_string(i), i * 10);
        ASSERT_TRUE(main->save().ok());

        FetchRequest request("Article");
        request.predicate = Predicate::notNil("unreadInFeed");
        // Sorts by date with true as ascending, as the expected order below shows.
        request.sortDescriptors = {{"date", true, false}};
        auto before = main->fetch(request).value().all();
        ASSERT_EQ(before.size(), 5u);

        makeArticle(*main, feed, "pending", 25);                    // inserted, matches
        before[0]->setToOne("unreadInFeed", nullptr);               // updated, no longer matches
        before[4]->setDate("date", Date{-1});                       // updated, moves first
        main->deleteObject(before[2]);                              // deleted
        auto tag = main->insert("Tag");
        tag->setString("name", "Ärger");

        // Trace: the stored dates are 0, 10, 20, 30 and 40. stored 0 no longer matches and stored
        // 2 is deleted. stored 4 now has date -1 and the pending article has 25, giving -1, 10,
        // 25, 30: stored 4, stored 1, pending, stored 3.
        auto after = main->fetch(request);
        ASSERT_TRUE(after.ok());
        std::vector<std::string> titles;
        for (const auto& a : after.value()) titles.push_back(*a->string("title"));
        EXPECT_EQ(titles, (std::vector<std::string>{"stored 4", "stored 1", "pending", "stored 3"}));
        EXPECT_EQ(main->count(request).value(), 4u);
        // A limit of 2 caps both the ID fetch and the count.
        request.fetchLimit = 2;
        EXPECT_EQ(main->fetchObjectIDs(request).value().size(), 2u);
        EXPECT_EQ(main->count(request).value(), 2u);

        FetchRequest tags("Tag");
        // The test expects equalsFolded to match Ärger from arger, ignoring case and the
        // diacritic, and to find the unsaved tag.
        tags.predicate = Predicate::equalsFolded("name", "arger");
        tags.fetchLimit = 1;
        auto found = main->fetch(tags);
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->at(0), tag);

        // Gives one row of values per match, still limited to 2, with feed.url followed through
        // the relation; each value is a variant read with std::get.
        auto values = main->fetchValues(request, {"title", "feed.url"});
        ASSERT_TRUE(values.ok());
        ASSERT_EQ(values->size(), 2u);
        EXPECT_EQ(std::get<std::string>(values.value()[0][0]), "stored 4");
        EXPECT_EQ(std::get<std::string>(values.value()[0][1]), "https://f.example/");

        // rollback drops every unsaved change; with the limit back at 0, which sets no cap, the
        // five stored articles match again.
        main->rollback();
        EXPECT_FALSE(main->hasChanges());
        request.fetchLimit = 0;
        EXPECT_EQ(main->count(request).value(), 5u);
    });
}

// A batched fetch in a private context loads the first batch of 100 rows at once and leaves later
// rows as faults. The prefetched feed relation is loaded along with them.
TEST_F(ContextTest, BatchedFetchesLoadRowsLazilyAndPrefetchRelations) {
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "Feed", "https://f.example/");
        for (int i = 0; i < 250; ++i) makeArticle(*main, feed, "a" + std::to_string(i), i);
        ASSERT_TRUE(main->save().ok());
    });
    auto background = container->newPrivateContext();
    background->performAndWait([&] {
        FetchRequest request("Article");
        // Descending date, so index 0 is a249 and index 249 is a0.
        request.sortDescriptors = {{"date", false, false}};
        request.batchSize = 100;
        request.prefetchKeyPaths = {"feed"};
        auto articles = background->fetch(request);
        ASSERT_TRUE(articles.ok());
        ASSERT_EQ(articles->size(), 250u);
        auto first = articles->at(0);
        EXPECT_FALSE(first->isFault());
        EXPECT_EQ(first->string("title"), "a249");
        // The rest of the first batch is loaded, the next batch is not yet.
        EXPECT_FALSE(background->object(articles->objectIDs()[99])->isFault());
        EXPECT_TRUE(background->object(articles->objectIDs()[100])->isFault());
        // value on a to-one holds an ObjectID in a variant; the prefetch has already loaded that
        // feed.
        EXPECT_FALSE(background->object(std::get<ObjectID>(first->value("feed")))->isFault());
        EXPECT_EQ(articles->at(249)->string("title"), "a0");

        // The aggregate over the feeds' unread sets is one count.
        FetchRequest feeds("Feed");
        auto all = background->fetch(feeds).value().all();
        // All 250 articles are unread in the one feed, so the sum over the feeds is 250.
        EXPECT_EQ(background->sumOfCounts(all, "unreadArticles").value(), 250);
        FetchRequest empty("Folder");
        // A count predicate on the feeds relation; no folder exists, so the count is 0.
        empty.predicate = Predicate::count("feeds", Comparison::equal, 0);
        EXPECT_EQ(background->count(empty).value(), 0u);
    });
}

// batchDelete works on the store directly: the rows go and the store cascades to the articles, but
// an object already loaded in a context is not marked deleted.
TEST_F(ContextTest, BatchDeleteRemovesRowsWithoutTellingContexts) {
    ObjectPtr feed;
    main->performAndWait([&] {
        feed = makeFeed(*main, "F", "u");
        makeArticle(*main, feed, "a", 1);
        ASSERT_TRUE(main->save().ok());
    });
    ASSERT_TRUE(container->batchDelete("Feed").ok());
    main->performAndWait([&] {
        EXPECT_FALSE(feed->isDeleted());  // not told
        EXPECT_EQ(main->count(FetchRequest("Node")).value(), 0u);
        EXPECT_EQ(main->count(FetchRequest("Article")).value(), 0u);  // cascaded in the store
    });
    // An unknown entity fails, while an entity with no rows succeeds.
    EXPECT_FALSE(container->batchDelete("Nothing").ok());
    EXPECT_TRUE(container->batchDelete("Tag").ok());
}

// A save the database refuses returns saveFailed with SQLite's message. It keeps the context's
// changes and values, and a later save succeeds once the cause is gone.
TEST_F(ContextTest, AFailedSaveReportsAnErrorAndKeepsTheChanges) {
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "F", "u");
        ASSERT_TRUE(main->save().ok());
        {
            std::lock_guard lock(container->store().mutex());
            // The trigger aborts any update of node with the message refused, so the name change
            // below cannot be written.
            ASSERT_TRUE(container->store().db().exec(
                "CREATE TRIGGER refuse BEFORE UPDATE ON node BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
        }
        feed->setString("name", "G");
        auto saved = main->save();
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().code, GraphErrorCode::saveFailed);
        EXPECT_NE(saved.error().message.find("refused"), std::string::npos);
        EXPECT_TRUE(main->hasChanges());
        EXPECT_EQ(feed->string("name"), "G");
        {
            std::lock_guard lock(container->store().mutex());
            ASSERT_TRUE(container->store().db().exec("DROP TRIGGER refuse").ok());
        }
        // The same pending changes save once the trigger is dropped.
        EXPECT_TRUE(main->save().ok());
        EXPECT_FALSE(main->hasChanges());
    });
}

// Attributes keep "not set" apart from empty. After a refresh reads them from the store, an empty
// string and empty bytes come back as values and unset attributes as nullopt.
TEST_F(ContextTest, AttributesKeepAbsentApartFromEmpty) {
    main->performAndWait([&] {
        auto feed = makeFeed(*main, "", "u");
        feed->setBinary("icon", Bytes{});
        auto article = main->insert("Article");
        article->setReal("score", 2.5);
        // INT64_MIN checks that the lowest 64-bit value survives the store.
        article->setInteger("tallowmereHash", INT64_MIN);
        ASSERT_TRUE(main->save().ok());
        main->refresh(feed, false);
        main->refresh(article, false);
        EXPECT_EQ(feed->string("name"), std::optional<std::string>(""));
        EXPECT_EQ(feed->string("sortName"), std::nullopt);
        EXPECT_EQ(feed->binary("icon"), std::optional<Bytes>(Bytes{}));
        EXPECT_EQ(feed->date("lastUpdate"), std::nullopt);
        EXPECT_FALSE(feed->boolean("notifyUpdates"));
        EXPECT_EQ(article->real("score"), 2.5);
        EXPECT_EQ(article->integer("tallowmereHash"), INT64_MIN);
        // The test expects the conversion int16_t gives: 70000 minus 65536 is 4464.
        feed->setInteger("priority", 70000);  // 16 bits
        EXPECT_EQ(feed->integer("priority"), static_cast<std::int16_t>(70000));
    });
}

// refresh with false discards one object's unsaved changes and makes it a fault. refresh with true
// reloads the store's values but keeps the object's own changes on top.
TEST_F(ContextTest, RefreshDiscardsOneObjectsChangesOrKeepsThemWhenMerging) {
    main->performAndWait([&] {
        auto first = makeFeed(*main, "First", "https://1.example/");
        auto second = makeFeed(*main, "Second", "https://2.example/");
        ASSERT_TRUE(main->save().ok());
        first->setString("name", "First changed");
        second->setString("name", "Second changed");
        main->refresh(first, false);
        EXPECT_TRUE(first->isFault());
        EXPECT_EQ(first->string("name"), "First");
        EXPECT_FALSE(first->hasChanges());
        EXPECT_TRUE(main->hasChanges());  // the other object keeps its change
        // A refresh that merges keeps the object's own changes over the store's values.
        {
            std::lock_guard lock(container->store().mutex());
            // Changes the row outside the context, so only a refresh can show the new url.
            ASSERT_TRUE(container->store().db().exec("UPDATE node SET url = 'https://elsewhere.example/' WHERE name = 'Second'").ok());
        }
        main->refresh(second, true);
        EXPECT_EQ(second->string("name"), "Second changed");
        EXPECT_EQ(second->string("url"), "https://elsewhere.example/");
        // rollback then undoes the name change the merging refresh kept.
        main->rollback();
        EXPECT_FALSE(main->hasChanges());
        EXPECT_EQ(second->string("name"), "Second");
    });
}

// Reopening with readerModel(true) keeps the saved feed, gives it a language attribute that starts
// unset, and allows saving a Note. A file of non-database bytes and a model whose relation names
// an entity B it never defines are both refused.
TEST_F(ContextTest, SchemaGrowsWithTheModelAndBadFilesAreRefused) {
    main->performAndWait([&] {
        makeFeed(*main, "Kept", "https://k.example/");
        ASSERT_TRUE(main->save().ok());
    });
    main.reset();
    container.reset();
    auto reopened = Container::open((dir.path() / "store.sqlite").string(), readerModel(true));
    ASSERT_TRUE(reopened.ok()) << reopened.error().message;
    auto context = reopened.value()->mainContext();
    context->performAndWait([&] {
        auto feeds = context->fetch(FetchRequest("Feed")).value().all();
        ASSERT_EQ(feeds.size(), 1u);
        EXPECT_EQ(feeds[0]->string("name"), "Kept");
        EXPECT_EQ(feeds[0]->string("language"), std::nullopt);
        feeds[0]->setString("language", "en");
        context->insert("Note")->setString("text", "n");
        ASSERT_TRUE(context->save().ok());
    });

    {
        // 4096 bytes of x cannot be read as a SQLite database, so the open below must fail.
        std::ofstream garbage(dir.path() / "garbage.sqlite");
        garbage << std::string(4096, 'x');
    }
    auto refused = Container::open((dir.path() / "garbage.sqlite").string(), readerModel());
    EXPECT_FALSE(refused.ok());
    ModelDescription broken;
    broken.entity("A").toOne("b", "B", "a");
    EXPECT_FALSE(Container::open((dir.path() / "broken.sqlite").string(), broken).ok());
}

// Keys from two containers on one file, and from a container reopened later, never collide, and
// the reopened one hands out keys above all earlier ones.
TEST_F(ContextTest, PermanentIDsOfTwoConnectionsAndOfAReopenedStoreNeverMeet) {
    auto second = open();
    ASSERT_TRUE(second);
    auto other = second->mainContext();
    std::vector<std::int64_t> keys;
    auto obtain = [&](Context& context, int count) {
        context.performAndWait([&] {
            auto feed = makeFeed(context, "Feed", "https://f.example/");
            std::vector<ObjectPtr> articles;
            for (int n = 0; n < count; ++n) articles.push_back(makeArticle(context, feed, "a", n));
            ASSERT_TRUE(context.obtainPermanentIDs(articles).ok());
            for (const auto& article : articles) keys.push_back(article->objectID().key());
            ASSERT_TRUE(context.save().ok());
        });
    };
    // Each connection's second batch comes from the keys it reserved ahead.
    for (int round = 0; round < 2; ++round) {
        // Alternating main and other means each connection draws twice, with the other
        // connection's draw in between.
        obtain(*main, 3);
        obtain(*other, 3);
    }
    // Both connections are closed, each context before its container, before the file is opened
    // again.
    other.reset();
    second.reset();
    main.reset();
    container.reset();
    container = open();
    main = container->mainContext();
    obtain(*main, 1);
    // 13 keys in all, 3 per call for four calls plus 1; the set has the same size only if no key
    // repeats.
    std::set<std::int64_t> distinct(keys.begin(), keys.end());
    EXPECT_EQ(distinct.size(), keys.size());
    EXPECT_EQ(*distinct.rbegin(), keys.back()) << "the reopened store hands out keys after every earlier one";
}
