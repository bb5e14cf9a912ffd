#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>

#include "GraphTestModel.h"
#include "platform/graph/WalCheckpointer.h"

using namespace tallowmere::graph;
using namespace tallowmere::graph::test;

namespace {
constexpr std::uintmax_t pageSize = 8192;

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// Text that compresses poorly, so that the rows fill the log as a real
// article's body does.
std::string noise(std::mt19937& random, std::size_t length) {
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text(length, ' ');
    for (auto& c : text) c = static_cast<char>(letter(random));
    return text;
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
}  // namespace

using WalCheckpointerTest = GraphTest;

// A stream of saves while another context keeps reading (the first refresh
// of many feeds): the log is copied back and started over as it goes, so it
// stays near its limit instead of growing with everything ever written.
TEST_F(WalCheckpointerTest, LogStaysBoundedWhileSavesStreamAndAnotherContextReads) {
    const auto log = dir.path() / "store.sqlite-wal";
    const auto file = dir.path() / "store.sqlite";
    const std::uintmax_t limit = WalCheckpointer::pagesBeforeTruncate * pageSize;
    auto writer = container->newPrivateContext();
    auto reader = container->newPrivateContext();
    std::mt19937 random(7);
    ObjectID feedID;
    writer->performAndWait([&] {
        auto feed = writer->insert("Feed");
        ASSERT_TRUE(writer->save().ok());
        feedID = feed->objectID();
    });
    std::uintmax_t largestLog = 0;
    std::size_t written = 0;
    FetchRequest recent("Article");
    recent.sortDescriptors = {SortDescriptor{"date", false}};
    recent.fetchLimit = 20;
    while (written < 3 * limit) {
        writer->performAndWait([&] {
            auto feed = writer->object(feedID);
            for (int i = 0; i < 200; ++i) {
                auto article = writer->insert("Article");
                article->setString("body", noise(random, 4000));
                article->setDate("date", Date{static_cast<double>(written + i)});
                article->setToOne("feed", feed);
            }
            ASSERT_TRUE(writer->save().ok());
        });
        written += 200 * 4000;
        reader->performAndWait([&] {
            auto rows = reader->fetch(recent);
            ASSERT_TRUE(rows.ok());
            for (const auto& article : rows.value()) article->value("body");
        });
        largestLog = std::max(largestLog, sizeOf(log));
    }
    EXPECT_LT(largestLog, 2 * limit);
    // Copied while the store is open, not only when it closes.
    EXPECT_TRUE(waitUntil([&] { return sizeOf(file) > limit; })) << sizeOf(file);
}

namespace {
// Rows in the file alone (no log beside it), read as a copy of it would be.
std::int64_t rowsInCopyAlone(const std::filesystem::path& file, const std::string& table) {
    tallowmere::test::TempDir elsewhere;
    const auto copy = elsewhere.path() / file.filename();
    std::filesystem::copy_file(file, copy);
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* count = nullptr;
        const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
            rows = sqlite3_column_int64(count, 0);
        }
        sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
}
}  // namespace

// A quit folds the log into the file while the store stays open: a copy of
// the file alone, as a user moves or backs it up, holds every saved row.
TEST_F(WalCheckpointerTest, AfterTheLogIsFoldedInTheFileAloneHoldsEverySave) {
    std::mt19937 random(11);
    constexpr int articles = 300;
    main->performAndWait([&] {
        auto feed = main->insert("Feed");
        for (int i = 0; i < articles; ++i) {
            auto article = main->insert("Article");
            article->setString("body", noise(random, 2000));
            article->setToOne("feed", feed);
        }
        ASSERT_TRUE(main->save().ok());
    });
    const auto file = dir.path() / "store.sqlite";
    const std::string table = container->entity("Article")->table();
    ASSERT_LT(rowsInCopyAlone(file, table), articles) << "the saves are still in the log";

    const auto folded = container->checkpointLog();
    ASSERT_TRUE(folded.ok()) << folded.error().message;
    EXPECT_EQ(rowsInCopyAlone(file, table), articles);
    EXPECT_EQ(sizeOf(dir.path() / "store.sqlite-wal"), 0u);
}

namespace {
// Another program with a read transaction open on the file (a backup, a
// shell): its snapshot holds the log for as long as it stays open.
class ReadingProgram {
public:
    ReadingProgram(const std::filesystem::path& file, const std::string& table) {
        const std::string count = "SELECT count(*) FROM \"" + table + "\"";
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, count.c_str(), -1, &count_, nullptr) != SQLITE_OK)
            return;
        reading_ = sqlite3_step(count_) == SQLITE_ROW;
    }
    ~ReadingProgram() {
        sqlite3_finalize(count_);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    bool reading() const { return reading_; }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* count_ = nullptr;
    bool reading_ = false;
};

// Rows of the file with its log, as the next open reads them.
std::int64_t rowsInStore(const std::filesystem::path& file, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    std::int64_t rows = -1;
    const std::string sql = "SELECT count(*) FROM \"" + table + "\"";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr) == SQLITE_OK && sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}
}  // namespace

// The quit's checkpoint while another program reads the store: it does not
// wait for the reader (the store's own waits are five seconds), what the
// reader's snapshot holds stays in the log, and the next checkpoint once the
// reader has gone folds it in.
TEST_F(WalCheckpointerTest, AReaderInAnotherProgramHoldsTheFoldUpNeitherLongNorLosesASave) {
    std::mt19937 random(13);
    const auto file = dir.path() / "store.sqlite";
    const std::string table = container->entity("Article")->table();
    auto saveArticles = [&](int count) {
        main->performAndWait([&] {
            auto feed = main->insert("Feed");
            for (int i = 0; i < count; ++i) {
                auto article = main->insert("Article");
                article->setString("body", noise(random, 2000));
                article->setToOne("feed", feed);
            }
            ASSERT_TRUE(main->save().ok());
        });
    };
    saveArticles(100);
    std::optional<ReadingProgram> reader(std::in_place, file, table);
    ASSERT_TRUE(reader->reading());
    saveArticles(100);

    const auto started = std::chrono::steady_clock::now();
    const auto folded = container->checkpointLog();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(folded.ok()) << folded.error().message;
    EXPECT_EQ(folded.value(), LogFolding::partial);
    // Loose for a loaded machine; the store's busy time-out is five seconds.
    EXPECT_LT(took, std::chrono::milliseconds(2500));

    reader.reset();
    EXPECT_EQ(rowsInStore(file, table), 200);
    const auto later = container->checkpointLog();
    ASSERT_TRUE(later.ok()) << later.error().message;
    EXPECT_EQ(later.value(), LogFolding::whole);
    EXPECT_EQ(rowsInCopyAlone(file, table), 200);
}
