/*
 * Screen tests for the articles list pane: the real table view, its row views, context menu and
 * management toolbar, shown in a small top-level window and checked through state, focus and
 * screenshot pixels. The fixture builds on ArticlesListTest, puts a button above the list in the
 * window, and restores the theme the test found. seed() fills two feeds with four articles that
 * mix read and unread, long titles, markup and a 5000-character word, and indexes only the first
 * feed's articles for search. The tests cover every theme, right clicks sent as events and from
 * the display through xdotool, and the search row's count and focus.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include "support/ui/Screenshot.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesListFixture.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesTableView.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

class ArticlesTableViewTest : public ArticlesListTest {
protected:
    void SetUp() override {
        ArticlesListTest::SetUp();
        // Saved so TearDown can restore the global theme, which TheListInEveryTheme changes on the
        // shared manager.
        originalTheme = ThemesManager::shared().theme();
    }
    void TearDown() override {
        window.reset();
        ThemesManager::shared().setTheme(originalTheme);
        ArticlesListTest::TearDown();
    }
    // The pane in a window of its own, shown and active.
    void showPane() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        other = new QPushButton(QStringLiteral("elsewhere"));
        layout->addWidget(other);
        layout->addWidget(list->view());
        window->resize(380, 560);
        window->show();
        window->activateWindow();
        // The tests below rely on key focus and real mouse input, which need the window to be
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void applyThemeEverywhere() {
        // Each part re-reads the theme; processEvents lets the repaints run before a screenshot is
        // taken.
        list->applyTheme();
        list->articlesTableView()->applyTheme();
        list->articlesManagementToolbar()->applyTheme();
        QApplication::processEvents();
    }
    // A few rows of a real feed: read and unread, long and marked-up text.
    void seed() {
        Feed feed = makeFeed("The Daily Example");
        Feed other = makeFeed("Tinkering Notes");
        auto first = makeArticles(feed, {{"Council approves the new riverside park after a long debate", 1'700'003'600, true, false,
                             "The plan adds trees, paths and a small harbour for rowing boats along the old docks."},
                            {"<b>Markup</b> stays as written", 1'700'000'000, false, false,
                             "<p>Tags such as <script>alert(1)</script> show as text, never as markup.</p>"}});
        // Only the first feed's articles are indexed, so a later search for "riverside" finds a
        // single row.
        for (const auto& article : first) search->indexArticle(article);
        // 5000 'x' characters form one word with no point at which to break it.
        makeArticles(other, {{"A 5000-character word", 1'699'990'000, true, false, std::string(5000, 'x')},
                             {"Read article", 1'699'980'000, false, true, "Already read: a lighter title."}});
        settle();
    }

    ThemePointer originalTheme;
    std::unique_ptr<QWidget> window;
    QPushButton* other = nullptr;
};

TEST_F(ArticlesTableViewTest, TheListInEveryTheme) {
    seed();
    showPane();
    list->reloadArticles();
    settle();
    list->selectArticle(*list->articlesModel()->article(2));
    settle();
    // Selecting marked the first rows read; two are unread again, to show both looks.
    for (int row : {0, 2}) {
        // Rows 0 and 2 are set unread again; the completion is ignored and settle() waits for the
        // change.
        auto article = source->article(*list->articlesModel()->articleID(row));
        source->setRead(*article, false, ignoreCompletion);
    }
    settle();
    auto& themes = ThemesManager::shared();
    // Theme types 0 to 7 by raw value; each is applied and captured in a file named with that
    // number.
    for (int raw = 0; raw <= 7; ++raw) {
        const auto type = static_cast<ThemeType>(raw);
        themes.setTheme(themes.themeFor(type));
        applyThemeEverywhere();
        ASSERT_TRUE(waitUntil([&] { return list->articlesTableView()->isVisible(); }));
        Screenshot shot(window.get(), QStringLiteral("articles-list-theme-%1").arg(raw));
        ASSERT_TRUE(shot.saved());
        auto* table = list->articlesTableView();
        // visualRect is in viewport coordinates; translating by the viewport's origin in the
        // window gives screenshot coordinates.
        const QPoint tableOrigin = table->viewport()->mapTo(window.get(), QPoint(0, 0));
        // The selected row (row 2) is filled with the selection colour at its right edge.
        const QRect selected = table->visualRect(list->articlesModel()->index(2, 0)).translated(tableOrigin);
        // Samples a point 3 px inside the right edge and 4 px below the top of the selected row,
        // with a tolerance of 6.
        EXPECT_TRUE(shot.pixelNear(QPoint(selected.right() - 3, selected.top() + 4), themes.colors().articlesSelectedRow, 6))
            << raw << " " << Screenshot::describe(shot.pixel(selected.right() - 3, selected.top() + 4));
        // Row 1 is neither selected nor clicked, so it shows the plain background.
        const QRect plain = table->visualRect(list->articlesModel()->index(1, 0)).translated(tableOrigin);
        EXPECT_TRUE(shot.pixelNear(QPoint(plain.right() - 3, plain.top() + 4), themes.colors().articlesBackground, 6)) << raw;
        // Rows are 115 px high in every theme.
        EXPECT_EQ(selected.height(), 115);
    }
}

TEST_F(ArticlesTableViewTest, AContextMenuOnAnotherRowOutlinesThatRowAndKeepsTheSelection) {
    seed();
    showPane();
    list->reloadArticles();
    settle();
    auto* table = list->articlesTableView();
    const Article clicked = *list->articlesModel()->article(2);
    // The clicked article starts unread, so the final check that it stays unread means something.
    ASSERT_FALSE(isRead(clicked));
    // Cleared so any selection sent to the reader during the right click shows up.
    reader.selections.clear();
    const QRect clickedRow = table->visualRect(list->articlesModel()->index(2, 0));
    // A right click as the desktop delivers it: the button press, then the menu request.
    QTest::mousePress(table->viewport(), Qt::RightButton, {}, clickedRow.center());
    // The position is in viewport coordinates, and the global one is given for the menu's
    // placement; sendEvent delivers it synchronously.
    QContextMenuEvent event(QContextMenuEvent::Mouse, clickedRow.center(), table->viewport()->mapToGlobal(clickedRow.center()));
    QApplication::sendEvent(table->viewport(), &event);
    ASSERT_TRUE(waitUntil([&] { return table->openMenu() && table->openMenu()->isVisible(); }));
    EXPECT_TRUE(reader.selections.empty()) << "the reader keeps the article it shows";
    ArticlesRowView* rowView = table->rowView(2, false);
    ASSERT_NE(rowView, nullptr);
    EXPECT_EQ(table->openMenu()->borderedRowView(), rowView);
    EXPECT_TRUE(rowView->isBordered());
    EXPECT_EQ(table->openMenu()->article().objectID(), list->articlesModel()->articleID(2));
    // Row 0 remains selected; the right click on row 2 did not move the selection.
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 0);
    QApplication::processEvents();
    {
        Screenshot shot(window.get(), QStringLiteral("articles-list-context-menu"));
        const QPoint origin = table->viewport()->mapTo(window.get(), QPoint(0, 0));
        const QRect border = clickedRow.translated(origin);
        // A strip 3 px wide, starting 3 px inside the row's left edge and covering its full
        // height; more than 20 pixels within 40 of the border colour means an outline is drawn
        // there.
        EXPECT_GT(shot.countNear(QRect(border.left() + 3, border.top(), 3, border.height()),
                                 ThemesManager::shared().colors().rowBorder, 40),
                  20);
        // Only the clicked row is outlined; the selected one is not.
        const QRect selected = table->visualRect(list->articlesModel()->index(0, 0)).translated(origin);
        // The same strip on the selected row must hold fewer than 3 such pixels.
        EXPECT_LT(shot.countNear(QRect(selected.left() + 3, selected.top(), 3, selected.height()),
                                 ThemesManager::shared().colors().rowBorder, 40),
                  3);
    }
    table->openMenu()->close();
    ASSERT_TRUE(waitUntil([&] { return !table->openMenu(); }));
    // Closing the menu removes the outline.
    EXPECT_FALSE(rowView->isBordered());
    // The rest of the click reaches the list once the menu has gone.
    QTest::mouseRelease(table->viewport(), Qt::RightButton, {}, clickedRow.center());
    settle();
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 0);
    EXPECT_EQ(list->selectedArticle()->objectID(), list->articlesModel()->articleID(0));
    EXPECT_TRUE(reader.selections.empty());
    EXPECT_FALSE(isRead(clicked)) << "the clicked article is not marked read";

    // Below the last row: no menu.
    const QPoint below(10, table->visualRect(list->articlesModel()->index(3, 0)).bottom() + 20);
    EXPECT_EQ(table->menuForEvent(below), nullptr);
}

TEST_F(ArticlesTableViewTest, ARightClickFromTheDisplayOpensTheMenuAndLeavesTheSelection) {
    // The test is skipped rather than failed when the tool is missing.
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) GTEST_SKIP() << "xdotool is not installed";
    seed();
    showPane();
    list->reloadArticles();
    settle();
    auto* table = list->articlesTableView();
    const QRect row = table->visualRect(list->articlesModel()->index(2, 0));
    // xdotool works in screen coordinates, hence mapToGlobal.
    const QPoint at = table->viewport()->mapToGlobal(row.center());
    QProcess xdotool;
    // Moves the real pointer there and clicks button 3, the right button, through the display
    // server.
    xdotool.start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
    ASSERT_TRUE(xdotool.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return table->openMenu() && table->openMenu()->isVisible(); }, 5000));
    EXPECT_EQ(table->openMenu()->article().objectID(), list->articlesModel()->articleID(2));
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 0);
    // Waiting for xdotool to exit ensures its click has fully finished before the menu is closed.
    ASSERT_TRUE(waitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 5000));
    table->openMenu()->close();
    ASSERT_TRUE(waitUntil([&] { return !table->openMenu(); }));
    EXPECT_EQ(table->selectionModel()->selectedRows().first().row(), 0);
}

TEST_F(ArticlesTableViewTest, TheCountIsWholeAfterTheSearchRowCloses) {
    Feed feed = makeFeed("Counted");
    // Ten numbered articles in one feed.
    makeNumbered(feed, 10);
    settle();
    showPane();
    list->reloadArticles();
    auto* toolbar = list->articlesManagementToolbar();
    toolbar->showSearchField();
    ASSERT_TRUE(waitUntil([&] { return toolbar->searchField()->hasFocus(); }));
    // A query that matches nothing drives the count to 0 first, so the later check proves the
    // count came back.
    QTest::keyClicks(toolbar->searchField(), QStringLiteral("nothing-matches-this"));
    QTest::keyClick(toolbar->searchField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return toolbar->articlesCount() == 0; }, 3000));
    settle();
    toolbar->hideSearchField();
    // Waits for both the stack to swap back and the count to return to 10.
    ASSERT_TRUE(waitUntil([&] { return toolbar->currentStackView() == toolbar->stackView() && toolbar->articlesCount() == 10; }));
    // Waits until the swap animation has ended, so the widths checked below are final.
    ASSERT_TRUE(waitUntil([&] { return toolbar->swapAnimation() == nullptr; }, 1000));
    settle();
    QLabel* count = toolbar->countField();
    EXPECT_EQ(count->text(), QStringLiteral("10 articles"));
    // At least as wide as its size hint, so "10 articles" is not clipped; its parent is checked
    // the same way.
    EXPECT_GE(count->width(), count->sizeHint().width()) << count->width() << " < " << count->sizeHint().width();
    EXPECT_GE(count->parentWidget()->width(), count->sizeHint().width());
    // This screenshot is only saved for viewing; no pixel is checked.
    Screenshot shot(window.get(), QStringLiteral("articles-list-count-after-search"));
}

TEST_F(ArticlesTableViewTest, TheSearchRowTakesTheFocusAndGivesItBack) {
    seed();
    showPane();
    list->reloadArticles();
    // The table takes focus first, so showSearchField has a widget to record.
    list->articlesTableView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->articlesTableView()->hasFocus(); }));
    auto* toolbar = list->articlesManagementToolbar();
    toolbar->showSearchField();
    // Recorded inside showSearchField itself, before the field takes the focus.
    EXPECT_EQ(toolbar->previousResponder(), list->articlesTableView());
    ASSERT_TRUE(waitUntil([&] { return toolbar->searchField()->hasFocus(); }));
    QTest::keyClicks(toolbar->searchField(), QStringLiteral("riverside"));
    // Only the indexed article with "riverside" in its text matches; the 3 s wait covers the pause
    // after typing.
    ASSERT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == 1; }, 3000)) << "found after the typing pause";
    // The result is not asserted; the wait only lets the animation finish before the screenshot.
    waitUntil([&] { return toolbar->swapAnimation() == nullptr; }, 1000);
    Screenshot shot(window.get(), QStringLiteral("articles-list-search-row"));
    toolbar->hideSearchField();
    // Checked straight after hideSearchField with no wait, so the focus is handed back
    // synchronously.
    EXPECT_EQ(QApplication::focusWidget(), list->articlesTableView()) << "the focus went back where it was";
    EXPECT_TRUE(waitUntil([&] { return toolbar->currentStackView() == toolbar->stackView(); }));
    EXPECT_TRUE(toolbar->searchField()->text().isEmpty());
    // Four is every seeded row.
    EXPECT_TRUE(waitUntil([&] { return list->articlesModel()->rowCount() == 4; })) << "the cleared search lists all again";

    // Opening twice moves the focus each time; the second records the field itself.
    toolbar->showSearchField();
    ASSERT_TRUE(waitUntil([&] { return toolbar->searchField()->hasFocus(); }));
    toolbar->showSearchField();
    EXPECT_TRUE(toolbar->searchField()->hasFocus());
    // The second call records the search field because it held the focus at that moment.
    EXPECT_EQ(toolbar->previousResponder(), toolbar->searchField());
}

}  // namespace
