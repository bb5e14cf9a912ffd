/*
 * Tests ReaderManagementToolbar in two ways. The first test drives its buttons by clicks and
 * compares the ordered strings a recording delegate collects, which shows that the read-mode
 * segments report only a change of segment. The second test builds a toolbar under two catalogue
 * themes and checks the background fill against the theme settings. It also scans the share icon's
 * pixmaps to check that only the pressed state takes a lighter or darker tint of the reader button
 * colour. The shared theme is put back at the end.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>
#include <vector>

#include "reader/ReaderManagementToolbar.h"
#include "reader/ReaderManagementToolbarDelegate.h"
#include "themes/ColorHelpers.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"

namespace tallowmere {
namespace {

// Turns each delegate callback into one string, so a whole sequence of clicks can be checked with
// a single vector comparison; a read mode is written as "mode" followed by its enum's integer
// value.
struct RecordingDelegate : ReaderManagementToolbarDelegate {
    std::vector<std::string> calls;
    void readerMarkAsStarred(bool starred) override { calls.push_back(starred ? "star" : "unstar"); }
    void readerShare() override { calls.push_back("share"); }
    void readerShowNextArticle() override { calls.push_back("next"); }
    void readerSetReadMode(ReaderReadMode mode) override { calls.push_back("mode" + std::to_string(static_cast<int>(mode))); }
};

// Trace: the star button toggles, so two clicks give "star" then "unstar". Segment 0 is dropped
// because 0 is already the recorded segment, and the second click on 1 is dropped as a repeat,
// which leaves six calls.
TEST(ReaderManagementToolbar, ReportsActionsAndOnlyNewSegments) {
    ReaderManagementToolbar toolbar;
    RecordingDelegate delegate;
    toolbar.setDelegate(&delegate);
    toolbar.starButton()->click();
    toolbar.starButton()->click();
    toolbar.shareButton()->click();
    toolbar.nextButton()->click();
    toolbar.segmentButton(0)->click();  // already the reported one
    toolbar.segmentButton(1)->click();
    toolbar.segmentButton(1)->click();
    toolbar.segmentButton(0)->click();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"star", "unstar", "share", "next", "mode1", "mode0"}));

    // A segment set from outside is recorded: the next click on the other one counts.
    delegate.calls.clear();
    // Selecting segment 1 from code records it without calling the delegate, so the later click on
    // 0 is a change and gives "mode0".
    toolbar.setSelectedSegment(1);
    EXPECT_EQ(toolbar.readModeSelectedSegment(), 1);
    toolbar.segmentButton(0)->click();
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"mode0"}));

    // Without a delegate nothing is called, but the segment is still recorded.
    toolbar.setDelegate(nullptr);
    // The clicks here reach no delegate, so the list keeps the single "mode0" from before.
    toolbar.segmentButton(1)->click();
    toolbar.starButton()->click();
    EXPECT_EQ(toolbar.readModeSelectedSegment(), 1);
    EXPECT_EQ(delegate.calls.size(), 1u);
}

TEST(ReaderManagementToolbar, ThemeSetsBackgroundAndPressedImages) {
    ThemesManager& manager = ThemesManager::shared();
    const ThemePointer previous = manager.theme();
    // The loop uses one dark and one light theme, so both tint helpers run; each pass builds a
    // fresh toolbar that reads the theme at construction.
    for (ThemeType type : {ThemeType::dark, ThemeType::latte}) {
        manager.setTheme(ThemeCatalogue::theme(type));
        ReaderManagementToolbar toolbar;
        const bool dark = manager.settings().readerStyle == ThemeStyle::dark;
        EXPECT_EQ(toolbar.autoFillBackground(), manager.settings().useToolbarsBackgroundColor);
        // The pressed tint is lighter on a dark reader style and darker otherwise.
        const QColor pressed = *(dark ? lighter(manager.colors().readerButtons) : darker(manager.colors().readerButtons));
        QToolButton* share = toolbar.shareButton();
        const QImage normal = share->icon().pixmap(QSize(36, 36), QIcon::Normal).toImage();
        // Hovering keeps the plain image; the pressed one shows while the button is down.
        const QImage hovered = share->icon().pixmap(QSize(36, 36), QIcon::Active).toImage();
        EXPECT_EQ(hovered.convertToFormat(QImage::Format_ARGB32), normal.convertToFormat(QImage::Format_ARGB32));
        // The pixmap is taken while the button is held down; the release that follows must bring
        // back the plain image.
        QTest::mousePress(share, Qt::LeftButton, {}, share->rect().center());
        const QImage image = share->icon().pixmap(QSize(36, 36), QIcon::Normal).toImage();
        QTest::mouseRelease(share, Qt::LeftButton, {}, share->rect().center());
        EXPECT_EQ(share->icon().pixmap(QSize(36, 36), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32),
                  normal.convertToFormat(QImage::Format_ARGB32));
        // The share image's stroke passes through its centre line at x = 29.
        bool sawPressed = false;
        bool sawNormal = false;
        // Only fully opaque pixels in the column count, so anti-aliased edges whose colour is
        // blended do not match.
        for (int y = 0; y < image.height(); ++y) {
            const QColor p = image.pixelColor(29, y);
            const QColor n = normal.pixelColor(29, y);
            if (p.alpha() == 255 && p.rgb() == pressed.rgb()) sawPressed = true;
            if (n.alpha() == 255 && n.rgb() == manager.colors().readerButtons.rgb()) sawNormal = true;
        }
        EXPECT_TRUE(sawPressed) << static_cast<int>(type);
        EXPECT_TRUE(sawNormal) << static_cast<int>(type);
    }
    // Restores the shared theme so later tests see the theme they started with.
    manager.setTheme(previous);
}

}  // namespace
}  // namespace tallowmere
