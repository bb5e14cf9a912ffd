/*
 * Builds a real store in a temporary folder, with the nodes and articles sources, persistent state
 * and preferences that sidebar tests hand to models and view controllers. Helpers add folders,
 * feeds and unread articles, or remove nodes, and each ends with settle, so the main context has
 * taken in the background save before the test reads. The store must outlive every model or
 * controller made over it. seedTwelveFeeds fills a fixed sidebar of folders, feeds, icons and
 * unread counts.
 */
#pragma once

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feeds/FeedsManager.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "sources/ArticlesSource.h"
#include "sources/NodesSource.h"
#include "store/Article.h"
#include "store/DataController.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/SyncedStoreDouble.h"
#include "support/TempDir.h"
#include "support/ui/UiWait.h"
#include "window/FeedsViewController.h"
#include "window/GradientView.h"

namespace tallowmere::test {

// A real store in a temporary folder with the sources, settings and state
// the sidebar reads; outlives the sidebars made over it.
class SidebarStore {
public:
    SidebarStore() {
        // A store that fails to open throws its error message, so the test fails at construction.
        auto opened = DataController::open(dir.path() / "data" / "Tallowmere.sqlite");
        if (!opened.ok()) throw std::runtime_error(opened.error().message);
        controller = opened.value();
        nodes = NodesSource::make(controller);
        // The callback reads nodes each time it runs, so nodes must stay set for as long as
        // articles lives.
        articles = std::make_unique<ArticlesSource>(controller, [this] {
            return std::optional<std::vector<Feed>>(nodes->allFeeds());
        });
        auto stateDefaults = std::make_shared<defaults::UserDefaults>(dir.path() / "state.json");
        state = std::make_shared<PersistentState>(stateDefaults);
        preferences = std::make_shared<Preferences>(
            std::make_shared<defaults::UserDefaults>(dir.path() / "settings.json"), std::make_shared<SyncedStoreDouble>());
    }
    // articles goes before the nodes it reads; draining then runs blocks they queued while the
    // temporary folder, the first member declared and so the last destroyed, still exists.
    ~SidebarStore() {
        articles.reset();
        nodes.reset();
        dispatch::MainQueue::shared().drain();
    }

    FeedsViewController::Services services(FeedsManager* feedsManager = nullptr) {
        // feedsManager may be null when a test needs none.
        return {nodes, articles.get(), controller, state, preferences, feedsManager};
    }
    // A feeds manager that moves and renames in this store (nothing else
    // of it is set up).
    FeedsManager::Collaborators feedsManagerCollaborators() {
        FeedsManager::Collaborators c;
        c.dataController = controller;
        c.nodes = nodes;
        c.articles = articles.get();
        return c;
    }

    // Lets the main context take in what the background context saved.
    void settle() {
        // The blocks own what they write: they may run after the wait gave up.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The save queue runs this after saves queued before it, then hands on to the main queue,
        // so done is set only once the main thread has passed what came before.
        controller->saveQueue().async([done] { dispatch::MainQueue::shared().async([done] { *done = true; }); });
        // The wait's result is ignored: after five seconds the helper returns anyway.
        waitUntil([&] { return done->load(); }, 5000);
    }

    Folder addFolder(const std::string& name) {
        Folder folder = nodes->addFolder(name);
        settle();
        return folder;
    }
    Feed addFeed(const std::string& name, const std::optional<Folder>& folder = std::nullopt,
                 std::optional<graph::Bytes> icon = std::nullopt) {
        const std::string url = "https://" + QString::fromStdString(name).toLower().remove(' ').toStdString() +
                                std::to_string(++feedNumber) + ".example/feed";
        Feed feed = nodes->addFeed(name, url, std::move(icon),
                                   folder ? std::optional(folder->objectID()) : std::nullopt, false, NewsletterType::none);
        settle();
        return feed;
    }
    void addUnreadArticles(const Feed& feed, int count) {
        graph::Context& background = *controller->backgroundContext();
        background.performAndWait([&] {
            Feed here(background.object(feed.objectID()));
            for (int i = 0; i < count; ++i) {
                Article article = Article::insert(background);
                // The feed's ID text plus a running number makes each link unique across this
                // store.
                const std::string link = feed.objectID().uriRepresentation() + "/" + std::to_string(++articleNumber);
                article.setLink(link);
                article.setTitle(link);
                article.setDate(graph::Date::now());
                article.setCreatedAt(graph::Date::now());
                article.setFeed(here);
                article.setUnreadInFeed(here);
                // Or-ing with 1 makes the hash odd, so it is never zero.
                article.setTallowmereHash(static_cast<std::int64_t>(std::hash<std::string>{}(link) | 1));
            }
            (void)background.save();
        });
        settle();
    }
    void remove(const Node& node) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Deletion ends in a callback; the store is settled only after it has run.
        nodes->deleteNodes(node, [done] { *done = true; });
        waitUntil([&] { return done->load(); }, 5000);
        settle();
    }

    // A small square PNG of one colour, as a feed's stored icon.
    static graph::Bytes pngIcon(const QColor& colour) {
        // A 32-by-32 image filled with one colour and written out as PNG bytes.
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return graph::Bytes(bytes.begin(), bytes.end());
    }

    // The sidebar of the screenshots: three folders, twelve feeds (some with
    // icons, one with icon data that is no image), unread articles.
    void seedTwelveFeeds() {
        Folder tech = addFolder("Tech");
        Folder news = addFolder("News");
        Folder science = addFolder("Science");
        const std::vector<std::pair<std::string, std::optional<Folder>>> feeds = {
            {"Kernel Weekly", tech},  {"Compiler Notes", tech}, {"Open Hardware", tech}, {"Database Digest", tech},
            {"World Report", news},   {"City Desk", news},      {"Morning Brief", news},  {"Orbit Log", science},
            {"Field Journal", science}, {"Garden Diary", std::nullopt}, {"Photo Walk", std::nullopt},
            {"Recipe Box", std::nullopt},
        };
        int n = 0;
        for (const auto& [name, folder] : feeds) {
            std::optional<graph::Bytes> icon;
            // Every third feed, n = 0, 3, 6 and 9, gets a PNG of hue n × 40 mod 360: 0, 120, 240
            // and 0.
            if (n % 3 == 0) icon = pngIcon(QColor::fromHsv((n * 40) % 360, 200, 220));
            // Feed 4 gets bytes that are no image.
            if (n == 4) icon = graph::Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'};
            Feed feed = addFeed(name, folder, icon);
            // Feeds 3, 7 and 11 get no articles; the others get 1 + (5n mod 17), so n = 2 gets 11
            // and n = 4 gets 4.
            if (n % 4 != 3) addUnreadArticles(feed, 1 + (n * 5) % 17);
            ++n;
        }
    }

    TempDir dir;
    std::shared_ptr<DataController> controller;
    std::shared_ptr<NodesSource> nodes;
    std::unique_ptr<ArticlesSource> articles;
    std::shared_ptr<PersistentState> state;
    std::shared_ptr<Preferences> preferences;
    int feedNumber = 0;
    int articleNumber = 0;
};

}  // namespace tallowmere::test
