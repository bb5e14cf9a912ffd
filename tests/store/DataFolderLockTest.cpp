/*
 * Tests the lock on the data folder by starting store_copy helper processes that share one data
 * home and talk to the test through pipes on their standard input and output. A copy prints
 * "claimed" once it holds the lock. A copy that finds the lock taken exits with
 * anotherCopyExitStatus, and the lock frees once its holder ends, normally or by SIGKILL. The last
 * test checks that a save meeting a write lock held by another SQLite connection waits and still
 * lands. countRows reads results straight from the file with SQLite alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "store/Article.h"
#include "store/DataController.h"
#include "store/DataDirectory.h"
#include "store/DataFolderLock.h"
#include "store/Feed.h"
#include "platform/graph/Store.h"
#include "store/StoreTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

extern char** environ;

namespace tallowmere::test {
namespace {

using namespace std::chrono_literals;

// A store_copy process with pipes to its standard input and output.
class CopyProcess {
public:
    // Both pipes are close-on-exec, so only the two descriptors duplicated onto the child's
    // standard input and output reach it. The copies made by dup2 do not carry the close-on-exec
    // flag.
    CopyProcess(const std::filesystem::path& dataHome, std::vector<std::string> arguments) {
        int input[2], output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // The child's argv is the helper's path, the data home, then the given command and its
        // arguments.
        arguments.insert(arguments.begin(), {TALLOWMERE_STORE_COPY, dataHome.string()});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TALLOWMERE_STORE_COPY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    // Closes the child's input and the output pipe, then kills and reaps any child not yet waited
    // for.
    ~CopyProcess() {
        closeInput();
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The next line the process prints, or "" when none comes in time.
    std::string readLine(std::chrono::milliseconds limit = 30s) {
        // A complete line already buffered is returned first. Otherwise the method polls with
        // whatever time is left and appends what arrives. Text after the last newline stays in the
        // buffer for the next call.
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left <= 0ms) return {};
            pollfd ready{output_, POLLIN, 0};
            // A timeout, a poll error, end of file or a read error all give "".
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[256];
            const ssize_t count = ::read(output_, chunk, sizeof chunk);
            if (count <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(count));
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // The exit status, or -1 when the process was killed by a signal.
    int wait() {
        // Marking pid_ as -1 after reaping keeps the destructor and kill from signalling or
        // waiting on a process that is already gone.
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill() {
        if (pid_ <= 0) return;  // never spawned, or already waited for: -1 would signal every process
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// Returns the first column of the first row, or -1 when the open, prepare or step fails. The
// handle is closed even after a failed open, since sqlite3_open_v2 may still allocate one.
std::int64_t countRows(const std::filesystem::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// The first copy is told to write 600 articles and claims the lock. A second copy started during
// those writes must exit with anotherCopyExitStatus. The first copy prints "written" and exits
// with 0 once its input closes.
TEST(DataFolderLock, ASecondCopyLeavesTheStoreAloneAndTheFirstSavesEverything) {
    TempDir home;
    constexpr int articles = 600;
    CopyProcess first(home.path(), {"write", std::to_string(articles)});
    ASSERT_EQ(first.readLine(), "claimed");

    // Started while the first is saving.
    CopyProcess second(home.path(), {"write", "10"});
    EXPECT_EQ(second.wait(), DataController::anotherCopyExitStatus);
    EXPECT_EQ(first.readLine(), "written");
    first.closeInput();
    EXPECT_EQ(first.wait(), 0) << "the first copy never stops";

    const auto store = home.path() / "Tallowmere" / "Tallowmere.sqlite";
    // One node row and 600 article rows show that the second copy wrote nothing and every save of
    // the first copy landed.
    EXPECT_EQ(countRows(store, "SELECT count(*) FROM node"), 1) << "only the first copy wrote";
    EXPECT_EQ(countRows(store, "SELECT count(*) FROM article"), articles) << "every save of the first copy landed";
}

// In both passes, this process's acquire fails while the helper holds the lock, with
// heldByAnotherCopy set and the folder named in the message. Once the helper exits or is killed,
// acquire succeeds. While this process holds the lock, a new helper must be turned away.
TEST(DataFolderLock, HeldUntilTheHolderEndsHoweverItEnds) {
    TempDir home;
    const auto folder = home.path() / "Tallowmere";
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        CopyProcess holder(home.path(), {"hold"});
        ASSERT_EQ(holder.readLine(), "claimed");
        auto refused = DataFolderLock::acquire(folder);
        ASSERT_TRUE(std::holds_alternative<DataFolderLockFailure>(refused));
        const auto& failure = std::get<DataFolderLockFailure>(refused);
        EXPECT_TRUE(failure.heldByAnotherCopy);
        EXPECT_NE(failure.message.find(folder.string()), std::string::npos) << failure.message;
        if (killed) {
            holder.kill();
        } else {
            holder.closeInput();
            EXPECT_EQ(holder.wait(), 0);
        }
        auto claimed = DataFolderLock::acquire(folder);
        // claimed is destroyed at the end of each pass, so the next pass's holder can take the
        // lock again.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(claimed));

        // While this process holds it, a copy started now is turned away.
        CopyProcess late(home.path(), {"hold"});
        EXPECT_EQ(late.wait(), DataController::anotherCopyExitStatus);
    }
}

TEST(DataFolderLock, AFolderThatCannotBeMadeIsNoOtherCopy) {
    TempDir home;
    const auto blocker = home.path() / "a-file";
    std::ofstream(blocker) << "not a folder";
    // The lock folder would lie under a regular file. The failure must not be blamed on another
    // copy.
    auto refused = DataFolderLock::acquire(blocker / "Tallowmere");
    ASSERT_TRUE(std::holds_alternative<DataFolderLockFailure>(refused));
    EXPECT_FALSE(std::get<DataFolderLockFailure>(refused).heldByAnotherCopy);
}

using BusyStoreTest = StoreTest;

// Another connection holds the write lock through a long write; the save
// waits, tries again and lands once the lock is free.
TEST_F(BusyStoreTest, ASaveThatMeetsABusyStoreTriesAgainAndLands) {
    {
        // A 20 ms busy timeout makes SQLite report a busy store quickly instead of waiting it out
        // inside a single attempt.
        auto& store = controller->persistentContainer().store();
        std::lock_guard lock(store.mutex());
        store.db().setBusyTimeout(20ms);
    }
    controller->setSaveRetry(SaveRetry{1000, 5ms, 20ms});
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(storePath().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock on the second connection and keeps it until COMMIT.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    LogCapture log;
    main().performAndWait([&] {
        auto feed = Feed::insert(main());
        feed.setName("Saved while busy");
        feed.setUrl("https://busy.example/feed.xml");
    });
    // Lets go once the save has met the busy store (the save itself waits
    // on this, the main thread).
    std::thread releaser([&] {
        // Polls the captured log every 5 ms until a "store busy" line shows up, then commits and
        // closes the other connection.
        for (bool seen = false; !seen; std::this_thread::sleep_for(5ms))
            for (const auto& line : log.lines()) seen = seen || line.find("store busy") != std::string::npos;
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
    });
    std::atomic<bool> saved = false;
    controller->save([&] { saved = true; });
    // The result is stored before the join, so the thread is joined even when the wait fails. A
    // still-joinable std::thread that gets destroyed would end the program.
    const bool landed = runMainUntil([&] { return saved.load(); });
    releaser.join();
    ASSERT_TRUE(landed);
    EXPECT_EQ(countRows(storePath(), "SELECT count(*) FROM node WHERE name = 'Saved while busy'"), 1);
}

}  // namespace
}  // namespace tallowmere::test
