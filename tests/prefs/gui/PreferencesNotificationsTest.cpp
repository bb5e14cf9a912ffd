/*
 * Tests the notifications preferences pane and its table cells against a real feed store, a cloud
 * container on an SQLite file behind a fault-injecting decorator, and a loopback HTTPS backend
 * stub. The fixture builds twelve feeds with varied icons, names and notification flags, wires the
 * cloud managers and the backend manager as shared instances, and tears them down in a fixed
 * order. Tests drive the pane through show and hide, read stored values in the store's background
 * context, and judge cloud writes by the decorator's call log and backend traffic by the stub's
 * request list. Every show waits until the pane's own checks have settled, so a test's input is
 * never overwritten by a late answer.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../PrefsTestSupport.h"
#include "cloud/CloudRemoteNotificationHandler.h"
#include "cloud/ContainerCloudNotificationsManager.h"
#include "cloud/ContainerCloudUserManager.h"
#include "feeds/WebService.h"
#include "menus/gui/MenuTestSupport.h"
#include "platform/cloud/Configuration.h"
#include "platform/cloud/Container.h"
#include "platform/dispatch/MainQueue.h"
#include "prefs/PreferencesNotificationsCellView.h"
#include "prefs/PreferencesNotificationsViewController.h"
#include "service/WebTallowmereManager.h"
#include "sources/NodesSource.h"
#include "store/DataController.h"
#include "support/BackendStub.h"
#include "support/CloudCalls.h"
#include "support/FaultInjectingContainer.h"
#include "support/OutsideWriter.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/ZoneScope.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "window/ProgressIndicator.h"

namespace tallowmere::test {
namespace {

using Cell = PreferencesNotificationsCellView;
using Pane = PreferencesNotificationsViewController;
using Kind = FaultInjectingDatabase::Kind;

// Time limit handed to every waitUntil in this file, so a stuck condition fails the test instead
// of hanging it.
constexpr int kWait = 20000;
// The GUID the user manager is made to hand out: it is the cloud record ID the tests fetch and the
// value expected in every backend request body.
constexpr const char* kGUID = "guid-of-alice";
// The path the stub is told to answer; the pane's requests arrive under it with an "/api" prefix,
// as userRequests matches.
const std::string kUserPath = "/user_guid_mail";

// Encodes a 32 by 32 image of one colour as PNG bytes, used as a feed's stored icon.
graph::Bytes pngIcon(QColor colour) {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return graph::Bytes(png.begin(), png.end());
}

// The same index always yields the same address, so a cell's text can be compared with
// feedURL(index).
std::string feedURL(int index) { return "https://site" + std::to_string(index) + ".example/feed"; }

// The real store with twelve feeds, the cloud on an SQLite file behind the
// fault decorator (signed in as alice, or signed out), the backend stub on
// loopback HTTPS, and the pane in a window of its own.
class NotificationsPane : public ::testing::Test {
protected:
    // Preferences are fresh per test; the cloud is switched on before anything reads it, and the
    // store, feeds, cloud and backend are set up in that order.
    void SetUp() override {
        settings.preferences->setCloudEnabled(true);
        auto opened = DataController::open(dir.path() / "store" / "Tallowmere.sqlite");
        // A failed open is fatal here, so the test body never runs against a missing store.
        ASSERT_TRUE(opened.ok());
        data = opened.value();
        nodes = NodesSource::make(data);
        // Installed as the shared source; TearDown puts it back to null.
        NodesSource::replaceShared(nodes);
        const QColor colours[] = {Qt::red, Qt::blue, QColor(0, 160, 0)};
        // Feeds 0 to 2 get real PNG icons, feed 3 gets bytes that are no image, the rest none;
        // notifications are on for indexes 0, 3, 6 and 9 (index % 3 == 0), which later checks rely
        // on: feed 0 and feed 9 checked, feeds 1 and 2 unchecked.
        for (int index = 0; index < 12; ++index) {
            std::optional<graph::Bytes> icon;
            if (index < 3) icon = pngIcon(colours[index]);
            if (index == 3) icon = graph::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
            // Feed 4 has no name: its address stands in.
            const std::string name = index == 4 ? "" : "Feed " + std::to_string(index + 1);
            feeds.push_back(nodes->addFeed(name, feedURL(index), icon, std::nullopt, index % 3 == 0,
                                           NewsletterType::none));
        }
        // Virtual, so SignedOutPane gets a container without a signed-in user.
        startCloud(signedIn());
        // The session is given the test certificate authority's path, which the loopback HTTPS
        // stub depends on.
        web = std::make_unique<WebService>(
            WebService::SessionOptions{TestCertificates::shared().authority.string(), std::nullopt, {}});
        TallowmereManager::setShared(std::make_shared<WebTallowmereManager>(stub.baseURL(), *web));
        // By default the user lookup answers 404, which the pane treats as no stored address.
        stub.answer(kUserPath, StubAnswer::bodyless(404));
    }

    // Push delivery stops first, then the window and its child pane are destroyed before the main
    // queue is drained, so blocks the pane queued run before the shared managers are replaced.
    void TearDown() override {
        if (container) container->stopPushDelivery();
        window.reset();
        dispatch::MainQueue::shared().drain();
        // A default handler takes the place of the one holding this test's container.
        CloudRemoteNotificationHandler::setShared(std::make_shared<CloudRemoteNotificationHandler>());
        TallowmereManager::setShared(nullptr);
        // A backend request the pane's last check started may still be on its
        // way through the cloud's queues: the session outlives the test, as the
        // program's own does.
        static std::vector<std::unique_ptr<WebService>> sessionsInFlight;
        // The static vector is never cleared, so every test's session stays alive until the
        // process exits.
        sessionsInFlight.push_back(std::move(web));
        CloudUserManager::setShared(nullptr);
        CloudNotificationsManager::setShared(nullptr);
        NodesSource::replaceShared(nullptr);
    }

    // Override point for fixtures that need the signed-out cloud.
    virtual bool signedIn() const { return true; }

    // Builds the cloud either on the local file for a signed-in user or with no configuration, and
    // wraps it in the fault decorator. Every manager reaches the container only through `source`,
    // so all their calls pass the decorator and show up in its log.
    void startCloud(bool signedIn) {
        auto inner = cloud::Container::make(signedIn ? cloud::Configuration::localFile(cloudFile(), "alice")
                                                     : cloud::Configuration::none());
        container = std::make_shared<FaultInjectingContainer>(inner);
        auto source = [c = container] { return std::static_pointer_cast<cloud::Container>(c); };
        // The notifications manager needs the user manager and vice versa; its lambda reads the
        // member `user` at call time, so it sees the manager assigned just below.
        notifications = std::make_shared<ContainerCloudNotificationsManager>(
            source, [this] { return std::static_pointer_cast<CloudUserManager>(user); }, [n = nodes] { return n; },
            [] { return true; });
        user = std::make_shared<ContainerCloudUserManager>(
            source, [] { return Preferences::shared()->cloudEnabled(); },
            [n = notifications] { return std::static_pointer_cast<CloudNotificationsManager>(n); });
        // A fixed GUID keeps record IDs and request bodies predictable.
        user->setGUIDMaker([] { return std::string(kGUID); });
        CloudNotificationsManager::setShared(notifications);
        CloudUserManager::setShared(user);
        CloudRemoteNotificationHandler::Collaborators c;
        c.container = source;
        CloudRemoteNotificationHandler::setShared(std::make_shared<CloudRemoteNotificationHandler>(c));
    }
    // The same file is opened by OutsideWriter to play a second writer of the cloud data.
    std::filesystem::path cloudFile() const { return dir.path() / "cloud.sqlite"; }

    // Shows the pane and waits until its appearance check has ended.
    void show() {
        // The window and pane are made only once; later calls show the same pane again, which is
        // what the hide-and-show tests exercise.
        if (!window) {
            window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            pane = new Pane(window.get());
            layout->addWidget(pane->view());
            // The window takes the pane's preferred size, which the layout test checks as 580 by
            // 350.
            window->setFixedSize(pane->preferredContentSize());
        }
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitUntil([&] { return settled(); }, kWait));
        // The pane's question for the stored address may still be unanswered;
        // its answer would overwrite what a test types. Questions are answered
        // in turn, so once a later one has its answer, the pane's is on the
        // main queue.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        user->getEmail([answered](std::optional<std::string>) { *answered = true; });
        ASSERT_TRUE(waitUntil([&] { return answered->load(); }, kWait));
        // Running the main queue now delivers the pane's pending answer before the test goes on.
        dispatch::MainQueue::shared().drain();
    }
    // Settled means every feed of the store is listed, the spinner has stopped and the subscribe
    // button carries a label.
    bool settled() {
        return pane->shownFeeds().size() == nodes->allFeeds().size() &&
               !pane->toggleSubscriptionProgressIndicator()->isAnimating() &&
               !pane->toggleSubscriptionButton()->text().isEmpty();
    }
    // Draining after hiding lets the work the pane starts on disappearing, such as its save, get
    // going before the test looks.
    void hide() {
        window->hide();
        dispatch::MainQueue::shared().drain();
    }

    // The cell of the feed's row, scrolled into sight.
    Cell* cell(const char* identifier, const Feed& feed) {
        const auto& shown = pane->shownFeeds();
        const auto found = std::find_if(shown.begin(), shown.end(),
                                        [&](const Feed& each) { return each.objectID() == feed.objectID(); });
        if (found == shown.end()) return nullptr;
        const int row = static_cast<int>(found - shown.begin());
        pane->feedsTableView()->scrollRowToVisible(row);
        QCoreApplication::processEvents();
        const auto& columns = pane->feedsTableView()->tableColumns();
        for (std::size_t column = 0; column < columns.size(); ++column)
            if (columns[column].identifier == QLatin1String(identifier))
                return qobject_cast<Cell*>(pane->feedsTableView()->viewAt(static_cast<int>(column), row));
        return nullptr;
    }
    // Runs the reader in the store's background context and blocks until it returns; T must be
    // default-constructible.
    template <typename T, typename Read>
    T stored(const Feed& feed, Read read) {
        T value{};
        data->backgroundContext()->performAndWait([&] { value = read(feed); });
        return value;
    }
    // What the table reads for a feed's row, read as it reads it.
    Cell::FeedValues valuesOf(const Feed& feed) {
        Cell::FeedValues values;
        data->backgroundContext()->performAndWait([&] { values = Cell::readValues(feed, nodes.get()); });
        return values;
    }
    // Has the shown pane read its list again and waits until its table took it.
    void reread() {
        auto reloaded = std::make_shared<bool>(false);
        const auto connection = QObject::connect(pane, &Pane::feedsReloaded, [reloaded] { *reloaded = true; });
        nodes->reload();
        ASSERT_TRUE(waitUntil([&] { return *reloaded; }, kWait));
        QObject::disconnect(connection);
    }
    // Read as a plain int so out-of-range raw values stay visible.
    int storedType(const Feed& feed) {
        return stored<int>(feed, [](const Feed& f) { return static_cast<int>(f.newsletterType()); });
    }
    // Writes the raw number straight into the feed and saves, bypassing the enum; the ASSERT
    // inside the lambda only leaves the lambda.
    void setRawType(const Feed& feed, int raw) {
        data->backgroundContext()->performAndWait([&] {
            feed.setNewsletterType(static_cast<std::int16_t>(raw));
            ASSERT_TRUE(data->backgroundContext()->save().ok());
        });
    }
    // Only the two write kinds are kept from the decorator's log; tests compare snapshots taken
    // before and after an action.
    std::vector<Kind> writes() {
        std::vector<Kind> seen;
        for (Kind kind : container->publicFaults().log())
            if (kind == Kind::modifyRecords || kind == Kind::modifySubscriptions) seen.push_back(kind);
        return seen;
    }
    // Collects the requests the backend stub received for the user path.
    std::vector<StubRequest> userRequests() {
        std::vector<StubRequest> seen;
        for (const StubRequest& request : stub.requests())
            if (request.path == "/api" + kUserPath) seen.push_back(request);
        return seen;
    }
    // Types the address and presses the button.
    void toggle(const QString& address) {
        QLineEdit* field = pane->emailTextField();
        field->setFocus();
        field->selectAll();
        field->del();
        QTest::keyClicks(field, address);
        QTest::mouseClick(pane->toggleSubscriptionButton(), Qt::LeftButton);
    }
    // The toggle has ended once the spinner has stopped and the button can be pressed again.
    bool toggleEnded() {
        return !pane->toggleSubscriptionProgressIndicator()->isAnimating() && pane->toggleSubscriptionButton()->isEnabled();
    }

    // Half an hour off whole hours: a slip between local and universal time shows.
    ZoneScope zone{"Asia/Kolkata"};
    FreshPreferences settings;
    TempDir dir;
    std::shared_ptr<DataController> data;
    std::shared_ptr<NodesSource> nodes;
    std::vector<Feed> feeds;
    std::shared_ptr<FaultInjectingContainer> container;
    std::shared_ptr<ContainerCloudNotificationsManager> notifications;
    std::shared_ptr<ContainerCloudUserManager> user;
    BackendStub stub;
    std::unique_ptr<WebService> web;
    std::unique_ptr<QWidget> window;
    // Owned by the window through Qt parenting; it is gone once window is reset.
    Pane* pane = nullptr;
};

// Same fixture, cloud built with no configuration, so nobody is signed in.
class SignedOutPane : public NotificationsPane {
protected:
    bool signedIn() const override { return false; }
};

// MARK: Feed cells

// Records what the cells report.
class CellRecorder : public QObject, public PreferencesNotificationsCellViewDelegate {
public:
    void notificationUpdated(Cell&, bool enabled) override { notified.push_back(enabled); }
    void newsletterUpdated(Cell&, NewsletterType type) override { chosen.push_back(type); }
    std::vector<bool> notified;
    std::vector<NewsletterType> chosen;
};

// Stored 1 shows no selection and is left as it is; stored 5 and -3 are shown as none and written
// back as 0. Index 1 of the pop-up is the separator.
TEST_F(NotificationsPane, CellsShowStoredValuesAndMendOutOfRangeOnes) {
    struct Case {
        const char* what;
        int stored;
        int shownIndex;  // of the pop-up: 0 none, 2 daily, -1 nothing
        int storedAfter;
    };
    const Case cases[] = {
        {"none", 0, 0, 0}, {"daily", 2, 2, 2}, {"hourly: nothing selected", 1, -1, 1},
        {"stored 5: shown and stored as none", 5, 0, 0}, {"negative: the same", -3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setRawType(feeds[0], c.stored);
        // A fresh cell per case, so nothing from the previous case is shown.
        Cell newsletter(QString::fromLatin1(Cell::newsletterIdentifier));
        newsletter.setObjectValue(feeds[0], valuesOf(feeds[0]));
        EXPECT_EQ(newsletter.newsletterPopUpButton()->currentIndex(), c.shownIndex);
        EXPECT_EQ(storedType(feeds[0]), c.storedAfter);
    }
    Cell newsletter(QString::fromLatin1(Cell::newsletterIdentifier));
    // Three items: none, the separator, daily.
    ASSERT_EQ(newsletter.newsletterPopUpButton()->count(), 3);
    EXPECT_EQ(newsletter.newsletterPopUpButton()->itemText(0), QStringLiteral("none"));
    EXPECT_EQ(newsletter.newsletterPopUpButton()->itemText(2), QStringLiteral("daily"));

    // Name, tool tip and icon; a feed without name shows its address; data
    // that is no image gives the default icon.
    Cell feedCell(QString::fromLatin1(Cell::feedIdentifier));
    feedCell.resize(300, 22);
    feedCell.setObjectValue(feeds[4], valuesOf(feeds[4]));
    EXPECT_EQ(feedCell.fullText().toStdString(), feedURL(4));
    EXPECT_EQ(feedCell.textField()->toolTip().toStdString(), feedURL(4));
    feedCell.setObjectValue(feeds[3], valuesOf(feeds[3]));
    EXPECT_EQ(feedCell.fullText(), QStringLiteral("Feed 4"));
    // The icon is read aside when the image cache lacks it.
    EXPECT_TRUE(waitUntil([&] { return !feedCell.imageView()->pixmap().isNull(); }, kWait));

    // A reused cell whose feed is gone shows nothing of the previous feed.
    Cell checkbox(QString::fromLatin1(Cell::notificationsIdentifier));
    checkbox.setObjectValue(feeds[0], valuesOf(feeds[0]));
    EXPECT_TRUE(checkbox.notificationsCheckboxButton()->isChecked());
    // A copy kept so the deleted feed can still be handed to the cells.
    Feed orphan = feeds[0];
    auto deleted = std::make_shared<std::atomic<bool>>(false);
    nodes->deleteNodes(feeds[0], [deleted] { *deleted = true; });
    ASSERT_TRUE(waitUntil([&] { return deleted->load(); }, kWait));
    // After the deletion the values read are empty: the checkbox shows unchecked and the name is
    // blank.
    checkbox.setObjectValue(orphan, valuesOf(orphan));
    EXPECT_FALSE(checkbox.notificationsCheckboxButton()->isChecked());
    feedCell.setObjectValue(orphan, valuesOf(orphan));
    EXPECT_TRUE(feedCell.fullText().isEmpty());
}

// Choices reach the delegate only while it exists; a separator activation reports nothing.
TEST_F(NotificationsPane, CellChoicesReachALiveDelegateOnly) {
    Cell checkbox(QString::fromLatin1(Cell::notificationsIdentifier));
    checkbox.resize(40, 22);
    checkbox.setObjectValue(feeds[1], valuesOf(feeds[1]));
    Cell newsletter(QString::fromLatin1(Cell::newsletterIdentifier));
    newsletter.setObjectValue(feeds[1], valuesOf(feeds[1]));
    auto recorder = std::make_unique<CellRecorder>();
    checkbox.setDelegate(recorder.get());
    newsletter.setDelegate(recorder.get());
    // Feed 1 starts with notifications off, so one click reports true.
    checkbox.notificationsCheckboxButton()->click();
    Q_EMIT newsletter.newsletterPopUpButton()->activated(2);
    Q_EMIT newsletter.newsletterPopUpButton()->activated(1);  // the separator
    EXPECT_EQ(recorder->notified, std::vector<bool>{true});
    EXPECT_EQ(recorder->chosen, std::vector<NewsletterType>{NewsletterType::daily});

    // The pane gone: clicks change nothing anywhere.
    recorder.reset();
    checkbox.notificationsCheckboxButton()->click();
    Q_EMIT newsletter.newsletterPopUpButton()->activated(2);
    // Feed 1 is still stored as off: the cell itself writes nothing, only reports to its delegate.
    EXPECT_FALSE(stored<bool>(feeds[1], [](const Feed& f) { return f.notifyUpdates(); }));
    EXPECT_EQ(storedType(feeds[1]), 0);
}

// MARK: The pane

TEST_F(NotificationsPane, LayoutRowsAndLiveFeedList) {
    // Fixed layout: a 350-high pane with a 216-high table of 22-high rows.
    show();
    EXPECT_EQ(pane->preferredContentSize(), QSize(580, 350));
    EXPECT_EQ(pane->feedsTableView()->height(), 216);
    EXPECT_EQ(pane->feedsTableView()->rowHeight(), 22);
    std::vector<std::string> titles;
    for (const auto& column : pane->feedsTableView()->tableColumns()) titles.push_back(column.title.toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Feed", "Notifications", "Newsletter"}));
    EXPECT_EQ(pane->newsletterDailyDatePicker()->displayFormat(), QStringLiteral("HH:mm"));
    EXPECT_TRUE(pane->newsletterDailyDatePicker()->isEnabled());
    EXPECT_EQ(pane->shownFeeds().size(), 12u);
    // Twelve rows with three columns each would make 36 cells; fewer prove rows out of sight get
    // none.
    EXPECT_LT(pane->feedsTableView()->viewport()->findChildren<Cell*>().size(), 12u * 3)
        << "cells only for the rows in sight";

    // A feed added while the pane is open shows up.
    nodes->addFeed("Late", "https://late.example/feed", std::nullopt, std::nullopt, false, NewsletterType::none);
    ASSERT_TRUE(waitUntil([&] { return pane->shownFeeds().size() == 13u; }, kWait));
    const Feed late = *nodes->feed(*URL::parse("https://late.example/feed"));
    ASSERT_TRUE(cell(Cell::feedIdentifier, late));
    EXPECT_EQ(cell(Cell::feedIdentifier, late)->fullText(), QStringLiteral("Late"));

    // Signed in, the global switch rebuilds the new-article subscription.
    const int rebuilds = container->publicFaults().requestCount(Kind::modifySubscriptions);
    QTest::mouseClick(pane->showNewArticleNotificationCheckBox(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return container->publicFaults().requestCount(Kind::modifySubscriptions) > rebuilds; }, kWait));
    EXPECT_EQ(cloudcalls::subscriptions(*container->publicDatabase()).subscriptions.count("new_article"), 1u);

    // The cloud switched off: the next show disables the time and the newsletter column.
    EXPECT_TRUE(cell(Cell::newsletterIdentifier, feeds[0])->isEnabled());
    hide();
    // The cloud is switched off while hidden; the next show checks the sign-in again.
    settings.preferences->setCloudEnabled(false);
    show();
    ASSERT_TRUE(waitUntil([&] { return !pane->authenticated(); }, kWait));
    ASSERT_TRUE(waitUntil([&] { return !pane->newsletterDailyDatePicker()->isEnabled(); }, kWait));
    // The cells come again once the list, read aside, is back.
    EXPECT_TRUE(waitUntil(
        [&] {
            Cell* newsletter = cell(Cell::newsletterIdentifier, feeds[0]);
            return newsletter && !newsletter->isEnabled();
        },
        kWait));
    ASSERT_TRUE(cell(Cell::notificationsIdentifier, feeds[0]));
    EXPECT_TRUE(cell(Cell::notificationsIdentifier, feeds[0])->isEnabled());
}

// A sync applying thousands of articles holds the feeds' context for
// seconds: a hidden pane does not read its list at every change of it, and
// no cell waits for that context.
TEST_F(NotificationsPane, HiddenPaneReadsTheFeedListOnlyWhenShownAgain) {
    show();
    hide();
    int reloads = 0;
    QObject::connect(pane, &Pane::feedsReloaded, [&] { ++reloads; });
    std::vector<Feed> added;
    for (int index = 0; index < 3; ++index) {
        const std::string number = std::to_string(index);
        added.push_back(nodes->addFeed("Hidden " + number, "https://hidden" + number + ".example/feed", std::nullopt,
                                       std::nullopt, false, NewsletterType::none));
    }
    // Whatever the changes set off has run: their hops to the main queue, a
    // read in the feeds' context and its answer.
    dispatch::MainQueue::shared().drain();
    data->backgroundContext()->performAndWait([] {});
    dispatch::MainQueue::shared().drain();
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(pane->shownFeeds().size(), 12u);

    // show() waits until the list matches the store's, so 15 feeds are there as it returns.
    show();
    EXPECT_EQ(pane->shownFeeds().size(), 15u);
    ASSERT_TRUE(cell(Cell::feedIdentifier, added[2]));
    EXPECT_EQ(cell(Cell::feedIdentifier, added[2])->fullText(), QStringLiteral("Hidden 2"));
}

// A task holds the background context in a busy loop until `released` is set. If scrolling and
// reloading the table waited for that context, only the watchdog would set `released`, so finding
// it set afterwards means a cell waited.
TEST_F(NotificationsPane, CellsNeverWaitForTheFeedsContext) {
    show();
    std::atomic<bool> holding = false;
    std::atomic<bool> released = false;
    data->backgroundContext()->perform([&] {
        holding = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }, kWait));
    // Without an end of its own, a wait for the context would hang the test;
    // a minute leaves a loaded machine ample time for the rows below.
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    });
    // Rows scrolled into sight and a reload of the whole table: every cell
    // is given its row again.
    pane->feedsTableView()->scrollRowToVisible(11);
    QCoreApplication::processEvents();
    pane->feedsTableView()->reloadData();
    // Read before the test releases the context itself, so only the watchdog could have set it.
    const bool waited = released.load();
    released = true;
    watchdog.join();
    EXPECT_FALSE(waited) << "a cell waited for the feeds' context";
    // The rows still show the feeds' values, and the icons come once read.
    Cell* feedCell = cell(Cell::feedIdentifier, feeds[11]);
    ASSERT_TRUE(feedCell);
    EXPECT_EQ(feedCell->fullText(), QStringLiteral("Feed 12"));
    EXPECT_TRUE(cell(Cell::notificationsIdentifier, feeds[9])->notificationsCheckboxButton()->isChecked());
    EXPECT_TRUE(waitUntil([&] { return !feedCell->imageView()->pixmap().isNull(); }, kWait));
}

// The target is feeds[11]; the other eleven feeds get daily or none per case, so the count of
// others with a newsletter is exact.
TEST_F(NotificationsPane, NewsletterLimitOfTen) {
    show();
    const Feed& target = feeds[11];
    struct Case {
        const char* what;
        int othersWithNewsletter;
        int targetBefore;
        NewsletterType chosen;
        int targetAfter;
        bool refused;
    };
    const Case cases[] = {
        {"ten already: an eleventh is refused", 10, 0, NewsletterType::daily, 0, true},
        {"nine: the tenth is stored", 9, 0, NewsletterType::daily, 2, false},
        {"a feed with a type changes freely", 9, 1, NewsletterType::daily, 2, false},
        {"none is always allowed", 10, 0, NewsletterType::none, 0, false},
        {"none from daily with ten", 9, 2, NewsletterType::none, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first othersWithNewsletter feeds get 2 (daily), the rest 0.
        for (int index = 0; index < 11; ++index) setRawType(feeds[index], index < c.othersWithNewsletter ? 2 : 0);
        setRawType(target, c.targetBefore);
        // The raw writes bypass the pane, so its table rereads to show them.
        reread();
        Cell* newsletter = cell(Cell::newsletterIdentifier, target);
        ASSERT_TRUE(newsletter);
        std::shared_ptr<AlertSeen> alert;
        // The alert handler is armed first, since the stored type is checked right after the emit
        // without waiting; a refusal and its alert happen within the activation.
        if (c.refused) alert = answerNextAlert(QStringLiteral("OK"));
        Q_EMIT newsletter->newsletterPopUpButton()->activated(c.chosen == NewsletterType::daily ? 2 : 0);
        EXPECT_EQ(storedType(target), c.targetAfter);
        if (c.refused) {
            ASSERT_TRUE(alert->shown);
            EXPECT_EQ(alert->text, QStringLiteral("A newsletter can hold at most 10 feeds."));
            EXPECT_EQ(cell(Cell::newsletterIdentifier, target)->newsletterPopUpButton()->currentIndex(), 0)
                << "the pop-up shows the stored none again";
        }
    }
}

// Without a subscription a change is stored locally only; with one, hiding writes the subscription
// before the record.
TEST_F(NotificationsPane, SavingWhenHiddenOnlyWhileSubscribed) {
    // Not subscribed: a change is kept locally, nothing goes to the cloud.
    show();
    QTest::mouseClick(cell(Cell::notificationsIdentifier, feeds[1])->notificationsCheckboxButton(), Qt::LeftButton);
    EXPECT_TRUE(stored<bool>(feeds[1], [](const Feed& f) { return f.notifyUpdates(); }));
    EXPECT_TRUE(pane->settingsChanged());
    const auto before = writes();
    hide();
    auto completed = std::make_shared<bool>(false);
    // With nothing for the cloud the completion runs within the call.
    pane->saveSettings([completed] { *completed = true; });
    EXPECT_TRUE(*completed) << "nothing to write, done at once";
    EXPECT_EQ(writes(), before);

    // Subscribed, one change: the subscription first, then the record's lists and time.
    stub.answer(kUserPath, StubAnswer{200, R"({"guid": "guid-of-alice", "email": "reader@example.com"})"});
    show();
    ASSERT_TRUE(waitUntil([&] { return pane->subscribed(); }, kWait));
    EXPECT_EQ(pane->toggleSubscriptionButton()->text(), QStringLiteral("Unsubscribe"));
    pane->newsletterDailyDatePicker()->setTime(QTime(7, 45));
    // Only log entries after this index count for this save.
    const std::size_t start = container->publicFaults().log().size();
    hide();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto log = container->publicFaults().log();
            return std::find(log.begin() + static_cast<long>(start), log.end(), Kind::modifyRecords) != log.end();
        },
        kWait));
    const auto log = container->publicFaults().log();
    const auto subscription = std::find(log.begin() + static_cast<long>(start), log.end(), Kind::modifySubscriptions);
    const auto record = std::find(log.begin() + static_cast<long>(start), log.end(), Kind::modifyRecords);
    EXPECT_LT(subscription - log.begin(), record - log.begin()) << "the subscription is rebuilt first";
    // The call is logged as it starts: the record is read once the write has
    // landed, which the time set above shows.
    cloudcalls::Fetched fetched;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Polled until the record shows hour 7, since the write may still be landing.
            fetched = cloudcalls::fetch(*container->publicDatabase(), {cloud::RecordID(kGUID)});
            return fetched.records.size() == 1 &&
                   fetched.records.begin()->second.get<std::int64_t>("newsletter_daily_hour") == std::optional<std::int64_t>(7);
        },
        kWait));
    const cloud::Record& guid = fetched.records.begin()->second;
    // 7:45 is set in a zone five and a half hours ahead of universal time; a conversion would
    // store 2:15, so hour 7 and minute 45 show the local time is stored.
    EXPECT_EQ(guid.get<std::int64_t>("newsletter_daily_hour"), 7);
    EXPECT_EQ(guid.get<std::int64_t>("newsletter_daily_minute"), 45);
    const auto push = guid.get<std::vector<std::string>>("push_feeds").value_or(std::vector<std::string>{});
    // Feed 1, switched on at the start of the test, is in the record's push list.
    EXPECT_NE(std::find_if(push.begin(), push.end(), [](const std::string& entry) { return entry.find("site1.example") != std::string::npos; }),
              push.end());
    EXPECT_EQ(cloudcalls::subscriptions(*container->publicDatabase()).subscriptions.count("new_article"), 1u);

    // A second hide without change writes nothing.
    show();
    // Coming back from the record proves the earlier write is what the pane reads.
    ASSERT_TRUE(waitUntil([&] { return pane->newsletterDailyDatePicker()->time() == QTime(7, 45); }, kWait))
        << "the time comes back from the record";
    const auto quiet = writes();
    hide();
    *completed = false;
    pane->saveSettings([completed] { *completed = true; });
    EXPECT_TRUE(*completed);
    EXPECT_EQ(writes(), quiet);
}

// Three saves overlap: the first has a change to write and completes later; the save on hide and
// the third find nothing left and finish at once.
TEST_F(NotificationsPane, OverlappingSavesEachCompleteOnce) {
    stub.answer(kUserPath, StubAnswer{200, R"({"guid": "guid-of-alice", "email": "reader@example.com"})"});
    show();
    ASSERT_TRUE(waitUntil([&] { return pane->subscribed(); }, kWait));
    pane->newsletterDailyDatePicker()->setTime(QTime(6, 0));
    auto quitting = std::make_shared<std::atomic<int>>(0);
    auto again = std::make_shared<std::atomic<int>>(0);
    pane->saveSettings([quitting] { ++*quitting; });
    hide();  // saves too, with nothing left to save
    pane->saveSettings([again] { ++*again; });
    EXPECT_EQ(again->load(), 1);
    ASSERT_TRUE(waitUntil([&] { return quitting->load() == 1; }, kWait));
    // Draining again proves the first completion is not called a second time.
    drainMainThread();
    EXPECT_EQ(quitting->load(), 1);
}

// MARK: Newsletter address

TEST_F(NotificationsPane, SubscribeInLowerCaseFollowVerificationByPushThenUnsubscribe) {
    show();
    EXPECT_EQ(pane->toggleSubscriptionButton()->text(), QStringLiteral("Subscribe")) << "404 counts as no address";
    ASSERT_TRUE(pane->toggleSubscriptionButton()->isEnabled());
    EXPECT_FALSE(pane->emailStatusTextField()->isVisible()) << "not subscribed: no status";

    stub.answer(kUserPath, StubAnswer{200, "{}"});
    toggle(QStringLiteral("Reader@Example.COM"));
    ASSERT_TRUE(waitUntil([&] { return pane->subscribed() && toggleEnded(); }, kWait));
    const auto sent = userRequests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(nlohmann::json::parse(sent.back().body),
              nlohmann::json::parse(R"({"guid": "guid-of-alice", "email": "reader@example.com", "verify": 1})"));
    EXPECT_EQ(cloudcalls::userRecord(*container).record->get<std::string>("email"), "reader@example.com")
        << "the user record first holds the address";
    EXPECT_EQ(pane->toggleSubscriptionButton()->text(), QStringLiteral("Unsubscribe"));
    ASSERT_TRUE(waitUntil([&] { return pane->emailTextField()->text() == QStringLiteral("reader@example.com"); }, kWait));
    EXPECT_TRUE(pane->emailTextField()->isReadOnly()) << "locked";
    EXPECT_TRUE(pane->emailStatusTextField()->isVisible());
    EXPECT_EQ(pane->emailStatusTextField()->text(), QStringLiteral("Check your e-mail to verify the address"));

    // The outside service marks the address verified; the push flips the label.
    auto saved = std::make_shared<std::atomic<bool>>(false);
    // Writing the lists makes sure the record exists before the outside writer fetches it.
    user->saveNotificationFeedLists(std::nullopt, [saved] { *saved = true; });
    ASSERT_TRUE(waitUntil([&] { return saved->load(); }, kWait));
    container->startPushDelivery(&CloudRemoteNotificationHandler::didReceiveRemoteNotification);
    {
        // A second container on the same file, standing for the service that marks the address
        // verified.
        OutsideWriter writer(cloud::Configuration::localFile(cloudFile()));
        auto fetched = cloudcalls::fetch(*writer.container().publicDatabase(), {cloud::RecordID(kGUID)});
        ASSERT_EQ(fetched.records.size(), 1u);
        cloud::Record guid = fetched.records.begin()->second;
        guid.set("verified", true);
        writer.save({guid});
    }
    ASSERT_TRUE(waitUntil([&] { return pane->emailStatusTextField()->text() == QStringLiteral("Verified"); }, kWait));
    // The status colour is checked through its green component.
    EXPECT_EQ(pane->emailStatusTextField()->palette().color(QPalette::WindowText).green(), 0x9d);
    Screenshot(window.get(), QStringLiteral("notifications-subscribed"));

    // Unsubscribing sends the same address with delete set.
    stub.answer(kUserPath, StubAnswer{200, "{}"});
    QTest::mouseClick(pane->toggleSubscriptionButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !pane->subscribed() && toggleEnded(); }, kWait));
    EXPECT_EQ(nlohmann::json::parse(userRequests().back().body),
              nlohmann::json::parse(R"({"guid": "guid-of-alice", "email": "reader@example.com", "delete": 1})"));
    EXPECT_EQ(pane->toggleSubscriptionButton()->text(), QStringLiteral("Subscribe"));
}

// Each bad address is refused on the spot: the status reads not valid, the button stays enabled,
// and no backend request is added.
TEST_F(NotificationsPane, BadAddressesAreRefusedWithoutARequest) {
    show();
    // The label holds a text once an address was checked.
    pane->emailTextField()->setText(QStringLiteral("reader@example.com"));
    user->setEmailVerified(false);
    ASSERT_TRUE(waitUntil([&] { return !pane->emailStatusTextField()->text().isEmpty(); }, kWait));
    const std::size_t before = userRequests().size();
    const QString bad[] = {
        QStringLiteral("a@b.c"), QStringLiteral("a@bc"), QStringLiteral("a b@example.com"),
        QStringLiteral("r\u00e9ader@example.com"), QStringLiteral("a@b.") + QString(65, QLatin1Char('x')),
        QStringLiteral("reader@example.com\n"), QString(100'000, QLatin1Char('a')),
    };
    for (const QString& address : bad) {
        SCOPED_TRACE(address.left(40).toStdString());
        // A previous check may have locked the field, so it is unlocked for each address.
        pane->emailTextField()->setReadOnly(false);
        pane->emailTextField()->setText(address);
        QTest::mouseClick(pane->toggleSubscriptionButton(), Qt::LeftButton);
        EXPECT_EQ(pane->emailStatusTextField()->text(), QStringLiteral("Not a valid address"));
        EXPECT_TRUE(pane->emailStatusTextField()->isVisible());
        EXPECT_TRUE(pane->toggleSubscriptionButton()->isEnabled()) << "nothing started";
        dispatch::MainQueue::shared().drain();
    }
    EXPECT_EQ(userRequests().size(), before);
}

// Covers a 409 from the backend, a failed cloud write, a 500 at the check and a base address that
// gives no request.
TEST_F(NotificationsPane, BackendAndCloudFailures) {
    // 409: the alert names the address and the error; still not subscribed.
    show();
    stub.answer(kUserPath, StubAnswer{409, R"({"error": "taken"})"});
    auto alert = answerNextAlert(QStringLiteral("OK"));
    toggle(QStringLiteral("taken@example.com"));
    ASSERT_TRUE(waitUntil([&] { return alert->shown && toggleEnded(); }, kWait));
    EXPECT_EQ(alert->text, QStringLiteral("Could not subscribe to the newsletter"));
    EXPECT_EQ(alert->informativeText,
              QStringLiteral("taken@example.com: This e-mail address is already registered for another user."));
    EXPECT_FALSE(pane->subscribed());
    EXPECT_EQ(pane->toggleSubscriptionButton()->text(), QStringLiteral("Subscribe"));

    // The user record cannot be written: the backend hears nothing.
    const std::size_t before = userRequests().size();
    // Only the next record write fails; since the record is written before the backend is called,
    // the backend hears nothing.
    container->publicFaults().failNext(Kind::modifyRecords, 1, cloud::Error::make(cloud::ErrorCode::permissionFailure, "refused"));
    stub.answer(kUserPath, StubAnswer{200, "{}"});
    toggle(QStringLiteral("other@example.com"));
    ASSERT_TRUE(waitUntil([&] { return toggleEnded(); }, kWait));
    drainMainThread();
    EXPECT_EQ(userRequests().size(), before);
    EXPECT_FALSE(pane->subscribed());

    // A server error at the check leaves the button disabled until the next show.
    hide();
    stub.answer(kUserPath, StubAnswer::bodyless(500));
    window->show();
    ASSERT_TRUE(waitUntil([&] { return userRequests().size() > before && !pane->toggleSubscriptionProgressIndicator()->isAnimating(); }, kWait));
    drainMainThread();
    EXPECT_FALSE(pane->toggleSubscriptionButton()->isEnabled());

    // A check whose request cannot even be built is no subscription either.
    hide();
    // The manager's base is no address, so the check cannot build a request and the stub's count
    // stays the same.
    TallowmereManager::setShared(std::make_shared<WebTallowmereManager>("not an address", *web));
    const std::size_t sent = userRequests().size();
    window->show();
    ASSERT_TRUE(waitUntil([&] { return !pane->toggleSubscriptionProgressIndicator()->isAnimating(); }, kWait));
    drainMainThread();
    EXPECT_FALSE(pane->subscribed());
    EXPECT_FALSE(pane->toggleSubscriptionButton()->isEnabled());
    EXPECT_EQ(userRequests().size(), sent);
}

// Signed out, only the notification switch and the per-feed checkboxes stay usable.
TEST_F(SignedOutPane, EverythingButTheNotificationsIsDisabled) {
    settings.preferences->setShowNewArticleNotification(true);
    show();
    drainMainThread();
    EXPECT_FALSE(pane->authenticated());
    EXPECT_FALSE(pane->emailTextField()->isEnabled());
    EXPECT_FALSE(pane->toggleSubscriptionButton()->isEnabled());
    EXPECT_FALSE(pane->newsletterDailyDatePicker()->isEnabled());
    EXPECT_TRUE(pane->showNewArticleNotificationCheckBox()->isEnabled());
    EXPECT_TRUE(pane->showNewArticleNotificationCheckBox()->isChecked());
    Screenshot(window.get(), QStringLiteral("notifications-signed-out"));

    // A disabled newsletter cell ignores clicks; the row's checkbox works.
    Cell* newsletter = cell(Cell::newsletterIdentifier, feeds[2]);
    ASSERT_TRUE(newsletter);
    EXPECT_FALSE(newsletter->isEnabled());
    // A click and a key press on the disabled pop-up leave the stored type at 0.
    QTest::mouseClick(newsletter->newsletterPopUpButton(), Qt::LeftButton);
    QTest::keyClick(newsletter->newsletterPopUpButton(), Qt::Key_Down);
    EXPECT_EQ(storedType(feeds[2]), 0);
    QTest::mouseClick(cell(Cell::notificationsIdentifier, feeds[2])->notificationsCheckboxButton(), Qt::LeftButton);
    EXPECT_TRUE(stored<bool>(feeds[2], [](const Feed& f) { return f.notifyUpdates(); }));

    // The global switch changes the local setting only.
    QTest::mouseClick(pane->showNewArticleNotificationCheckBox(), Qt::LeftButton);
    EXPECT_FALSE(settings.preferences->showNewArticleNotification());
    EXPECT_EQ(container->publicFaults().requestCount(Kind::modifySubscriptions), 0);
}

}  // namespace
}  // namespace tallowmere::test
