/*
 * Tests SearchManager's behaviour through its public calls. These cover the text it builds from an
 * article and which words the index keeps. They also cover how typed text becomes a query, and how
 * matches arrive in batches on the search queue with a single completion. A newer search is shown
 * to cut off older ones. Removals and compaction are shown to follow their queue order, and
 * missing indexes and stop-word resources are handled. The fixture opens a store and a manager in
 * a temporary folder for each test. searchAndWait records every callback of one search and drains
 * the queue before returning.
 */
#include "sources/SearchManager.h"
#include "sources/SearchManagerIndexing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/AppUtils.h"
#include "foundation/Logger.h"
#include "foundation/Resources.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/textindex/TextIndex.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Tag.h"
#include "support/Gate.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

using namespace tallowmere;
using tallowmere::test::LogCapture;
using tallowmere::test::ScopedEnv;
using tallowmere::graph::ObjectID;

namespace {


// Reads the whole file as bytes; a path that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one search delivered, and where.
struct Outcome {
    // Batches are kept in arrival order. Completions are counted so that a duplicate shows up. The
    // labels of the queues the callbacks ran on are kept too.
    std::vector<std::vector<ObjectID>> batches;
    int completions = 0;
    std::set<std::string> queues;

    std::vector<ObjectID> all() const {
        std::vector<ObjectID> ids;
        for (const auto& batch : batches) ids.insert(ids.end(), batch.begin(), batch.end());
        return ids;
    }
};

// Runs a search and waits for its completion; then lets the queue run dry so
// that a stray late callback would still be seen.
Outcome searchAndWait(SearchManager& manager, const std::string& text) {
    Outcome outcome;
    std::promise<void> completed;
    manager.search(
        text,
        [&](std::vector<ObjectID> ids) {
            outcome.queues.insert(std::string(dispatch::currentQueueLabel()));
            outcome.batches.push_back(std::move(ids));
        },
        [&] {
            outcome.queues.insert(std::string(dispatch::currentQueueLabel()));
            // Only the first completion fulfils the promise, because a second set_value would
            // throw; later ones are only counted.
            if (++outcome.completions == 1) completed.set_value();
        });
    EXPECT_EQ(completed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The empty sync runs after everything queued before it, so late callbacks land in outcome
    // before it is returned.
    manager.searchQueue().sync([] {});
    return outcome;
}

class SearchManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dispatch::MainQueue::shared().adoptCurrentThread();
        auto opened = DataController::open(dir.path() / "data" / "Tallowmere" / "Tallowmere.sqlite");
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        controller = opened.value();
        manager = std::make_unique<SearchManager>(indexPath(), controller);
        ASSERT_TRUE(manager->hasIndex());
    }
    void TearDown() override {
        manager.reset();
        controller.reset();
        dispatch::MainQueue::shared().drain();
    }
    std::filesystem::path indexPath() const { return dir.path() / "data" / "Tallowmere" / "Tallowmere.index"; }
    graph::Context& main() { return *controller->mainContext(); }

    // Inserts an unsaved article into the main context. Each tag name, nullopt included, gets a
    // new Tag of its own.
    Article article(const std::string& title, std::optional<std::string> text = std::nullopt,
                    const std::vector<std::optional<std::string>>& tags = {}) {
        Article made = Article::insert(main());
        made.setTitle(title);
        made.setTextContent(std::move(text));
        for (const auto& name : tags) {
            Tag tag = Tag::insert(main());
            tag.setName(name);
            made.addTag(tag);
        }
        return made;
    }
    void save() { ASSERT_TRUE(main().save().ok()); }
    // Saved and indexed, "Lighthouse report <n>".
    std::vector<Article> indexedReports(int count) {
        std::vector<Article> articles;
        for (int i = 0; i < count; ++i) articles.push_back(article("Lighthouse report " + std::to_string(i)));
        save();
        for (const Article& item : articles) manager->indexArticle(item);
        return articles;
    }
    std::vector<ObjectID> found(const std::string& text) { return searchAndWait(*manager, text).all(); }

    test::TempDir dir;
    std::shared_ptr<DataController> controller;
    std::unique_ptr<SearchManager> manager;
};

}  // namespace

TEST_F(SearchManagerTest, DocumentTextJoinsTitleTextAndTagNamesWithBlanks) {
    // The text is the title, a blank, the text or nothing, a blank, then the tag names joined by
    // blanks. With no text and no tags that gives "Title" plus two blanks, and a nullopt tag name
    // adds nothing.
    EXPECT_EQ(SearchManager::documentText(article("Title")), "Title  ");
    EXPECT_EQ(SearchManager::documentText(article("Title", "body")), "Title body ");
    EXPECT_EQ(SearchManager::documentText(article("Title", std::nullopt, {"solo"})), "Title  solo");
    EXPECT_EQ(SearchManager::documentText(article("Title", "", {std::nullopt})), "Title  ");

    const Article tagged = article("Title", "body", {"a", "b"});
    std::string names;
    // tags() gives no fixed order, so the expected names are joined in the order it returns; the
    // check below accepts either order.
    for (const Tag& tag : tagged.tags()) names += (names.empty() ? "" : " ") + tag.name().value();
    EXPECT_EQ(SearchManager::documentText(tagged), "Title body " + names);
    EXPECT_TRUE(names == "a b" || names == "b a") << names;

    Article untitled = Article::insert(main());
    untitled.setTextContent("text without a title");
    // Without a title there is no document text, so such an article is never indexed.
    EXPECT_EQ(SearchManager::documentText(untitled), std::nullopt);
}

TEST_F(SearchManagerTest, IndexedTextIsFoundByWordsOfEachPart) {
    const Article withTags = article("Evening bulletin", "Storms crossing the valley", {"weather", "regional"});
    const Article untitled = Article::insert(main());
    untitled.setTextContent("valley without any title");
    save();
    manager->indexArticle(withTags);
    manager->indexArticle(untitled);

    // Words of the title, the text and the tags each match, regardless of case; the untitled
    // article never appears.
    for (const char* text : {"bulletin", "storms valley", "regional", "WEATHER", "evening weather"}) {
        EXPECT_EQ(found(text), std::vector<ObjectID>{withTags.objectID()}) << text;
    }
    EXPECT_TRUE(found("without title").empty());
}

TEST_F(SearchManagerTest, LastWordIsAPrefixOthersAreWhole) {
    const Article abcdef = article("abcdef ghijkl");
    save();
    manager->indexArticle(abcdef);
    const std::vector<ObjectID> one{abcdef.objectID()};
    // Only the last query word is a prefix: "abc ghijkl" fails because "abc" must then match a
    // whole term, and "abcdefg" is longer than any term.
    EXPECT_EQ(found("abc"), one);
    EXPECT_EQ(found("abcdef"), one);
    EXPECT_EQ(found("ghijkl abc"), one);
    EXPECT_TRUE(found("abc ghijkl").empty());
    EXPECT_TRUE(found("abcdefg").empty());
}

TEST_F(SearchManagerTest, ShortWordsAndStopWordsAreNotIndexedAndFindNothingCleanly) {
    const Article item = article("An ox by the lighthouse", "it is of no use", {"go"});
    save();
    manager->indexArticle(item);
    // "ox" and "go" are too short, and the rest are stop words in English or Italian or are blank.
    // Each must give no batch and exactly one completion.
    for (const char* text : {"ox", "an", "the", "by", "go", "the an of", "   ", "", "di per"}) {
        const Outcome outcome = searchAndWait(*manager, text);
        EXPECT_TRUE(outcome.batches.empty()) << text;
        EXPECT_EQ(outcome.completions, 1) << text;
    }
    // A stop word in a query is dropped while the other word still matches.
    EXPECT_EQ(found("the lighthouse"), std::vector<ObjectID>{item.objectID()});
}

TEST_F(SearchManagerTest, WordsJoinedByTermCharactersAreOneTerm) {
    const Article item = article("e-mail snake_case user@example.com version.next l'amore");
    save();
    manager->indexArticle(item);
    const std::vector<ObjectID> one{item.objectID()};
    struct Case {
        const char* whole;
        const char* tail;
    };
    // Joined by -, _, @, . or ', the parts form one term: the whole finds the article and the tail
    // alone does not.
    for (const Case& c : {Case{"e-mail", "mail"}, Case{"snake_case", "case"}, Case{"user@example.com", "example"},
                          Case{"version.next", "next"}, Case{"l'amore", "amore"}}) {
        EXPECT_EQ(found(c.whole), one) << c.whole;
        EXPECT_TRUE(found(c.tail).empty()) << c.tail;
    }
}

TEST_F(SearchManagerTest, ManyMatchesArriveInBatchesOfAtMostFiftyThenOneCompletion) {
    std::set<ObjectID> expected;
    for (const Article& item : indexedReports(120)) expected.insert(item.objectID());

    const Outcome outcome = searchAndWait(*manager, "lighthouse");
    std::set<ObjectID> delivered;
    for (const auto& batch : outcome.batches) {
        EXPECT_LE(batch.size(), SearchManager::batchSize);
        EXPECT_FALSE(batch.empty());
        delivered.insert(batch.begin(), batch.end());
    }
    EXPECT_EQ(delivered, expected);
    // With 120 matches in batches of at most 50, there must be at least three (for example 50, 50,
    // 20).
    EXPECT_GE(outcome.batches.size(), 3u);
    EXPECT_EQ(outcome.completions, 1);
    EXPECT_EQ(outcome.queues, std::set<std::string>{SearchManager::searchQueueLabel});
}

// A new text makes the search for the one before it moot: that search hands
// over nothing more from the moment the new one is asked for, whether it is
// running or still waiting in the queue, and only its completion follows.
TEST_F(SearchManagerTest, ASearchAskedForCancelsTheSearchesBeforeItAtOnce) {
    // 300 matches give the first search several batches, so it can be caught part-way.
    std::set<ObjectID> expected;
    for (const Article& item : indexedReports(300)) expected.insert(item.objectID());

    struct Case {
        const char* what;
        // Holds the queue until the gate opens, at the point the case is about.
        std::function<void(test::Gate& gate, std::promise<void>& held)> hold;
        std::size_t batchesBeforeTheNewText;
    };
    // In the first case the first search's own batch callback blocks. In the second a blocking
    // task queued ahead keeps the first search from starting.
    const std::vector<Case> cases = {
        {"running, held in its first batch", {}, 1},
        {"queued behind other work",
         [&](test::Gate& gate, std::promise<void>& held) {
             manager->searchQueue().async([&] {
                 held.set_value();
                 gate.wait();
             });
         },
         0},
    };
    for (const Case& c : cases) {
        test::Gate gate;
        std::promise<void> held;
        std::mutex mutex;
        std::vector<std::string> events;
        std::vector<ObjectID> found;
        auto record = [&](const std::string& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
        if (c.hold) c.hold(gate, held);
        int firstBatches = 0;
        manager->search(
            "lighthouse",
            [&](std::vector<ObjectID>) {
                record("batch 1");
                // Blocks only in the first batch, and only when the case has no hold of its own.
                // Setting held lets the second search be asked for while the first is inside a
                // callback.
                if (!c.hold && ++firstBatches == 1) {
                    held.set_value();
                    gate.wait();
                }
            },
            [&] { record("done 1"); });
        ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
        std::promise<void> done;
        manager->search(
            "report",
            [&](std::vector<ObjectID> ids) {
                record("batch 2");
                // Batches arrive on the search queue, so found is filled under the mutex.
                std::lock_guard lock(mutex);
                found.insert(found.end(), ids.begin(), ids.end());
            },
            [&] {
                record("done 2");
                done.set_value();
            });
        // The gate opens only after the second search has been asked for, so the first one resumes
        // already cancelled.
        gate.open();
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.what;
        manager->searchQueue().sync([] {});

        // For example, the running case expects ["batch 1", "done 1"] and the queued case only
        // ["done 1"].
        std::vector<std::string> expectedStart(c.batchesBeforeTheNewText, "batch 1");
        expectedStart.push_back("done 1");
        // Strictly greater: at least one event of the second search must follow.
        ASSERT_GT(events.size(), expectedStart.size()) << c.what;
        EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(expectedStart.size())),
                  expectedStart)
            << c.what;
        EXPECT_EQ(std::count(events.begin(), events.end(), "done 2"), 1) << c.what;
        EXPECT_EQ(events.back(), "done 2") << c.what;
        // The second search still delivers all 300 reports after cutting off the first.
        EXPECT_EQ(std::set<ObjectID>(found.begin(), found.end()), expected) << c.what;
    }
}

TEST_F(SearchManagerTest, ReindexingReplacesTheDocument) {
    const Article item = article("Original headline");
    save();
    manager->indexArticle(item);
    // The title change is not saved; reindexing alone replaces the old words.
    item.setTitle("Corrected headline");
    manager->indexArticle(item);
    EXPECT_TRUE(found("original").empty());
    EXPECT_EQ(found("headline"), std::vector<ObjectID>{item.objectID()});
    EXPECT_EQ(found("corrected"), std::vector<ObjectID>{item.objectID()});
}

TEST_F(SearchManagerTest, UnsavedArticleIsIndexedUnderItsPermanentID) {
    const Article item = article("Provisional dispatch");
    ASSERT_TRUE(item.objectID().isTemporary());
    manager->indexArticle(item);
    // Indexing gives the unsaved article its permanent ID, so the stored URI still matches after
    // the save.
    ASSERT_FALSE(item.objectID().isTemporary());
    const ObjectID permanent = item.objectID();
    save();
    EXPECT_EQ(item.objectID(), permanent);
    EXPECT_EQ(found("provisional"), std::vector<ObjectID>{permanent});
    EXPECT_EQ(SearchManager::documentURI(item), permanent.uriRepresentation());
}

TEST_F(SearchManagerTest, RemovedDocumentsAreNotFoundAndCompactionKeepsTheRest) {
    std::vector<Article> articles;
    for (const char* title : {"Harbour alpha", "Harbour bravo", "Harbour charlie"}) articles.push_back(article(title));
    save();
    for (const Article& item : articles) manager->indexArticle(item);

    // As the feeds manager does: removals queued on the search queue, then one compaction.
    bool removed = false;
    bool compacted = false;
    const std::string uri = SearchManager::documentURI(articles[1]).value();
    // Both calls run on the search queue in this order, and the sync waits for both to finish.
    manager->searchQueue().async([&] { removed = manager->removeDocument(uri); });
    manager->searchQueue().async([&] { compacted = manager->compactIndex(); });
    manager->searchQueue().sync([] {});
    EXPECT_TRUE(removed);
    EXPECT_TRUE(compacted);

    const std::vector<ObjectID> rest = found("harbour");
    EXPECT_EQ(std::set<ObjectID>(rest.begin(), rest.end()),
              (std::set<ObjectID>{articles[0].objectID(), articles[2].objectID()}));
    // An addition queued after a removal of the same document wins.
    EXPECT_TRUE(manager->removeDocument(SearchManager::documentURI(articles[0]).value()));
    manager->indexArticle(articles[0]);
    EXPECT_TRUE(manager->removeDocument("tallowmere://no-such-store/Article/p1"));
    EXPECT_EQ(found("alpha"), std::vector<ObjectID>{articles[0].objectID()});

    // A removal asked for by a search's own callback waits until the search is over.
    const std::string charlie = SearchManager::documentURI(articles[2]).value();
    std::vector<bool> answers;
    std::promise<void> searched;
    manager->search(
        "charlie", [&](std::vector<ObjectID>) { answers.push_back(manager->removeDocument(charlie)); },
        [&] { searched.set_value(); });
    searched.get_future().wait();
    EXPECT_TRUE(found("charlie").empty());
    // Called from inside a callback, removeDocument answers false. The next search still finds
    // nothing, so the removal took effect once the search was over.
    EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(SearchManagerTest, SearchIndexingQueuesRemovalsAndCompactionInCallOrder) {
    std::vector<Article> articles;
    for (const char* title : {"Harbour alpha", "Harbour bravo", "Harbour charlie"}) articles.push_back(article(title));
    save();
    for (const Article& item : articles) manager->indexArticle(item);

    // Calls made through SearchManagerIndexing are queued and run in call order, ahead of the
    // reindexing below.
    SearchManagerIndexing indexing(*manager);
    indexing.removeDocument(SearchManager::documentURI(articles[0]).value());
    indexing.removeDocument(SearchManager::documentURI(articles[1]).value());
    indexing.compactIndex();
    manager->indexArticle(articles[1]);  // queued after its removal, so it stays

    const std::vector<ObjectID> rest = found("harbour");
    EXPECT_EQ(std::set<ObjectID>(rest.begin(), rest.end()),
              (std::set<ObjectID>{articles[1].objectID(), articles[2].objectID()}));
}

// The typed text goes to the index as it stands: a query where it reads as
// one, plain words where it does not.
TEST_F(SearchManagerTest, SearchTextIsAQueryOrElsePlainWords) {
    const Article item = article("Lighthouse keeper's notes: near the harbour", "title:colon body-text (aside)");
    save();
    manager->indexArticle(item);
    const std::vector<ObjectID> one{item.objectID()};
    struct Case {
        const char* query;
        bool matches;
    };
    // The cases show that a quoted phrase must be contiguous, and that a lone quote or parenthesis
    // falls back to plain words. NOT excludes, and OR, AND, NEAR and a trailing * work as
    // operators. A colon does not filter by column.
    const Case cases[] = {
        {"\"harbour", true},
        {"harbour\"", true},
        {"\"lighthouse harbour\"", false},  // a phrase
        {"\"near the harbour\"", true},
        {"(harbour", true},
        {"(aside)", true},
        {"-harbour", true},
        {"lighthouse NOT harbour", false},
        {"lighthouse NOT nowhere", true},
        {"lighthouse OR nowhere", true},
        {"nowhere OR elsewhere", false},
        {"(nowhere OR aside) AND lighthouse", true},
        {"NEAR(lighthouse harbour)", true},
        {"near harb*", true},
        {"harbour:", true},
        {"title:colon", true},
        {"body:colon", false},  // no column filter: "body" is searched for
        {"body-text", true},
        {"keeper's", true},
        {"\" OR \"\" * ( ) : -", false},
        {"lighthouse ha", true},
        {"lighthouse AND", true},  // an operator at the end waits for its operand
        {"NOT harbour", false},
        {"NOT nowhere", true},
        {"*", false},
        {"^harbour", true},
        {"{body terms}: harbour", false},
    };
    // Every case, valid query or not, must end with exactly one completion.
    for (const Case& c : cases) {
        const Outcome outcome = searchAndWait(*manager, c.query);
        EXPECT_EQ(outcome.completions, 1) << c.query;
        EXPECT_EQ(outcome.all(), c.matches ? one : std::vector<ObjectID>{}) << c.query;
    }
}

TEST_F(SearchManagerTest, ExistingIndexIsOpenedWithItsOwnProperties) {
    const Article item = article("Persistent lighthouse");
    save();
    manager->indexArticle(item);
    manager.reset();

    // A new manager on the same path finds the earlier document, so the index persists between
    // managers.
    manager = std::make_unique<SearchManager>(indexPath(), controller);
    ASSERT_TRUE(manager->hasIndex());
    EXPECT_EQ(found("lighthouse"), std::vector<ObjectID>{item.objectID()});
    manager.reset();

    // An index made with other properties keeps them: short words count,
    // "lighthouse" is a stop word, and the shipped stop words are not used.
    const std::filesystem::path other = dir.path() / "other" / "Other.index";
    std::filesystem::create_directories(other.parent_path());
    // With a minimum term length of 2 and "lighthouse" as the only stop word, reopening must keep
    // these settings rather than the manager's own.
    textindex::TextIndexProperties properties;
    properties.minimumTermLength = 2;
    properties.stopWords = {"lighthouse"};
    ASSERT_TRUE(textindex::TextIndex::open(other, properties).ok());
    manager = std::make_unique<SearchManager>(other, controller);
    ASSERT_TRUE(manager->hasIndex());
    const Article shortWords = article("ox lighthouse the");
    save();
    manager->indexArticle(shortWords);
    EXPECT_EQ(found("ox"), std::vector<ObjectID>{shortWords.objectID()});
    EXPECT_EQ(found("the"), std::vector<ObjectID>{shortWords.objectID()});
    EXPECT_TRUE(found("lighthouse").empty());
}

// A damaged index file is replaced instead (see SearchIndexRecoveryTest).
TEST_F(SearchManagerTest, WithoutAnIndexTheManagerWarnsAndSearchesStillComplete) {
    const Article item = article("Unreachable index");
    save();
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
    };
    // The index's parent "folder" is a regular file, so no index can be created under it.
    const Case cases[] = {
        {"folder blocked by a file",
         [](const std::filesystem::path& folder) {
             std::filesystem::create_directories(folder);
             std::ofstream(folder / "Blocked") << "not a folder";
             return folder / "Blocked" / "Blocked.index";
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = c.prepare(dir.path() / ("broken" + std::to_string(++number)));
        // Nothing exists at this path, so before is empty, and the check below proves nothing was
        // written.
        const std::string before = contents(path);
        LogCapture log;
        SearchManager broken(path, controller);
        EXPECT_FALSE(broken.hasIndex());
        // The fixture's own manager may report meanwhile that it indexed the saved article.
        auto lines = log.lines();
        // Drops lines from the fixture's own manager, leaving only this manager's warning.
        std::erase_if(lines, [](const std::string& line) { return line.find("search index was missing") != line.npos; });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[WARNING]: search runs without an index"), std::string::npos) << lines[0];

        broken.indexArticle(item);
        const Outcome outcome = searchAndWait(broken, "unreachable");
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_TRUE(outcome.batches.empty());
        // Without an index, removal and compaction report false and the path stays untouched.
        EXPECT_FALSE(broken.removeDocument(SearchManager::documentURI(item).value()));
        EXPECT_FALSE(broken.compactIndex());
        EXPECT_EQ(contents(path), before);
    }
}

TEST_F(SearchManagerTest, StopWordsAreTheEnglishAndItalianListsOfTheResource) {
    using Words = std::optional<std::set<std::string>>;
    struct Case {
        const char* json;
        Words words;
    };
    // The result is the set union of the "en" and "it" arrays, and other keys are ignored. Yet any
    // key whose value is not an array of strings gives nullopt. So do non-object, truncated or
    // empty JSON, while {} gives an empty set.
    const Case cases[] = {
        {R"({"en": ["the", "of"], "it": ["il", "the"], "fr": ["le"]})", Words({"il", "of", "the"})},
        {R"({"it": ["il"]})", Words({"il"})},
        {R"({})", Words(std::set<std::string>{})},
        {R"({"en": ["the"], "fr": "le"})", std::nullopt},
        {R"({"en": ["the", 3]})", std::nullopt},
        {R"(["the"])", std::nullopt},
        {R"({"en": ["the")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SearchManager::stopWords(c.json), c.words) << c.json;

    // The shipped resource must parse and hold both English and Italian words.
    const Words shipped = SearchManager::stopWords(Resources::data(SearchManager::stopWordsResource).value());
    ASSERT_TRUE(shipped);
    for (const char* word : {"the", "and", "il", "della"}) EXPECT_EQ(shipped->count(word), 1u) << word;
}

TEST(SearchManagerSharedTest, SharedIndexLivesInTheDataFolderUnderTheAppName) {
    test::TempDir home;
    // With XDG_DATA_HOME set, the default path is <data>/<app name>/<app name>.index and follows a
    // renamed app; the name is restored afterwards.
    ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").c_str());
    const std::string appName = AppUtils::appName();
    EXPECT_EQ(SearchManager::defaultIndexPath(), home.path() / "data" / appName / (appName + ".index"));
    AppUtils::setAppName("Renamed");
    EXPECT_EQ(SearchManager::defaultIndexPath(), home.path() / "data" / "Renamed" / "Renamed.index");
    AppUtils::setAppName(appName);

    SearchManager& shared = SearchManager::shared();
    // shared() returns one instance, creates its file at the default path, and runs its queue
    // under searchQueueLabel.
    EXPECT_EQ(&shared, &SearchManager::shared());
    EXPECT_TRUE(shared.hasIndex());
    EXPECT_TRUE(std::filesystem::is_regular_file(home.path() / "data" / appName / (appName + ".index")));
    shared.searchQueue().sync([] { EXPECT_EQ(dispatch::currentQueueLabel(), SearchManager::searchQueueLabel); });
}
