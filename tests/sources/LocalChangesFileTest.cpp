#include <gtest/gtest.h>

#include <fstream>

#include "ArticlesTestSupport.h"
#include "sources/LocalChangesFile.h"

using namespace tallowmere;

namespace {

using Hashes = LocalChangesFile::Hashes;

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

TEST(LocalChangesFile, ListsComeBackAsWrittenAndEmptyListsLeaveNoFile) {
    test::TempDir dir;
    const auto file = LocalChangesFile::beside(dir.path() / "Tallowmere.sqlite");
    EXPECT_EQ(file.parent_path(), dir.path());
    EXPECT_FALSE(LocalChangesFile::read(file).problem) << "no file is no change";

    const Hashes written{{7, -9223372036854775807 - 1, 9223372036854775807}, {-3}};
    ASSERT_FALSE(LocalChangesFile::write(file, written));
    const auto loaded = LocalChangesFile::read(file);
    EXPECT_FALSE(loaded.problem);
    EXPECT_EQ(loaded.hashes.read, written.read);
    EXPECT_EQ(loaded.hashes.starred, written.starred);

    ASSERT_FALSE(LocalChangesFile::write(file, Hashes{}));
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(LocalChangesFile, ADamagedFileGivesNoChangesAndSaysWhy) {
    const std::string header = std::string(LocalChangesFile::header) + "\n";
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"another format", "tallowmere unsent sync changes 2\nread 5\n"},
        {"an unknown kind", header + "read 5\nunread 6\n"},
        {"no hash", header + "read\n"},
        {"a hash cut short", header + "read 12x\n"},
        {"a hash out of range", header + "starred 99999999999999999999\n"},
        {"the hash 0", header + "read 0\n"},
        {"binary", std::string("\0\xff\x01read 5", 8)},
    };
    test::TempDir dir;
    const auto file = dir.path() / LocalChangesFile::fileName;
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        writeText(file, text);
        const auto loaded = LocalChangesFile::read(file);
        EXPECT_TRUE(loaded.problem);
        EXPECT_TRUE(loaded.hashes.empty());
    }
}

// The source keeps its unsent changes beside the store across a restart.
class LocalChangesKeptTest : public test::ArticlesStoreTest {
protected:
    std::filesystem::path file() const { return LocalChangesFile::beside(controller->storeFile()); }
    void restartSource() {
        source.reset();
        source = std::make_unique<ArticlesSource>(controller, [this] { return allFeeds(); });
    }
    std::vector<Article> seeded(const std::vector<std::string>& links) {
        std::vector<Article> articles;
        background().performAndWait([&] {
            Feed feed = Feed::insert(background());
            feed.setUrl("https://news.example/feed");
            for (const auto& link : links) {
                Article article = Article::insert(background());
                article.setLink(link);
                article.setFeed(feed);
                article.setUnreadInFeed(feed);
                article.setTallowmereHash(test::hashOf(link));
                articles.push_back(article);
            }
            EXPECT_TRUE(background().save().ok());
        });
        return articles;
    }
    void markRead(const std::vector<Article>& articles) {
        std::atomic<bool> done = false;
        source->setRead(articles, true, [&] { done = true; });
        ASSERT_TRUE(runMainUntil([&] { return done.load(); }));
    }
};

TEST_F(LocalChangesKeptTest, ChangesOutliveTheSourceUntilTheCloudTakesThem) {
    const auto articles = seeded({"a", "b"});
    markRead({articles[0]});
    source->setStarred(articles[1], true, ignoreCompletion);
    restartSource();
    auto loaded = source->localChanges();
    EXPECT_EQ(loaded.read.size(), 1u);
    EXPECT_TRUE(loaded.read.contains(test::hashOf("a")));
    EXPECT_TRUE(loaded.starred.contains(test::hashOf("b")));

    source->settleLocalChanges(loaded);
    EXPECT_TRUE(source->localChanges().empty());
    // The file follows a moment later, written off the changing thread.
    EXPECT_TRUE(runMainUntil([&] { return !std::filesystem::exists(file()); }));
    restartSource();
    EXPECT_TRUE(source->localChanges().empty());
}

TEST_F(LocalChangesKeptTest, ADamagedFileIsPassedOverAndReplacedByTheNextChange) {
    const auto articles = seeded({"a"});
    writeText(file(), "not a list\n");
    restartSource();
    EXPECT_TRUE(source->localChanges().empty());
    markRead(articles);
    EXPECT_TRUE(runMainUntil([&] {
        const auto loaded = LocalChangesFile::read(file());
        return !loaded.problem && loaded.hashes.read == std::vector<std::int64_t>{test::hashOf("a")};
    }));
}

// At quit the source lives on (it is the process's), so the program asks for
// the file then; a change made just before is in it at once.
TEST_F(LocalChangesKeptTest, SavingWritesTheChangesStillWaitingAtOnce) {
    const auto articles = seeded({"a", "b"});
    markRead({articles[0]});
    source->setStarred(articles[1], true, ignoreCompletion);
    source->saveLocalChanges();
    const auto loaded = LocalChangesFile::read(file());
    EXPECT_FALSE(loaded.problem);
    EXPECT_EQ(loaded.hashes.read, std::vector<std::int64_t>{test::hashOf("a")});
    EXPECT_EQ(loaded.hashes.starred, std::vector<std::int64_t>{test::hashOf("b")});
}

}  // namespace
