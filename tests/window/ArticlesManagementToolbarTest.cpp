/*
 * Tests the articles toolbar: the count label, tooltips and icon; reporting mark-as-read clicks
 * and search text to a delegate; typing that reports after a pause while Return reports at once;
 * the clear and close paths of the search row; and whether each theme fills the toolbar
 * background. RecordingDelegate counts mark-as-read requests and keeps each reported search text
 * in order. Closing the search row reports through the main queue, so that test drains it before
 * checking.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "platform/dispatch/MainQueue.h"
#include "support/ui/UiWait.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesManagementToolbar.h"
#include "window/ArticlesManagementToolbarDelegate.h"

using namespace tallowmere;

namespace {

struct RecordingDelegate : ArticlesManagementToolbarDelegate {
    void articlesMarkAsRead() override { ++marks; }
    void searchTextDidChange(const std::string& text) override { texts.push_back(text); }
    int marks = 0;
    std::vector<std::string> texts;
};

// Lets queued main-queue work run.
void drainMainQueue() { ASSERT_TRUE(test::drainMainThread()); }

TEST(ArticlesManagementToolbar, CountsAreWrittenThroughTheArticlesFormat) {
    ArticlesManagementToolbar toolbar;
    EXPECT_TRUE(toolbar.countField()->text().isEmpty()) << "no text before the first count";
    // Zero and a thousand take the plural, one the singular.
    for (int count : {0, 1, 1000}) {
        toolbar.setArticlesCount(count);
        EXPECT_EQ(toolbar.countField()->text(),
                  QString::fromLatin1(count == 1 ? "%1 article" : "%1 articles").arg(count));
    }
    // Plain text, so a count is never read as markup.
    EXPECT_EQ(toolbar.countField()->textFormat(), Qt::PlainText);
    EXPECT_EQ(toolbar.markAsReadButton()->toolTip(), QStringLiteral("Mark listed articles as read"));
    EXPECT_EQ(toolbar.searchButton()->toolTip(), QStringLiteral("Search articles"));
    EXPECT_FALSE(toolbar.markAsReadButton()->icon().isNull());
}

TEST(ArticlesManagementToolbar, WithoutADelegateTheButtonsDoNothingAndWithOneTheyReport) {
    ArticlesManagementToolbar toolbar;
    // Without a delegate these must not fail; the click before setDelegate is not counted, so the
    // delegate sees only one.
    toolbar.markAsReadButton()->click();
    toolbar.searchField()->setText(QStringLiteral("x"));
    toolbar.searchTextChange();
    RecordingDelegate delegate;
    toolbar.setDelegate(&delegate);
    toolbar.markAsReadButton()->click();
    EXPECT_EQ(delegate.marks, 1);
}

TEST(ArticlesManagementToolbar, TypingReportsAfterAPauseAndReturnAtOnce) {
    ArticlesManagementToolbar toolbar;
    RecordingDelegate delegate;
    toolbar.setDelegate(&delegate);
    toolbar.showSearchField();
    QTest::keyClicks(toolbar.searchField(), QStringLiteral("abc"));
    EXPECT_TRUE(delegate.texts.empty()) << "nothing while typing";
    // The report comes only after typing pauses, so the test waits up to two seconds for it.
    ASSERT_TRUE(test::waitUntil([&] { return !delegate.texts.empty(); }, 2000));
    EXPECT_EQ(delegate.texts, std::vector<std::string>{"abc"});
    QTest::keyClicks(toolbar.searchField(), QStringLiteral("d"));
    // Return reports "abcd" at once, and the later wait shows the pending pause report was dropped
    // rather than sent again.
    QTest::keyClick(toolbar.searchField(), Qt::Key_Return);
    EXPECT_EQ(delegate.texts, (std::vector<std::string>{"abc", "abcd"}));
    QTest::qWait(ArticlesManagementToolbar::typingPauseMs + 100);
    EXPECT_EQ(delegate.texts.size(), 2u) << "Return took the pending report's place";
}

TEST(ArticlesManagementToolbar, TheCancelButtonClearsAndReportsOnlyWhenThereWasText) {
    ArticlesManagementToolbar toolbar;
    RecordingDelegate delegate;
    toolbar.setDelegate(&delegate);
    toolbar.showSearchField();
    EXPECT_FALSE(toolbar.clearSearchAction()->isVisible());
    toolbar.searchField()->setText(QStringLiteral("query"));
    EXPECT_TRUE(toolbar.clearSearchAction()->isVisible());
    // Clearing non-empty text reports the empty string; a second clear with nothing to clear
    // reports nothing.
    toolbar.clearSearchAction()->trigger();
    EXPECT_EQ(delegate.texts, std::vector<std::string>{""});
    toolbar.clearSearchText();
    EXPECT_EQ(delegate.texts.size(), 1u);
    EXPECT_EQ(toolbar.currentStackView(), toolbar.auxStackView()) << "the search row stays open";
}

TEST(ArticlesManagementToolbar, ClosingTheSearchRowReportsTheEmptyTextOnlyWhenTextWasPresent) {
    for (bool withText : {true, false}) {
        ArticlesManagementToolbar toolbar;
        RecordingDelegate delegate;
        toolbar.setDelegate(&delegate);
        toolbar.showSearchField();
        if (withText) toolbar.searchField()->setText(QStringLiteral("query"));
        // Hiding queues the empty-text report on the main queue, so nothing arrives until it is
        // drained.
        toolbar.hideSearchField();
        EXPECT_TRUE(delegate.texts.empty()) << "the clearing waits for the main queue";
        drainMainQueue();
        EXPECT_EQ(delegate.texts, withText ? std::vector<std::string>{""} : std::vector<std::string>{});
        EXPECT_EQ(toolbar.currentStackView(), toolbar.stackView());
    }
}

TEST(ArticlesManagementToolbar, AThemeWithoutToolbarBackgroundLeavesTheToolbarClear) {
    ArticlesManagementToolbar toolbar;
    auto& themes = ThemesManager::shared();
    const ThemePointer original = themes.theme();
    // Each of the eight raw theme values is set in turn; the original theme is put back afterwards
    // so later tests see it.
    for (int raw = 0; raw <= 7; ++raw) {
        const auto type = static_cast<ThemeType>(raw);
        themes.setTheme(themes.themeFor(type));
        toolbar.applyTheme();
        EXPECT_EQ(toolbar.autoFillBackground(), themes.settings().useToolbarsBackgroundColor);
    }
    themes.setTheme(original);
}

}  // namespace
