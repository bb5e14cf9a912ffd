/*
 * Tests SearchManager's recovery of its text index. Each test first stores 600 articles, builds an
 * index of them with buildIndex, then damages or thins the index file and opens a new manager on
 * it. findsEveryArticle then polls searches until every article is found again and no rebuild is
 * running. A damaged file must be moved aside under a ".damaged-" name with its bytes unchanged,
 * and a log line must be written. A healthy or merely incomplete index must stay in place and be
 * caught up from the store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/graph/Store.h"
#include "platform/textindex/TextIndex.h"
#include "sources/SearchManager.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "support/LogCapture.h"
#include "support/FileDamage.h"
#include "support/TempDir.h"

namespace tallowmere::test {
namespace {

// Seed passed to randomise, so every run writes the same damaged bytes.
constexpr std::uint32_t kDamageSeed = 1210;

using namespace std::chrono_literals;

// The IDs a search finds, or nothing when it did not complete in time.
std::optional<std::set<graph::ObjectID>> found(SearchManager& manager, const std::string& text) {
    // The callbacks hold the result set and the promise by shared pointer, so a batch or
    // completion arriving after the wait below has given up still writes to live objects.
    auto ids = std::make_shared<std::set<graph::ObjectID>>();
    auto completed = std::make_shared<std::promise<void>>();
    manager.search(
        text, [ids](std::vector<graph::ObjectID> batch) { ids->insert(batch.begin(), batch.end()); },
        [completed] { completed->set_value(); });
    // After 20 seconds without a completion this returns nullopt; findsEveryArticle treats that as
    // "not yet".
    if (completed->get_future().wait_for(20s) != std::future_status::ready) return std::nullopt;
    return *ids;
}

// Collects the kept copies of a damaged index: files beside it whose names start with the index
// name plus ".damaged-". The "-wal" and "-shm" companions are left out, so each kept copy counts
// once.
std::vector<std::filesystem::path> setAside(const std::filesystem::path& index) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(index.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(index.filename().string() + ".damaged-") && !name.ends_with("-wal") &&
            !name.ends_with("-shm"))
            files.push_back(entry.path());
    }
    return files;
}

class SearchIndexRecoveryTest : public ::testing::Test {
protected:
    // Every full search for "common" must return exactly this many IDs.
    static constexpr int articleCount = 600;

    void SetUp() override {
        // Makes the test thread the main queue's thread; TearDown drains whatever is left on it.
        dispatch::MainQueue::shared().adoptCurrentThread();
        auto opened = DataController::open(dir.path() / "Tallowmere" / "Tallowmere.sqlite");
        ASSERT_TRUE(opened.ok());
        controller = opened.value();
        auto& main = *controller->mainContext();
        main.performAndWait([&] {
            for (int index = 0; index < articleCount; ++index) {
                Article article = Article::insert(main);
                article.setTitle("Harbour report " + std::to_string(index));
                // Every text holds "common", a marker such as "marker17" for index 17, and 300
                // copies of one letter cycling through a to z (index 27 gives 'b').
                article.setTextContent("common words and a unique marker" + std::to_string(index) + " " +
                                       std::string(300, static_cast<char>('a' + index % 26)));
            }
            ASSERT_TRUE(main.save().ok());
        });
    }
    void TearDown() override {
        controller.reset();
        dispatch::MainQueue::shared().drain();
    }
    std::filesystem::path indexPath() const { return dir.path() / "Tallowmere" / "Tallowmere.index"; }

    // An index of every stored article, closed.
    void buildIndex() {
        // The manager is local, so the index is closed when buildIndex returns and the file can
        // then be damaged.
        SearchManager manager(indexPath(), controller);
        auto& main = *controller->mainContext();
        main.performAndWait([&] {
            auto articles = main.fetch(Article::fetchRequest());
            for (const auto& object : articles.value()) manager.indexArticle(Article(object));
        });
        // Checks that all 600 articles are searchable before compacting and closing the index.
        ASSERT_EQ(found(manager, "common")->size(), static_cast<std::size_t>(articleCount));
        ASSERT_TRUE(manager.compactIndex());
    }

    // Searches until every article is found again (the rebuild runs meanwhile).
    bool findsEveryArticle(SearchManager& manager) {
        // Polls every 20 ms for up to 30 seconds.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            auto ids = found(manager, "common");
            // A full count alone is not enough; the rebuild must also have finished.
            if (ids && ids->size() == static_cast<std::size_t>(articleCount) && !manager.isRebuilding()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    TempDir dir;
    std::shared_ptr<DataController> controller;
};

// A named way of harming the index file, applied to its path between building and reopening.
struct IndexDamage {
    const char* name;
    std::function<void(const std::filesystem::path&)> apply;
};

TEST_F(SearchIndexRecoveryTest, ADamagedIndexIsSetAsideAndRebuiltFromTheStore) {
    // The cases are: the first bytes overwritten, truncation to nothing, a store database in its
    // place, and randomised middle pages that only a search would reach.
    const std::vector<IndexDamage> damages = {
        {"header overwritten", [](const auto& path) { randomise(path, 0, 100, kDamageSeed); }},
        {"zero length", [](const auto& path) { std::filesystem::resize_file(path, 0); }},
        {"a database of another kind",
         [](const auto& path) {
             std::filesystem::remove(path);
             // Opening a DataController at the index path leaves a database with the store's own
             // layout there.
             EXPECT_TRUE(DataController::open(path).ok());
         }},
        {"pages in the middle randomised, found by a search",
         [](const auto& path) {
             const auto size = std::filesystem::file_size(path);
             // Both offsets are rounded down to whole 4096-byte pages. For a 1,000,000-byte file,
             // size/4 gives 249856 and size/2 gives 499712.
             randomise(path, size / 4 / 4096 * 4096, size / 2 / 4096 * 4096, kDamageSeed);
         }},
    };
    for (const IndexDamage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Removes copies kept by the previous case, so the count checked below reflects only this
        // one.
        for (const auto& stale : setAside(indexPath())) std::filesystem::remove(stale);
        std::filesystem::remove(indexPath());
        buildIndex();
        damage.apply(indexPath());
        // Read before reopening, so the kept copy can be compared byte for byte.
        const std::string damagedBytes = readBytes(indexPath());

        // Capture starts before the manager is built, so the rebuild message is caught.
        LogCapture log;
        SearchManager manager(indexPath(), controller);
        // Even over a damaged file the manager reports an index, because it rebuilds into a new
        // one.
        ASSERT_TRUE(manager.hasIndex());
        EXPECT_TRUE(findsEveryArticle(manager)) << "search works again, over a rebuilt index";
        const auto kept = setAside(indexPath());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readBytes(kept[0]), damagedBytes) << "the damaged index is kept as it was";
        // "marker17" is not the last word, so it must match a whole term; marker170 to marker179
        // are excluded and only article 17 remains.
        EXPECT_EQ(found(manager, "marker17 harbour")->size(), 1u) << "only the last word is a prefix";
        bool logged = false;
        for (const auto& line : log.lines()) logged = logged || line.find("rebuilding it from the store") != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

// Reopening an intact index starts no rebuild and sets no file aside.
TEST_F(SearchIndexRecoveryTest, AHealthyIndexIsNotRebuilt) {
    buildIndex();
    SearchManager manager(indexPath(), controller);
    EXPECT_FALSE(manager.isRebuilding());
    EXPECT_EQ(found(manager, "common")->size(), static_cast<std::size_t>(articleCount));
    EXPECT_TRUE(setAside(indexPath()).empty());
}

// A store whose index lacks some of its articles, as after a crash between the
// store's save and the index's write, or a store filled elsewhere.
TEST_F(SearchIndexRecoveryTest, StoredArticlesMissingFromTheIndexAreIndexedAtStart) {
    struct Case {
        const char* name;
        // For example, articleCount - 40 keeps the first 560 and drops the last 40.
        int kept;  // documents of the first stored articles the index keeps
        // A save holds the store's writing connection all along, as the
        // window's reads would wait for it: the catch-up reads beside it.
        bool writerBusy = false;
    };
    // These cases cover an empty index, one missing its last 40 articles, and an empty index with
    // the writing connection held.
    const Case cases[] = {
        {"an index that holds none of the articles", 0},
        {"an index that lacks the last articles saved", articleCount - 40},
        {"an index that holds none, caught up while the writing connection is busy", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs per case, for example "zebrafinch560", so no earlier case's text can match.
        const std::string changedWord = "zebrafinch" + std::to_string(c.kept);
        std::filesystem::remove(indexPath());
        buildIndex();
        std::vector<std::string> uris;
        auto& main = *controller->mainContext();
        main.performAndWait([&] {
            auto articles = main.fetch(Article::fetchRequest());
            for (const auto& object : articles.value()) uris.push_back(object->objectID().uriRepresentation());
        });
        {
            // Opened directly and scoped, so it closes before the manager opens the same file. It
            // drops every document from position kept onward, in fetch order.
            auto index = textindex::TextIndex::open(indexPath(), {});
            ASSERT_TRUE(index.ok());
            for (std::size_t at = c.kept; at < uris.size(); ++at)
                ASSERT_TRUE(index.value()->removeDocument(uris[at]).ok());
        }
        // Changed in the store only: an article the index holds is not read again.
        main.performAndWait([&] {
            // The change reaches the store only; the index keeps the old text of article 0.
            Article first(main.existingObject(*controller->objectID(uris[0])).value());
            first.setTextContent("common words changed to " + changedWord);
            ASSERT_TRUE(main.save().ok());
        });

        // The lock is taken only for writerBusy and is held until the end of the loop body, across
        // the whole catch-up.
        std::unique_lock<std::mutex> writer(controller->persistentContainer().store().mutex(), std::defer_lock);
        if (c.writerBusy) writer.lock();
        SearchManager manager(indexPath(), controller);
        ASSERT_TRUE(manager.hasIndex());
        EXPECT_TRUE(findsEveryArticle(manager)) << "the missing articles are indexed in the background";
        EXPECT_EQ(found(manager, "marker599")->size(), 1u);
        // When kept > 0, article 0 is still indexed and is not read again, so its new word is
        // missing. With kept 0 every article is read from the store, including the change.
        EXPECT_EQ(found(manager, changedWord)->size(), c.kept > 0 ? 0u : 1u);
        EXPECT_TRUE(setAside(indexPath()).empty()) << "the index is kept, not replaced";
    }
}

}  // namespace
}  // namespace tallowmere::test
