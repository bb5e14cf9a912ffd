/*
 * Tests the articles table's right-click menu by building a window around the fixture's list view,
 * asking the table for the menu at a row's centre, and triggering its entries. Each test then
 * checks the stored article state, the model's change signals, the clipboard, or the URLs handed
 * to the desktop. SetUp routes mailto, http, https, file and javascript openings to a CapturedURLs
 * object, and TearDown removes them, so no mail program or browser starts. Tests seed articles
 * beneath a newer "top" article and usually call showList before making menus. Store access goes
 * through background().performAndWait, followed by settle so the list catches up.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QPointer>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "menus/ArticlesTableViewMenu.h"
#include "menus/ShareService.h"
#include "menus/gui/MenuTestSupport.h"
#include "platform/desktop/Application.h"
#include "window/ActionRouter.h"
#include "window/ArticlesListFixture.h"
#include "window/ArticlesListModel.h"
#include "window/ArticlesTableView.h"

using namespace tallowmere;
using namespace tallowmere::test;

// The URLs the desktop was asked to open, in place of the mail program and the browser.
class CapturedURLs : public QObject {
    Q_OBJECT
public:
    // Kept in arrival order; tests compare the count after each trigger to tell which entry opened
    // something.
    std::vector<QUrl> urls;
public Q_SLOTS:
    // The name must match the "open" string given to setUrlHandler; Q_OBJECT and the moc include
    // at the end make the slot callable by that name.
    void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// The window of the list: it opens articles in the browser, as the main window's controller does.
class ListWindow : public QWidget, public ActionTarget {
public:
    // Only the browser action is claimed here.
    bool respondsToAction(Action action) const override { return action == Action::viewArticleInDefaultBrowser; }
    // Records an ID only when the payload is present and the article it holds tests true.
    void performAction(Action, const ActionArguments& arguments) override {
        const auto* article = arguments.payload<Action::viewArticleInDefaultBrowser>();
        if (article && *article) opened.push_back((*article)->objectID());
    }
    std::vector<graph::ObjectID> opened;
};

// Expected titles come from the same lookup the menu uses, so the tests compare keys rather than
// fixed wording.
std::string text(const char* key) { return ArticlesTableViewMenu::localized(key); }

class ArticlesTableViewMenuTest : public ArticlesListTest {
protected:
    // The base fixture is set up first, then the URL handlers are installed over it.
    void SetUp() override {
        ArticlesListTest::SetUp();
        for (const char* scheme : {"mailto", "http", "https", "file", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &captured, "open");
    }
    // The teardown runs in reverse: the handlers go, then the main window is cleared before the
    // window it points to is destroyed, and the base fixture tears down last.
    void TearDown() override {
        for (const char* scheme : {"mailto", "http", "https", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        desktop::Application::shared().setMainWindow(nullptr);
        window.reset();
        ArticlesListTest::TearDown();
    }

    // The window must be active before the list reloads, because the menu and keyboard tests need
    // an active window.
    void showList() {
        window = std::make_unique<ListWindow>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // It takes the focus, which would select (and so read) the list's first row.
        layout->addWidget(new QPushButton(QStringLiteral("elsewhere")));
        // The list view goes below the button, which keeps the focus.
        layout->addWidget(list->view());
        window->resize(380, 700);
        desktop::Application::shared().setMainWindow(window.get());
        window->show();
        desktop::Application::activate(window.get());
        // Stops the test here if the window never becomes active; the reload below would otherwise
        // run against an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        list->reloadArticles();
        settle();
    }
    // The articles under a newer one: loading the list selects (and reads) its first row.
    std::vector<Article> seedBelowTop(const Feed& feed, std::vector<Seed> seeds) {
        // The value given to "top" is larger than any value the tests pass, so it takes the first
        // row.
        seeds.insert(seeds.begin(), Seed{"top", 1e9});
        auto articles = makeArticles(feed, seeds);
        // Drops "top" so callers only get articles that the load does not select.
        articles.erase(articles.begin());
        return articles;
    }
    ArticlesTableView* table() { return list->articlesTableView(); }
    // -1 for an article not in the model, which makes index() invalid.
    int rowOf(const Article& article) { return list->articlesModel()->row(article.objectID()).value_or(-1); }
    // The menu of a right click on the article's row, as the table makes it.
    std::unique_ptr<ArticlesTableViewMenu> menuFor(const Article& article) {
        const QRect row = table()->visualRect(list->articlesModel()->index(rowOf(article), 0));
        // The table hands over a raw pointer; wrapping it means the test deletes the menu when it
        // goes out of scope.
        return std::unique_ptr<ArticlesTableViewMenu>(table()->menuForEvent(row.center()));
    }
    void setLink(const Article& article, std::optional<std::string> link) {
        // The link is written and saved on the background context; a failing ASSERT inside the
        // lambda only leaves the lambda.
        background().performAndWait([&] {
            article.setLink(std::move(link));
            ASSERT_TRUE(background().save().ok());
        });
        settle();
    }
    bool isStarred(const Article& article) {
        bool starred = false;
        background().performAndWait([&] {
            // Refreshes the object first so the check sees the stored value after the menu acted.
            background().refresh(article.object(), false);
            starred = article.isStarred();
        });
        return starred;
    }
    std::optional<graph::Date> readDate(const Article& article) {
        std::optional<graph::Date> date;
        background().performAndWait([&] {
            background().refresh(article.object(), false);
            date = article.readDate();
        });
        return date;
    }
    // Null when there is no share entry or when that entry carries no submenu.
    static QMenu* shareSubmenu(const QMenu& menu) {
        QAction* share = entry(menu, text("share"));
        return share ? share->menu() : nullptr;
    }

    CapturedURLs captured;
    std::unique_ptr<ListWindow> window;
};

// The third seed field maps to unread and the fourth to starred, as the expected titles show.
TEST_F(ArticlesTableViewMenuTest, TitlesFollowTheReadAndStarredState) {
    Feed feed = makeFeed("states");
    auto articles = seedBelowTop(feed, {{"unread-plain", 4000, true, false},
                                        {"unread-starred", 3000, true, true},
                                        {"read-plain", 2000, false, false},
                                        {"read-starred", 1000, false, true}});
    showList();
    const std::string share = text("share"), browser = text("view_in_default_browser");
    // Indexed in the same order as the seeds.
    const std::vector<std::vector<std::string>> expected = {
        {text("mark_as_read"), text("mark_as_starred"), "-", share, "-", browser},
        {text("mark_as_read"), text("remove_from_starred"), "-", share, "-", browser},
        {text("mark_as_unread"), text("mark_as_starred"), "-", share, "-", browser},
        {text("mark_as_unread"), text("remove_from_starred"), "-", share, "-", browser},
    };
    for (std::size_t i = 0; i < articles.size(); ++i) {
        auto menu = menuFor(articles[i]);
        ASSERT_TRUE(menu);
        EXPECT_EQ(titles(*menu), expected[i]) << i;
        EXPECT_EQ(menu->title(), QString());
        // No entry carries a keyboard shortcut.
        for (QAction* action : menu->actions()) EXPECT_TRUE(action->shortcut().isEmpty());
    }
}

TEST_F(ArticlesTableViewMenuTest, TheStarToggleIsStoredAndRedrawsTheRowBeforeItReturns) {
    Feed feed = makeFeed("stars");
    Article article = seedBelowTop(feed, {{"starry", 1000}}).front();
    showList();
    // The star toggle must be saved and redraw exactly that row synchronously.
    QSignalSpy changed(list->articlesModel(), &QAbstractItemModel::dataChanged);
    for (const bool starred : {true, false}) {
        auto menu = menuFor(article);
        // Cleared before each trigger so the count belongs to this toggle alone.
        changed.clear();
        entry(*menu, text(starred ? "mark_as_starred" : "remove_from_starred"))->trigger();
        // Nothing has run the event loop since the choice.
        EXPECT_EQ(isStarred(article), starred);
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed.front().at(0).value<QModelIndex>().row(), rowOf(article));
    }
}

// Unlike the star, the read toggle lands later, so the test polls for the read date.
TEST_F(ArticlesTableViewMenuTest, TheReadToggleLandsLaterWithTheTimeOfTheChoice) {
    Feed feed = makeFeed("reads");
    Article article = seedBelowTop(feed, {{"fresh", 1000}}).front();
    showList();
    auto menu = menuFor(article);
    // Taken just before the choice; the stored date must fall within one second of it.
    const graph::Date chosen = graph::Date::now();
    entry(*menu, text("mark_as_read"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return readDate(article).has_value(); }, 10000));
    EXPECT_TRUE(isRead(article));
    EXPECT_LT(std::abs(readDate(article)->seconds - chosen.seconds), 1.0);

    // A fresh menu is needed because the titles follow the new read state.
    menu = menuFor(article);
    entry(*menu, text("mark_as_unread"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !isRead(article); }, 10000));
    EXPECT_FALSE(readDate(article));
}

TEST_F(ArticlesTableViewMenuTest, TheShareSubmenuOffersWhatFitsTheLink) {
    Feed feed = makeFeed("links");
    Article article = seedBelowTop(feed, {{"linked", 1000}}).front();
    showList();
    const std::string copy = text("copy_article_url"), email = ShareService::localized("email"),
                      browser = ShareService::localized("open_in_browser");
    struct Case {
        std::optional<std::string> link;
        std::vector<std::string> entries;  // empty: no submenu
    };
    // http and https links, in any letter case, get all three entries; javascript and file links
    // lose the browser entry; a link with a space, an empty or relative link, or no link gives no
    // submenu and a disabled share entry.
    const std::vector<Case> cases = {
        {"https://example.org/a?x=1&y=2#part", {copy, email, browser}},
        {"HTTP://example.org/", {copy, email, browser}},
        {"javascript:alert(document.cookie)", {copy, email}},
        {"file:///etc/passwd", {copy, email}},
        {"https://example.org/with spaces", {}},
        {"", {}},
        {"relative/path", {}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.value_or("(none)"));
        setLink(article, c.link);
        auto menu = menuFor(article);
        QMenu* submenu = shareSubmenu(*menu);
        if (c.entries.empty()) {
            EXPECT_EQ(submenu, nullptr);
            EXPECT_FALSE(entry(*menu, text("share"))->isEnabled());
            continue;
        }
        ASSERT_NE(submenu, nullptr);
        EXPECT_EQ(titles(*submenu), c.entries);
        // The first entry is the copy service.
        EXPECT_FALSE(submenu->actions().front()->icon().isNull()) << "the copy service shows its image";
        // Copying puts the link as written, also one that is no web link.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        submenu->actions().front()->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), *c.link);
    }
}

// The link carries &, @ and # so a split or truncation would show up as extra query items or a
// shortened body.
TEST_F(ArticlesTableViewMenuTest, MailAndBrowserGetTheLinkWhole) {
    Feed feed = makeFeed("mail");
    Article article = seedBelowTop(feed, {{"shared", 1000}}).front();
    const std::string link = "https://example.org/a?x=1&y=2&cc=eve@example.org#part";
    setLink(article, link);
    showList();
    auto menu = menuFor(article);
    QMenu* submenu = shareSubmenu(*menu);
    ASSERT_NE(submenu, nullptr);

    entry(*submenu, ShareService::localized("email"))->trigger();
    ASSERT_EQ(captured.urls.size(), 1u);
    const QUrl mail = captured.urls.back();
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    // The mailto URL has no recipient; the only query item, body, must decode back to the whole
    // link.
    EXPECT_EQ(mail.path(), QString());
    const auto items = QUrlQuery(mail).queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 1) << mail.toString().toStdString();
    EXPECT_EQ(items.front().first, QStringLiteral("body"));
    EXPECT_EQ(items.front().second.toStdString(), link);

    entry(*submenu, ShareService::localized("open_in_browser"))->trigger();
    ASSERT_EQ(captured.urls.size(), 2u);
    // The browser gets the link unchanged when fully encoded.
    EXPECT_EQ(captured.urls.back().toString(QUrl::FullyEncoded).toStdString(), link);

    // An entry carrying anything else shares nothing.
    QAction foreign(QStringLiteral("foreign"));
    foreign.setData(QStringLiteral("https://example.org/other"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The action's data is a URL string, but it did not come from the submenu, so neither the
    // opened URLs nor the clipboard may change.
    menu->performShare(&foreign);
    EXPECT_EQ(captured.urls.size(), 2u);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// Uses a real context-menu event, then checks the row border while the menu is open and after it
// closes.
TEST_F(ArticlesTableViewMenuTest, TheOpenMenuBordersItsRowAndOpensTheShareEntries) {
    Feed feed = makeFeed("looks");
    auto articles = seedBelowTop(feed, {{"council-approves-the-park", 3000}, {"harbour-opens-for-rowing", 2000}});
    showList();
    const QRect row = table()->visualRect(list->articlesModel()->index(rowOf(articles[1]), 0));
    QContextMenuEvent event(QContextMenuEvent::Mouse, row.center(), table()->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(table()->viewport(), &event);
    // QPointer turns null when the menu is deleted, which the final wait relies on.
    QPointer<ArticlesTableViewMenu> menu = table()->openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    ArticlesRowView* rowView = table()->rowView(rowOf(articles[1]), false);
    ASSERT_NE(rowView, nullptr);
    EXPECT_TRUE(rowView->isBordered());
    // By the keyboard, as a user would: onto "share", then into its submenu.
    menu->setActiveAction(entry(*menu, text("share")));
    // Right arrow on the active entry opens its submenu.
    QTest::keyClick(menu, Qt::Key_Right);
    QMenu* submenu = shareSubmenu(*menu);
    ASSERT_NE(submenu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return submenu->isVisible(); }));
    // Lets the submenu paint before the screen is grabbed to the screenshots directory.
    QApplication::processEvents();
    window->screen()->grabWindow(0).save(QStringLiteral(TALLOWMERE_SCREENSHOTS_DIR "/articles_share_menu_screen.png"));
    EXPECT_EQ(submenu->actions().front()->text().toStdString(), text("copy_article_url"));
    EXPECT_FALSE(submenu->actions().front()->icon().isNull());
    QTest::keyClick(submenu, Qt::Key_Escape);
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menu; })) << "released once closed";
    EXPECT_FALSE(rowView->isBordered()) << "closed without a choice";
}

// The entry sends the article to the window, which records its ID.
TEST_F(ArticlesTableViewMenuTest, ViewInDefaultBrowserSendsTheArticleToTheWindow) {
    Feed feed = makeFeed("browse");
    Article article = seedBelowTop(feed, {{"page", 1000}}).front();
    showList();
    auto menu = menuFor(article);
    entry(*menu, text("view_in_default_browser"))->trigger();
    EXPECT_EQ(window->opened, std::vector<graph::ObjectID>{article.objectID()});
}

// Deletes the article on the background context while its menu is alive; afterwards both toggles
// must do nothing.
TEST_F(ArticlesTableViewMenuTest, AnArticleDeletedWhileItsMenuIsOpenIsLeftAlone) {
    Feed feed = makeFeed("gone");
    Article article = seedBelowTop(feed, {{"vanishing", 1000}}).front();
    showList();
    auto menu = menuFor(article);
    // A copy of the menu's article, kept to watch the deletion arrive.
    const Article held = menu->article();
    background().performAndWait([&] {
        background().deleteObject(article.object());
        ASSERT_TRUE(background().save().ok());
    });
    settle();
    ASSERT_TRUE(waitUntil([&] { return held.isDeleted(); }, 10000));
    QSignalSpy changed(list->articlesModel(), &QAbstractItemModel::dataChanged);
    menu->toggleStarred();
    menu->toggleRead();
    settle();
    // No row was redrawn, and the model keeps only the top article.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(list->articlesModel()->rowCount(), 1) << "the top article alone";
}

}  // namespace

#include "ArticlesTableViewMenuTest.moc"
