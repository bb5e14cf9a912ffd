// One device of the two-device sync tests, kept running: the program's core
// in a process of its own, with the store and settings in its XDG folders
// and the cloud that TALLOWMERE_CLOUD names, started as the program starts
// (managers, pushes, the start-up feed sync and sync download). It reads one
// command per line on standard input and answers each with one line:
//
//   add URL            adds the feed as the add-feed action does
//   remove URL         removes the feed as the sidebar does
//   import FILE        imports the OPML file as the File menu does
//   rename NAME NEW    renames the folder as the sidebar does
//   read|unread|star|unstar LINK...
//   download           downloads and applies the sync record
//   refresh            refreshes every feed as the refresh action does (the
//                      sync record is downloaded and applied after it)
//   reconcile DAYS     the feed sync of a start, with the device's clock DAYS
//                      days ahead: past a week, the full reconciliation with
//                      the cloud's feed list is due, as it is weekly
//   offline|online     the cloud stops answering (network failures) or answers again
//   state              "read=L,.. starred=L,.. feeds=U,.. pending=N articles=L,.."
//   quit               uploads and writes the settings as the program does at
//                      termination (waiting at most its 3 seconds), then ends
// With TALLOWMERE_DEVICE_OFFLINE set the device starts offline and does not
// wait for its start-up sync, which goes on once it is online.
// Other commands answer "ok" or "failed". Answers begin with "@ " and are
// the only lines on standard output: the log goes to standard error, as a
// log line written by another thread could otherwise split an answer.
// Local changes are uploaded 50 ms after the last of a burst, and failed
// requests retried after 50 ms.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/CloudManagers.h"
#include "cloud/CloudRemoteNotificationHandler.h"
#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "feeds/FeedsManager.h"
#include "feeds/OPMLManager.h"
#include "foundation/Logger.h"
#include "foundation/URL.h"
#include "platform/cloud/Container.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/Folder.h"
#include "store/Preferences.h"
#include "support/FaultInjectingContainer.h"
#include "support/SeededArticles.h"

using namespace tallowmere;
using Kind = test::FaultInjectingDatabase::Kind;

namespace {

constexpr auto answerTime = std::chrono::seconds(60);
// The program's bound on the upload at termination.
constexpr auto quitTime = std::chrono::seconds(3);

bool await(const std::function<void(std::function<void()>)>& call,
           std::chrono::milliseconds limit = answerTime) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    call([done] { *done = true; });
    return dispatch::MainQueue::shared().runUntil([&] { return done->load(); }, limit);
}

void quickRetries(CloudManager& manager) {
    manager.setScheduler([&manager](std::chrono::seconds, std::function<void()> task) {
        manager.retryQueue().asyncAfter(std::chrono::milliseconds(50), std::move(task));
    });
}

void setReachable(test::FaultInjectingContainer& container, bool reachable) {
    const cloud::Error outage = cloud::Error::make(cloud::ErrorCode::networkFailure, "the cloud cannot be reached");
    const int count = reachable ? 0 : INT_MAX;
    for (auto* database : {&container.publicFaults(), &container.privateFaults()}) {
        for (Kind kind : {Kind::fetchRecords, Kind::modifyRecords, Kind::query, Kind::fetchSubscriptions,
                          Kind::modifySubscriptions}) {
            database->failNext(kind, count, outage);
        }
    }
}

// One write per answer, so that it stays one line.
void answer(const std::string& text) {
    const std::string line = "@ " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string joined(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    std::string result;
    for (const auto& text : texts) result += (result.empty() ? "" : ",") + text;
    return result;
}

std::string state() {
    std::vector<std::string> read, starred, feeds, links;
    auto& context = *DataController::shared()->backgroundContext();
    context.performAndWait([&] {
        for (const Article& article : makeHandles<Article>(context.fetch(Article::fetchRequest())->all())) {
            links.push_back(article.link().value_or(""));
            if (article.isRead()) read.push_back(article.link().value_or(""));
            if (article.isStarred()) starred.push_back(article.link().value_or(""));
        }
    });
    feeds = ContainerCloudUserManager::feedListEntries(NodesSource::shared()->allFeeds(), false);
    const auto pending = ArticlesSource::shared().localChanges();
    return "read=" + joined(read) + " starred=" + joined(starred) + " feeds=" + joined(feeds) +
           " pending=" + std::to_string(pending.read.size() + pending.starred.size()) + " articles=" + joined(links);
}

bool addFeed(const std::string& url) {
    AddFeedOptions options;
    options.saveToCloud = true;
    bool failed = false;
    const bool finished = await([&](auto done) {
        FeedsManager::shared().addFeed(url, std::nullopt, options, [&failed, done](bool, std::optional<FeedsManagerError> error) {
            failed = error.has_value();
            done();
        });
    });
    return finished && !failed;
}

bool removeFeed(const std::string& urlString) {
    const auto url = URL::parse(urlString);
    const auto feed = url ? NodesSource::shared()->feed(*url) : std::nullopt;
    if (!feed) return false;
    FeedsManager::shared().deleteNode(*feed, true);
    // Gone from the store before the next command: a quit right after must
    // not leave the feed behind, as the program's own quit waits for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (NodesSource::shared()->feed(*url) && std::chrono::steady_clock::now() < deadline) {
        dispatch::MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !NodesSource::shared()->feed(*url);
}

bool importOPML(const std::string& file) {
    bool failed = false;
    const bool finished = await([&](auto done) {
        OPMLManager::shared().importOPML(file, [&failed, done](std::optional<OPMLError> error, std::size_t) {
            failed = error.has_value();
            done();
        });
    });
    return finished && !failed;
}

bool renameFolder(const std::string& name, const std::string& newName) {
    const auto folder = NodesSource::shared()->folder(name);
    if (!folder) return false;
    FeedsManager::shared().rename(*folder, newName);
    return true;
}

bool mark(const std::string& command, const std::vector<std::string>& links) {
    auto& context = *DataController::shared()->backgroundContext();
    const auto articles = test::articlesWithLinks(context, links);
    ArticlesSource& source = ArticlesSource::shared();
    if (command == "star" || command == "unstar") {
        source.setStarred(articles, command == "star", [] {});
        return true;
    }
    return await([&](auto done) { source.setRead(articles, command == "read", done); });
}

bool reconcile(ContainerCloudUserManager& user, const std::string& daysText) {
    int days = 0;
    const auto [end, error] = std::from_chars(daysText.data(), daysText.data() + daysText.size(), days);
    if (error != std::errc() || end != daysText.data() + daysText.size()) return false;
    const auto ahead = std::chrono::days(days);
    user.setClock([ahead] { return std::chrono::system_clock::now() + ahead; });
    return await([&](auto done) { user.syncFeeds(done); });
}

}  // namespace

int main() {
    dispatch::MainQueue::shared().adoptCurrentThread();
    Logger::setSink([](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    if (auto error = DataController::openShared()) return 3;
    Preferences::shared()->setCloudEnabled(true);
    auto container = std::make_shared<test::FaultInjectingContainer>(cloud::Container::shared());
    cloud::Container::setShared(container);
    CloudManagers::installShared();
    auto user = std::dynamic_pointer_cast<ContainerCloudUserManager>(CloudUserManager::shared());
    auto sync = std::dynamic_pointer_cast<ContainerCloudSyncManager>(CloudSyncManager::shared());
    quickRetries(*user);
    quickRetries(*sync);
    sync->setUploadDelay(std::chrono::milliseconds(50));
    FeedsManager::shared();  // made on the main thread, as the program does
    container->startPushDelivery(&CloudRemoteNotificationHandler::didReceiveRemoteNotification);
    if (std::getenv("TALLOWMERE_DEVICE_OFFLINE")) {
        setReachable(*container, false);
        user->syncFeeds([] {});
        sync->downloadSyncInfo([] {});
    } else {
        if (!await([&](auto done) { user->syncFeeds(done); })) return 4;
        if (!await([&](auto done) { sync->downloadSyncInfo(done); })) return 4;
    }
    answer("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) arguments.push_back(word);
        bool ok = true;
        if (command == "add" && arguments.size() == 1) {
            ok = addFeed(arguments[0]);
        } else if (command == "remove" && arguments.size() == 1) {
            ok = removeFeed(arguments[0]);
        } else if (command == "import" && arguments.size() == 1) {
            ok = importOPML(arguments[0]);
        } else if (command == "rename" && arguments.size() == 2) {
            ok = renameFolder(arguments[0], arguments[1]);
        } else if (command == "read" || command == "unread" || command == "star" || command == "unstar") {
            ok = mark(command, arguments);
        } else if (command == "reconcile" && arguments.size() == 1) {
            ok = reconcile(*user, arguments[0]);
        } else if (command == "refresh") {
            auto failed = std::make_shared<std::atomic<bool>>(false);
            ok = await([&](auto done) {
                     FeedsManager::shared().refreshAllFeeds(false, [failed, done](std::optional<RSSServiceError> error) {
                         *failed = error.has_value();
                         done();
                     });
                 }) &&
                 !*failed;
        } else if (command == "download") {
            ok = await([&](auto done) { sync->downloadSyncInfo(done); });
        } else if (command == "offline" || command == "online") {
            setReachable(*container, command == "online");
        } else if (command == "state") {
            dispatch::MainQueue::shared().drain();
            answer(state());
            continue;
        } else if (command == "quit") {
            // As the program: an upload the cloud has not taken in time stays for the next start.
            await([&](auto done) { sync->uploadSyncInfo(false, done); }, quitTime);
            // The store's changes reach the disk, as the program's quit saves
            // them: a removed feed left in the file comes back at the next start.
            await([&](auto done) { DataController::shared()->save(done); });
            Preferences::shared()->defaults().synchronize();
            ArticlesSource::shared().saveLocalChanges();
            answer("ok");
            // Work still under way on the cloud's threads simply stops with the process.
            std::_Exit(0);
        } else {
            ok = false;
        }
        dispatch::MainQueue::shared().drain();
        answer(ok ? "ok" : "failed");
    }
    std::_Exit(0);
}
