// The window tells once that the configured cloud cannot be used, and once that it is full.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <memory>

#include "cloud/CloudProblems.h"
#include "feeds/FeedsManager.h"
#include "platform/desktop/Application.h"
#include "sources/NodesSource.h"
#include "store/FeedsRefreshInterval.h"
#include "store/PersistentState.h"
#include "store/Preferences.h"
#include "support/LoopbackServer.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "window/AppDelegate.h"
#include "window/ArticlesListModel.h"
#include "window/ArticlesTableView.h"
#include "window/ArticlesViewController.h"
#include "window/FeedsViewController.h"
#include "window/MainSplitViewController.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowController.h"

using namespace tallowmere;

// Takes the links the program hands to the desktop.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    OpenedLinks() {
        for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedLinks() override {
        for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    std::vector<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

std::vector<QMessageBox*> cloudMessages() {
    std::vector<QMessageBox*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible() && box->objectName() == QStringLiteral("cloudProblemMessage")) found.push_back(box);
    }
    return found;
}

}  // namespace

TEST(CloudProblemMessage, ARefusedLoginIsToldOnceHoweverOftenItIsReported) {
    PersistentState::shared()->setFirstLaunch(false);
    AppDelegate delegate;
    delegate.mainWindowController().showWindow();
    // Reported from background threads, as the cloud managers do, again and again.
    CloudProblems::report(CloudProblem::loginRefused);
    CloudProblems::report(CloudProblem::unreachable);
    CloudProblems::report(CloudProblem::loginRefused);
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    // Any later message would come with the reports still queued.
    test::drainMainThread();
    const auto shown = cloudMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("refused your sign-in")));
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("keeps working")));
    // The window stays usable meanwhile.
    EXPECT_FALSE(shown[0]->isModal());
    test::Screenshot shot(shown[0], QStringLiteral("cloud-problem-message"));
    shown[0]->close();

    // A full account is told once too, apart from the sign-in.
    CloudProblems::report(CloudProblem::storageFull);
    CloudProblems::report(CloudProblem::storageFull);
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    test::drainMainThread();
    const auto full = cloudMessages();
    ASSERT_EQ(full.size(), 1u);
    EXPECT_TRUE(full[0]->text().contains(QStringLiteral("stores as much as the sync server allows")));
    EXPECT_TRUE(full[0]->text().contains(QStringLiteral("kept on this computer")));
    full[0]->close();
}

TEST(CloudProblemMessage, ARefusalReportedBeforeTheWindowIsToldWhenItComes) {
    PersistentState::shared()->setFirstLaunch(false);
    // The cloud is first tried while the store opens, before there is a
    // window, and a refused login is not tried again.
    CloudProblems::report(CloudProblem::loginRefused);
    CloudProblems::report(CloudProblem::unreachable);
    AppDelegate delegate;
    delegate.mainWindowController().showWindow();
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    test::waitUntil([] { return false; }, 200);
    const auto shown = cloudMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("refused your sign-in")));
    EXPECT_TRUE(shown[0]->text().contains(QStringLiteral("keeps working")));
    shown[0]->close();
}

// Shown while the user reads in the list, the message takes the keys: the
// Return that closes it reaches nothing behind it (it opened the selected
// article in the browser).
TEST(CloudProblemMessage, TheMessageTakesTheKeysAndItsReturnOpensNoArticle) {
    PersistentState::shared()->setFirstLaunch(false);
    Preferences::shared()->setFeedsRefreshInterval(FeedsRefreshInterval::never);
    test::LoopbackServer server;
    server.server().Get("/feed.xml", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Keys</title>"
                             "<item><title>One</title><link>http://127.0.0.1/one</link><guid>one</guid></item>"
                             "<item><title>Two</title><link>http://127.0.0.1/two</link><guid>two</guid></item>"
                             "</channel></rss>",
                             "application/rss+xml");
    });
    server.start();
    const std::string url = server.url("/feed.xml");
    auto added = std::make_shared<std::atomic<bool>>(false);
    FeedsManager::shared().addFeed(url, std::nullopt, {}, [added](bool, std::optional<FeedsManagerError>) { *added = true; });
    ASSERT_TRUE(test::waitUntil([&] { return added->load() && NodesSource::shared()->feed(url).has_value(); }, 20000));

    AppDelegate delegate;
    MainWindowController& controller = delegate.mainWindowController();
    controller.showWindow();
    MainWindow* window = controller.window();
    test::waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 5000);
    desktop::Application::activate(window);
    ASSERT_TRUE(test::waitUntil([&] { return window->isActiveWindow(); }, 5000));
    auto& split = dynamic_cast<MainSplitViewController&>(controller.contentViewController().splitViewController());
    split.feedsViewController().selectFeed(url);
    ArticlesViewController& articles = split.articlesViewController();
    ASSERT_TRUE(test::waitUntil([&] { return articles.articlesModel()->rowCount() == 2; }, 10000));
    ArticlesTableView* table = articles.articlesTableView();
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return table->hasFocus(); }, 5000));
    OpenedLinks links;

    CloudProblems::report(CloudProblem::unreachable);
    ASSERT_TRUE(test::waitUntil([] { return !cloudMessages().empty(); }));
    QMessageBox* box = cloudMessages().front();
    // The user sees the message and presses Return: it goes wherever the keys go.
    EXPECT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == box; }, 5000));
    QWidget* keys = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(keys, nullptr);
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(test::waitUntil([] { return cloudMessages().empty(); }, 3000)) << "the Return closed the message";
    test::drainMainThread();
    EXPECT_TRUE(links.opened.empty()) << links.opened.front().toString().toStdString();
    // The window is usable again, its selection as it was.
    EXPECT_FALSE(window->isHidden());
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);

    if (auto feed = NodesSource::shared()->feed(url)) FeedsManager::shared().deleteNode(*feed, false);
    test::waitUntil([] { return NodesSource::shared()->allFeeds().empty(); }, 10000);
}

#include "CloudProblemMessageTest.moc"
