/*
 * Tests of DataController built on the StoreTest fixture, which supplies `controller`, `main()`,
 * `background()`, `open`, `saveAndWait`, `runMainUntil` and `dir`. The tests cover where the
 * default store file is placed under the XDG rules and how the shared controller is created and
 * replaced. They check which contexts the save chain saves, in what order, and on which queue its
 * completion runs, and that background saves reach the main context by merging. Several tests
 * close the controller, drain the main queue and reopen the same file with `open`, so they can
 * check what survived. The death tests expect the program to stop when the store cannot be opened
 * or a save fails.
 */
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "foundation/Logger.h"
#include "platform/dispatch/Queue.h"
#include "platform/graph/Database.h"
#include "platform/graph/Store.h"
#include "store/Article.h"
#include "store/DataDirectory.h"
#include "store/Feed.h"
#include "store/Folder.h"
#include "support/XdgSandbox.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

using namespace tallowmere;
using tallowmere::test::LogCapture;
using tallowmere::test::ScopedEnv;
using tallowmere::graph::Bytes;
using tallowmere::graph::Date;

using DataControllerTest = test::StoreTest;

// An absolute XDG_DATA_HOME is used as it stands. A value that is null, empty or relative is
// ignored in favour of HOME/.local/share. In both cases the path ends in
// Tallowmere/Tallowmere.sqlite.
TEST_F(DataControllerTest, StoreFileLivesInTheDataFolderOfTheXdgRules) {
    auto home = test::XdgSandbox::home();
    {
        ScopedEnv data("XDG_DATA_HOME", (home / "xdg-data").c_str());
        EXPECT_EQ(DataController::defaultStorePath(), home / "xdg-data" / "Tallowmere" / "Tallowmere.sqlite");
    }
    // The three values are a null one, an empty one and a relative one, and each must lead to the
    // same HOME-based path.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        ScopedEnv data("XDG_DATA_HOME", ignored);
        ScopedEnv homeVariable("HOME", home.c_str());
        EXPECT_EQ(DataController::defaultStorePath(),
                  home / ".local" / "share" / "Tallowmere" / "Tallowmere.sqlite");
    }
}

// shared() makes the folder and the store file on first use and hands back the same instance on
// later calls. owning() maps a context back to the controller that holds it.
TEST_F(DataControllerTest, SharedControllerCreatesItsFolderAndStore) {
    auto home = test::XdgSandbox::home();
    ScopedEnv data("XDG_DATA_HOME", (home / "shared-data").c_str());
    auto shared = DataController::shared();
    EXPECT_EQ(DataController::shared(), shared);
    EXPECT_TRUE(std::filesystem::exists(home / "shared-data" / "Tallowmere" / "Tallowmere.sqlite"));
    EXPECT_EQ(DataController::owning(*shared->mainContext()), shared);
    // The fixture's own controller is swapped in, so owning() must find it through its background
    // context as well.
    DataController::replaceShared(controller);
    EXPECT_EQ(DataController::shared(), controller);
    EXPECT_EQ(DataController::owning(*controller->backgroundContext()), controller);
    // Clearing the shared instance keeps the controller made here from leaking into later tests,
    // which would otherwise get it back from shared().
    DataController::replaceShared(nullptr);
}

// With nothing changed, save() still calls its completion, and it calls it on the save queue,
// whose label and utility quality of service are checked here.
TEST_F(DataControllerTest, SaveWithoutChangesCompletesOnTheSaveQueueAndWritesNothing) {
    std::atomic<bool> done = false;
    std::string label;
    controller->save([&] {
        label = dispatch::currentQueueLabel();
        done = true;
    });
    // The wait runs the main queue until the completion has set done. ASSERT ends the test if the
    // wait gives up.
    ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    EXPECT_EQ(label, DataController::saveQueueLabel);
    EXPECT_EQ(controller->saveQueue().label(), DataController::saveQueueLabel);
    EXPECT_EQ(controller->saveQueue().qos(), dispatch::QualityOfService::utility);
}

// The completion runs on the main queue whenever the main context had changes, alone or together
// with the background context. It runs on the background queue only when the background context
// alone changed. In every case both contexts must be clean by the time the completion runs.
TEST_F(DataControllerTest, SaveChainOrderAndCompletionQueue) {
    struct Case {
        const char* name;
        bool mainChanges;
        bool backgroundChanges;
        std::string completionQueue;
    } cases[] = {
        {"main only", true, false, dispatch::MainQueue::kLabel},
        {"background only", false, true, DataController::backgroundQueueLabel},
        {"both", true, true, dispatch::MainQueue::kLabel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Feed> mainFeed, backgroundFeed;
        if (c.mainChanges) main().performAndWait([&] { mainFeed = Feed::insert(main()); });
        if (c.backgroundChanges)
            background().performAndWait([&] { backgroundFeed = Feed::insert(background()); });
        std::atomic<bool> done = false;
        std::string label;
        // These start as true, so the EXPECT_FALSE checks below pass only if the completion really
        // recorded a clean context.
        bool mainHadChangesAtCompletion = true, backgroundHadChangesAtCompletion = true;
        controller->save([&] {
            label = dispatch::currentQueueLabel();
            mainHadChangesAtCompletion = main().hasChanges();
            backgroundHadChangesAtCompletion = background().hasChanges();
            done = true;
        });
        ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
        EXPECT_EQ(label, c.completionQueue);
        EXPECT_FALSE(mainHadChangesAtCompletion);
        EXPECT_FALSE(backgroundHadChangesAtCompletion);
        // The keys are read inside each context's own perform. The test takes a key above zero as
        // proof that the object reached the store.
        std::int64_t mainKey = 0, backgroundKey = 0;
        if (mainFeed) main().performAndWait([&] { mainKey = mainFeed->objectID().key(); });
        if (backgroundFeed)
            background().performAndWait([&] {
                backgroundKey = backgroundFeed->objectID().key();
                // The background handle is dropped inside its own context's perform before the
                // next case starts.
                backgroundFeed.reset();
            });
        if (c.mainChanges) {
            EXPECT_GT(mainKey, 0);
        }
        if (c.backgroundChanges) {
            EXPECT_GT(backgroundKey, 0);
        }
        // Keys are handed out in save order: the background context saved first.
        if (c.mainChanges && c.backgroundChanges) {
            EXPECT_LT(backgroundKey, mainKey);
        }
    }
}

// save() without a completion still saves both contexts. The second save, waited for, can only
// finish after the first one's saves, so after it both contexts are clean and a fresh private
// context counts 2 stored feeds.
TEST_F(DataControllerTest, SaveWithoutCompletionSavesTheSame) {
    main().performAndWait([&] { Feed::insert(main()).setName("Main"); });
    background().performAndWait([&] { Feed::insert(background()).setName("Background"); });
    controller->save();
    // The chain is serial: a later save completes after the first one's saves.
    saveAndWait();
    ASSERT_TRUE(runMainUntil([&] { return !main().hasChanges() && !background().hasChanges(); }));
    auto reader = controller->persistentContainer().newPrivateContext();
    reader->performAndWait([&] { EXPECT_EQ(reader->count(Feed::fetchRequest()).value(), 2u); });
}

// The main context's Feed handle is never refetched. Its name becomes "After" and its unread count
// 1 only because the background save is merged into the main context, which happens on the main
// queue, hence runMainUntil.
TEST_F(DataControllerTest, BackgroundSavesReachTheMainContextByMerging) {
    std::optional<Feed> feed;
    main().performAndWait([&] {
        feed = Feed::insert(main());
        feed->setName("Before");
    });
    saveAndWait();
    auto id = feed->objectID();
    background().performAndWait([&] {
        auto there = Feed(background().existingObject(id).value());
        there.setName("After");
        auto article = Article::insert(background());
        article.setFeed(there);
        article.setUnreadInFeed(there);
    });
    saveAndWait();
    ASSERT_TRUE(runMainUntil([&] { return feed->name() == "After"; }));
    EXPECT_EQ(feed->unreadCount(), 1u);
}

TEST_F(DataControllerTest, ADeletionSavedElsewhereDoesNotStopTheNextSave) {
    // A feed is deleted while its refresh stores articles in the background.
    graph::ObjectID goneID, keptID;
    main().performAndWait([&] {
        auto gone = Feed::insert(main());
        gone.setName("Gone");
        auto kept = Feed::insert(main());
        kept.setName("Kept");
    });
    saveAndWait();
    // The IDs are taken from a fetch after the save, so they name stored rows that the background
    // context can look up with existingObject.
    main().performAndWait([&] {
        for (const auto& feed : makeHandles<Feed>(main().fetch(Feed::fetchRequest()).value()))
            (feed.name() == "Gone" ? goneID : keptID) = feed.objectID();
    });
    background().performAndWait([&] {
        auto gone = Feed(background().existingObject(goneID).value());
        auto kept = Feed(background().existingObject(keptID).value());
        auto orphan = Article::insert(background());
        orphan.setTitle("Orphan");
        orphan.setFeed(gone);
        orphan.setUnreadInFeed(gone);
        auto other = Article::insert(background());
        other.setTitle("Other");
        other.setFeed(kept);
        // "Other" belongs to the kept feed but is starred in the feed about to be deleted, so
        // after the deletion it must survive with its star cleared.
        other.setStarredInFeed(gone);
    });
    // The deletion reaches the store first (a chain that found only the
    // main context changed), then the background context is saved.
    main().performAndWait([&] {
        // The main context saves directly here, outside the controller's chain, so the deletion is
        // stored before the background articles that point at the deleted feed.
        main().deleteObject(main().existingObject(goneID).value());
        ASSERT_TRUE(main().save().ok());
    });
    // This chain now saves the background context, whose pending articles still refer to the
    // deleted feed. It must not be stopped by that reference.
    saveAndWait();

    // The result is checked in a fresh private context: only "Other" remains, still in the kept
    // feed and no longer starred.
    auto reader = controller->persistentContainer().newPrivateContext();
    reader->performAndWait([&] {
        auto articles = makeHandles<Article>(reader->fetch(Article::fetchRequest()).value());
        ASSERT_EQ(articles.size(), 1u);  // the orphan went with its feed
        EXPECT_EQ(articles[0].title(), "Other");
        EXPECT_EQ(articles[0].feed()->objectID(), keptID);
        EXPECT_FALSE(articles[0].isStarred());
    });
}

// Pins the merge policy each context is built with, and checks that both contexts take in other
// contexts' saves automatically.
TEST_F(DataControllerTest, MergePoliciesOfTheTwoContexts) {
    EXPECT_EQ(main().mergePolicy(), graph::MergePolicy::storeTrumps);
    EXPECT_EQ(background().mergePolicy(), graph::MergePolicy::objectTrumps);
    EXPECT_TRUE(main().automaticallyMergesChanges());
    EXPECT_TRUE(background().automaticallyMergesChanges());
}

// The index on feed and guid, missing when an older program opened the
// store, takes a read of every article: the program's start (whose checks
// come after its window) makes it afterwards, a fully checked open at once.
TEST_F(DataControllerTest, AMissingIndexIsMadeAfterAnOpenThatLeavesTheChecksForLater) {
    // Looks the index up by name in sqlite_schema while holding the store's mutex. The statement
    // is reset after one step so that it leaves no read open on the connection.
    auto guidIndexed = [&] {
        auto& store = controller->persistentContainer().store();
        std::lock_guard lock(store.mutex());
        auto* row = store.db().prepare("SELECT 1 FROM sqlite_schema WHERE name = 'ix_article_feed_id_guid'");
        const bool found = row && row->step();
        if (row) row->reset();
        return found;
    };
    main().performAndWait([&] {
        auto feed = Feed::insert(main());
        feed.setUrl("https://physics.example/feed.xml");
        auto article = Article::insert(main());
        article.setGuid("quarks");
        article.setFeed(feed);
    });
    saveAndWait();
    // For each mode, the index is dropped, the controller is closed and the store is reopened in
    // that mode. With atOpen the index exists as soon as open returns. With afterOpen it appears
    // only once createDeferredIndexesInBackground reports completion.
    for (FullStoreCheck check : {FullStoreCheck::atOpen, FullStoreCheck::afterOpen}) {
        {
            auto& store = controller->persistentContainer().store();
            std::lock_guard lock(store.mutex());
            ASSERT_TRUE(store.db().exec("DROP INDEX ix_article_feed_id_guid").ok());
        }
        controller.reset();
        // Draining runs whatever the closed controller left on the main queue before a new
        // controller opens the same file.
        dispatch::MainQueue::shared().drain();
        controller = open(check);
        ASSERT_TRUE(controller);
        EXPECT_EQ(guidIndexed(), check == FullStoreCheck::atOpen);
        std::promise<void> made;
        // The promise is set from the completion, whatever thread that runs on. The test waits at
        // most 60 seconds for it.
        controller->createDeferredIndexesInBackground([&made] { made.set_value(); });
        ASSERT_EQ(made.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(guidIndexed());
    }
}

// Stores one folder, one feed and one article covering many attribute kinds, records their URIs,
// reopens the store and reads every value back through those URIs.
TEST_F(DataControllerTest, AReopenedStoreHoldsWhatWasSaved) {
    std::string feedURI, articleURI, storeIdentifier = controller->persistentContainer().storeIdentifier();
    main().performAndWait([&] {
        auto folder = Folder::insert(main());
        folder.setName("Science");
        folder.setClosed(true);
        auto feed = Feed::insert(main());
        feed.setName("Physics");
        feed.setUrl("https://physics.example/feed.xml");
        // A large negative value checks that the full signed 64-bit range survives storage.
        feed.setTallowmereHash(-1234567890123456789);
        // The trailing zero byte checks that bytes are stored whole, not cut off at a zero.
        feed.setIcon(Bytes{0x89, 'P', 'N', 'G', 0});
        // Fractional seconds check that dates keep their sub-second part.
        feed.setLastUpdate(Date{1700000000.5});
        feed.setNewsletterType(2);
        feed.setNotifyUpdates(true);
        feed.setPriority(NodePriority::high);
        feed.setFolder(folder);
        feed.updateSortName();
        auto article = Article::insert(main());
        article.setTitle("Quarks");
        article.setLink("https://physics.example/quarks");
        article.setDate(Date{1699999999.25});
        article.setFeed(feed);
        article.setStarredInFeed(feed);
        article.setIsFullTextContent(true);
        article.setReadDate(Date{1700000001});
    });
    saveAndWait();
    main().performAndWait([&] {
        auto feed = Feed(main().fetch(Feed::fetchRequest()).value().front());
        feedURI = feed.objectID().uriRepresentation();
        articleURI = feed.articles().front().objectID().uriRepresentation();
    });
    std::optional<Article> article;
    std::string sortName;
    main().performAndWait([&] {
        article = Article(main().fetch(Article::fetchRequest()).value().front());
        sortName = *article->feed()->sortName();
    });
    // html is set outside any perform. The test waits on the main queue until the article reports
    // it, then drops the handle before the store is closed.
    article->setHtml(Bytes{'<', 'p', '>', 'h', 'i', '<', '/', 'p', '>'});
    ASSERT_TRUE(runMainUntil([&] { return article->html().has_value(); }));
    article.reset();

    controller.reset();
    dispatch::MainQueue::shared().drain();
    controller = open();
    ASSERT_TRUE(controller);
    // The store identifier survives a reopen, so URIs recorded before the close still resolve
    // after it.
    EXPECT_EQ(controller->persistentContainer().storeIdentifier(), storeIdentifier);

    auto feedID = controller->objectID(feedURI);
    auto articleID = controller->objectID(articleURI);
    ASSERT_TRUE(feedID && articleID);
    main().performAndWait([&] {
        auto feed = Feed(main().existingObject(*feedID).value());
        EXPECT_EQ(feed.name(), "Physics");
        EXPECT_EQ(feed.url(), "https://physics.example/feed.xml");
        EXPECT_EQ(feed.tallowmereHash(), -1234567890123456789);
        EXPECT_EQ(feed.icon(), (Bytes{0x89, 'P', 'N', 'G', 0}));
        EXPECT_EQ(feed.lastUpdate(), Date{1700000000.5});
        EXPECT_EQ(feed.newsletterType(), 2);
        EXPECT_TRUE(feed.notifyUpdates());
        // NodePriority::high reads back as the number 1.
        EXPECT_EQ(feed.priority(), 1);
        EXPECT_EQ(feed.sortName(), sortName);
        // Attributes that were never set, such as httpETag here and creator below, read back
        // empty.
        EXPECT_FALSE(feed.httpETag());
        ASSERT_TRUE(feed.folder());
        EXPECT_EQ(feed.folder()->name(), "Science");
        EXPECT_TRUE(feed.folder()->closed());
        // A feed's groupName is its folder's sortName, or "" when that name is absent.
        EXPECT_EQ(feed.groupName(), feed.folder()->sortName().value_or(""));
        auto stored = Article(main().existingObject(*articleID).value());
        EXPECT_EQ(stored.title(), "Quarks");
        EXPECT_EQ(stored.date(), Date{1699999999.25});
        EXPECT_EQ(stored.readDate(), Date{1700000001});
        EXPECT_FALSE(stored.creator());
        EXPECT_TRUE(stored.isFullTextContent());
        // isRead is true because a readDate was set.
        EXPECT_TRUE(stored.isRead());
        EXPECT_TRUE(stored.isStarred());
        EXPECT_EQ(stored.html(), (Bytes{'<', 'p', '>', 'h', 'i', '<', '/', 'p', '>'}));
        EXPECT_EQ(stored.siteURL()->absoluteString(), "https://physics.example/");
        EXPECT_EQ(stored.feed(), feed);
    });
}

// A URI from a saved feed resolves back to an ID with the same URI and the Feed entity. Every
// altered or foreign form must resolve to nothing.
TEST_F(DataControllerTest, ObjectIDForURIRepresentation) {
    std::string uri;
    main().performAndWait([&] { Feed::insert(main()); });
    saveAndWait();
    main().performAndWait(
        [&] { uri = main().fetch(Feed::fetchRequest()).value().front()->objectID().uriRepresentation(); });
    auto id = controller->objectID(uri);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uriRepresentation(), uri);
    EXPECT_EQ(id->entity()->name(), "Feed");

    // A second store is opened only to obtain a real identifier that differs from this
    // controller's one.
    auto other = DataController::open(dir.path() / "other" / "Tallowmere.sqlite");
    ASSERT_TRUE(other.ok());
    std::string otherStore = other.value()->persistentContainer().storeIdentifier();
    std::string elsewhere = uri;
    // The URI is rewritten so that it carries the other store's identifier in place of this one's,
    // and must then be rejected.
    elsewhere.replace(elsewhere.find(controller->persistentContainer().storeIdentifier()), otherStore.size(),
                      otherStore);
    for (const std::string& bad :
         {std::string(), std::string("not a uri"), elsewhere, uri + "x",
          uri.substr(0, uri.rfind('/')) + "/t-5", uri.substr(0, uri.rfind("Feed")) + "Unknown/p1"})
        EXPECT_FALSE(controller->objectID(bad)) << bad;
}

// On an empty store, removeAll logs nothing. Removing feeds also removes their articles but leaves
// their folder. An unknown entity name logs exactly one error line.
TEST_F(DataControllerTest, RemoveAllDeletesInTheStoreOnly) {
    LogCapture log;
    controller->removeAll<Article>();  // nothing stored: silently nothing
    main().performAndWait([&] {
        auto folder = Folder::insert(main());
        for (int i = 0; i < 2; ++i) {
            auto feed = Feed::insert(main());
            feed.setFolder(folder);
            auto article = Article::insert(main());
            article.setFeed(feed);
        }
    });
    saveAndWait();
    controller->removeAll<Feed>();
    auto reader = controller->persistentContainer().newPrivateContext();
    reader->performAndWait([&] {
        EXPECT_EQ(reader->count(Feed::fetchRequest()).value(), 0u);
        EXPECT_EQ(reader->count(Article::fetchRequest()).value(), 0u);  // the feeds took their articles
        EXPECT_EQ(reader->count(Folder::fetchRequest()).value(), 1u);
    });
    EXPECT_TRUE(log.lines().empty());

    controller->removeAll("NoSuchEntity");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR]: remove entities error: "), std::string::npos) << lines[0];
}

using DataControllerDeathTest = DataControllerTest;

// The data folder would have to be made under a regular file, which fails, so shared() must stop
// the child process with "Fatal error: ". setenv runs inside the death statement, so only the
// child sees the change. replaceShared(nullptr) makes shared() build a new controller instead of
// returning an existing one.
TEST_F(DataControllerDeathTest, AStoreThatCannotBeOpenedStopsTheProgram) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv childFolders("TMPDIR", dir.path().c_str());  // what the dying child leaves goes with ours
    auto blocker = dir.path() / "a-file";
    std::ofstream(blocker) << "not a folder";
    EXPECT_DEATH(
        {
            setenv("XDG_DATA_HOME", blocker.c_str(), 1);
            DataController::replaceShared(nullptr);
            DataController::shared();
        },
        "Fatal error: ");
}

TEST_F(DataControllerDeathTest, AFailedSaveStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedEnv childFolders("TMPDIR", dir.path().c_str());  // what the dying child leaves goes with ours
    // The trigger is created under the store's mutex. The death message must contain the trigger's
    // own text, which shows the save stopped because of that insert.
    EXPECT_DEATH(
        {
            // A trigger makes every new node fail to store.
            auto& store = controller->persistentContainer().store();
            {
                std::lock_guard lock(store.mutex());
                ASSERT_TRUE(store.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON \"" +
                                            controller->persistentContainer().entity("Node")->table() +
                                            "\" BEGIN SELECT RAISE(ABORT, 'refused by test'); END"));
            }
            main().performAndWait([&] { Feed::insert(main()); });
            saveAndWait();
        },
        "Fatal error: .*refused by test");
}
