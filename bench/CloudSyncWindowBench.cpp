// A second device's first sync of a large store, as the window feels it.
// This device holds the start-up benchmark's store (1 000 feeds, 100 000
// articles, every other one unread, one in twenty starred) with the main
// window open on All; the cloud's sync record holds another device's state
// of the same articles (one in four unread, a different one in twenty
// starred). The download applies it: 50 000 articles turn read, 25 000
// unread, 5 000 gain a star and 5 000 lose theirs. Meanwhile the feed list's
// first reconciliation on this device runs, as the window starts it: the
// cloud's list (the other device's: the same 1 000 feeds and 20 this device
// lacks) keeps every feed here, and the store's empty folders (half of its
// twenty hold no feed, as a user's store keeps some) are deleted; its reads
// of the feeds wait for the background context the apply holds, so the
// deletion is saved as the apply ends. Then the 20 feeds are added one by
// one where the reconciliation adds them. The preferences window has been
// opened once (BenchWindow), as on a user's device.
// Measured: the longest stall of the main thread (a 5 ms timer, StallProbe)
// by the wall clock and on the processor, from the download's start until
// the sidebar's Unread count is the store's, the feeds have arrived and the
// reconciliation has ended with the folder names refreshed, how
// long that took, and the process's resident size before, at its peak during
// the apply and at rest afterwards, with the load average beside them.
// A small program (it needs a Qt application); run it on an X display or
// under QT_QPA_PLATFORM=offscreen, with QTWEBENGINE_DISABLE_SANDBOX=1 as root.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "RealisticStore.h"
#include "BenchWindow.h"
#include "StallProbe.h"
#include "cloud/ContainerCloudSyncManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "cloud/NullCloudNotificationsManager.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/desktop/EventLoopMainQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "sources/SearchManager.h"
#include "store/Folder.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/SyncedStoreDouble.h"
#include "support/XdgSandbox.h"
#include "support/ui/UiWait.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/FeedsOutlineModel.h"
#include "window/FeedsViewController.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;
using bench::StallProbe;

namespace {

constexpr int kFeeds = 1'000;
constexpr int kArticlesPerFeed = 100;
constexpr int kOtherUnread = kFeeds * kArticlesPerFeed / 4;
constexpr int kArrivingFeeds = 20;

// The other device's state of article `a` of a feed (the store's hashes are
// feed * 1 000 000 + a + 1).
bool otherUnread(int a) { return a % 4 == 1; }
bool otherStarred(int a) { return a % 20 == 10; }

// The process's resident size ("VmRSS") or its peak ("VmHWM"), in MB.
double residentMB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void addArrivingFeed(NodesSource& nodes, int index) {
    const std::string number = std::to_string(index);
    nodes.addFeed("Arriving " + number, "https://arriving" + number + ".example/feed", std::nullopt, std::nullopt,
                  false, NewsletterType::none);
}

// The feeds of the cloud's list this device lacks, added one by one, then
// the completion. Each addition waits for the main thread to take it: the
// main thread waits for `arrived` in its event loop, never with a join.
void addArrivingFeeds(std::atomic<bool>& arrived, std::function<void()> completion) {
    std::thread([&arrived, completion = std::move(completion)] {
        std::shared_ptr<NodesSource> nodes = NodesSource::shared();
        for (int index = 0; index < kArrivingFeeds; ++index) {
            addArrivingFeed(*nodes, index);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        arrived = true;
        completion();
    }).detach();
}

// Starts the peak over from the size now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct CloudDevice {
    explicit CloudDevice(const std::filesystem::path& cloudFile) {
        container = cloud::Container::make(cloud::Configuration::localFile(cloudFile, "alice"));
        notifications = std::make_shared<NullCloudNotificationsManager>();
        user = std::make_shared<ContainerCloudUserManager>([c = container] { return c; }, [] { return true; },
                                                           [n = notifications] { return n; });
    }
    std::shared_ptr<ContainerCloudSyncManager> syncOver(ArticlesSource& source) {
        return std::make_shared<ContainerCloudSyncManager>(
            [c = container] { return c; }, [u = user] { return u; }, [&source]() -> ArticlesSource& { return source; },
            [n = notifications] { return n; });
    }
    std::shared_ptr<cloud::Container> container;
    std::shared_ptr<NullCloudNotificationsManager> notifications;
    std::shared_ptr<ContainerCloudUserManager> user;
};

void runOnMainQueue(const std::function<void(std::function<void()>)>& call) {
    std::atomic<bool> done = false;
    call([&] { done = true; });
    dispatch::MainQueue::shared().runUntil([&] { return done.load(); }, std::chrono::minutes(10));
}

// Folders without feeds, counted in the store.
std::size_t emptyFolders(DataController& controller) {
    graph::FetchRequest request(Folder::entityName);
    request.predicate = graph::Predicate::count(Folder::Key::feeds, graph::Comparison::equal, 0);
    std::size_t count = 0;
    auto& reader = *controller.readingContext();
    reader.performAndWait([&] { count = reader.count(request).value(); });
    return count;
}

// The other device: the same store with its own state, uploaded, and its
// feeds as the cloud's list (its settings kept apart from this device's).
void uploadOtherDevice(const std::filesystem::path& folder, const std::filesystem::path& cloudFile) {
    auto controller = DataController::open(folder / "Tallowmere.sqlite").value();
    bench::fillStartupStore(*controller, kFeeds, kArticlesPerFeed);
    auto& context = *controller->backgroundContext();
    context.performAndWait([&] {
        graph::FetchRequest request = Article::fetchRequest();
        request.prefetchKeyPaths = {Article::Key::feed};
        for (Article article : makeHandles<Article>(context.fetch(request)->all())) {
            const int a = static_cast<int>(article.tallowmereHash() % 1'000'000) - 1;
            article.setUnreadInFeed(otherUnread(a) ? article.feed() : std::nullopt);
            article.setStarredInFeed(otherStarred(a) ? article.feed() : std::nullopt);
        }
        if (!context.save().ok()) std::abort();
    });
    // Left alive: the child process ends without tearing them down.
    auto* source = new ArticlesSource(controller, [] { return std::optional<std::vector<Feed>>(); });
    auto* device = new CloudDevice(cloudFile);
    auto sync = device->syncOver(*source);
    runOnMainQueue([&](auto done) { device->user->getGUID([done](auto) { done(); }); });
    runOnMainQueue([&](auto done) { sync->uploadSyncInfo(true, done); });
    new std::shared_ptr<ContainerCloudSyncManager>(sync);
    auto* preferences = new std::shared_ptr<Preferences>(std::make_shared<Preferences>(
        std::make_shared<defaults::UserDefaults>(folder / "settings.json"), std::make_shared<test::SyncedStoreDouble>()));
    auto* nodes = new std::shared_ptr<NodesSource>(NodesSource::make(controller));
    for (int index = 0; index < kArrivingFeeds; ++index) addArrivingFeed(**nodes, index);
    device->user->setFeedListServices({[nodes] { return *nodes; }, [](auto, auto done) { done(); },
                                       [preferences] { return *preferences; }});
    runOnMainQueue([&](auto done) { device->user->syncFeeds(done); });
}

// Both stores and the cloud file, made by a child process so that none of
// its memory counts here.
void seed(const std::filesystem::path& cloudFile) {
    const pid_t child = fork();
    if (child == 0) {
        dispatch::MainQueue::shared().adoptCurrentThread();
        auto controller = DataController::open(DataController::defaultStorePath()).value();
        bench::fillStartupStore(*controller, kFeeds, kArticlesPerFeed);
        controller.reset();
        uploadOtherDevice(cloudFile.parent_path() / "other", cloudFile);
        dispatch::MainQueue::shared().drain();
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "seeding failed\n");
        std::exit(1);
    }
}

std::int64_t sidebarUnread(MainSplitViewController& split) {
    FeedsOutlineModel* model = split.feedsViewController().outlineModel();
    return model->index(rawValue(FeedsSmartGroup::unread), 0).data(FeedsOutlineModel::CountRole).toLongLong();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    test::XdgSandbox sandbox;
    sandbox.SetUp();
    const std::filesystem::path cloudFile = test::XdgSandbox::home() / "cloud" / "cloud.sqlite";
    std::filesystem::create_directories(cloudFile.parent_path() / "other");
    seed(cloudFile);
    dispatch::MainQueue::shared().adoptCurrentThread();

    bench::BenchWindow opened(argc, argv);
    MainSplitViewController* split = &opened.split();
    test::waitUntil([&] { return sidebarUnread(*split) > 0; }, 60000);
    // The bench's store comes without a search index, which fills in at start.
    test::waitUntil([] { return SearchManager::shared().isRebuilding(); }, 30000);
    test::waitUntil([] { return !SearchManager::shared().isRebuilding(); }, 600000);
    test::waitUntil([] { return false; }, 3000);
    const double beforeMB = residentMB("VmRSS");
    const std::string loadBefore = loadAverage();

    CloudDevice device(cloudFile);
    auto sync = device.syncOver(ArticlesSource::shared());
    std::atomic<bool> ready = false;
    device.user->getGUID([&](auto) { ready = true; });
    test::waitUntil([&] { return ready.load(); }, 60000);
    test::waitUntil([] { return false; }, 1000);

    // What the reconciliation adds: the cloud's list holds every feed here.
    std::atomic<bool> arrived = false;
    device.user->setFeedListServices(
        {{}, [&arrived](auto, auto done) { addArrivingFeeds(arrived, std::move(done)); }, {}});
    const std::size_t emptyBefore = emptyFolders(*DataController::shared());
    if (emptyBefore == 0) {
        std::fprintf(stderr, "the store has no empty folder\n");
        return 1;
    }
    const std::shared_ptr<NodesSource> nodes = NodesSource::shared();
    const std::size_t namesBefore = nodes->allFolderNames().size();

    StallProbe probe;
    QElapsedTimer elapsed;
    std::atomic<bool> applied = false;
    resetPeak();
    probe.start();
    elapsed.start();
    // The window starts the reconciliation as it opens, the refresh's sync step the download.
    std::atomic<bool> reconciled = false;
    device.user->syncFeeds([&] { reconciled = true; });
    sync->downloadSyncInfo([&] { applied = true; });
    test::waitUntil([&] { return applied.load(); }, 600000);
    const double appliedMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    const double appliedStall = probe.longestMs();
    test::waitUntil([&] { return sidebarUnread(*split) == kOtherUnread; }, 600000);
    const double countedMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    test::waitUntil([&] { return arrived.load(); }, 600000);
    const double arrivedMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    test::waitUntil([&] { return reconciled.load() && nodes->allFolderNames().size() + emptyBefore == namesBefore; },
                    600000);
    const double reconciledMs = static_cast<double>(elapsed.nsecsElapsed()) / 1e6;
    // Late work on the main thread after the counts.
    test::waitUntil([] { return false; }, 2000);
    probe.stop();
    const double peakMB = residentMB("VmHWM");
    test::waitUntil([] { return false; }, 10000);
    const double restingMB = residentMB("VmRSS");

    std::printf("second device's first apply of %d articles:\n", kFeeds * kArticlesPerFeed);
    std::printf("  applied after %.0f ms (longest main-thread stall until then %.1f ms)\n", appliedMs, appliedStall);
    std::printf("  sidebar Unread %lld (store %zu) after %.0f ms\n", static_cast<long long>(sidebarUnread(*split)),
                ArticlesSource::shared().articlesCount(ArticlesSourceFilter::unread), countedMs);
    std::printf("  the %d arriving feeds added after %.0f ms\n", kArrivingFeeds, arrivedMs);
    std::printf("  reconciled after %.0f ms: %zu empty folders deleted, %zu left; %zu folder names\n", reconciledMs,
                emptyBefore - emptyFolders(*DataController::shared()), emptyFolders(*DataController::shared()),
                nodes->allFolderNames().size());
    std::printf("  longest main-thread stall %.1f ms, %.1f ms of it on the processor (target < 100 ms); "
                "%d stalls over 100 ms; longest time on the processor between two ticks %.1f ms\n",
                probe.longestMs(), probe.cpuOfLongestMs(), probe.stallsOver100Ms(), probe.longestCPUMs());
    std::printf("  resident %.0f MB before, peak %.0f MB, %.0f MB at rest (%+.0f MB; target < +100 MB)\n", beforeMB,
                peakMB, restingMB, restingMB - beforeMB);
    std::printf("  load average %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    sandbox.TearDown();
    std::_Exit(0);  // the window and the store live to the end; skip their teardown
}
