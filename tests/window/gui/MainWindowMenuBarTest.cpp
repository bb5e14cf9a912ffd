/*
 * Checks by screenshot that a MainWindow's menu bar, set after the window is built, draws its
 * titles in the theme's readerTitle colour and keeps the window background at its right end. The
 * check runs first under mocha, then after switching the shared ThemesManager to dark, latte and
 * mocha again. Each switch calls applyTheme on the window and processes events before looking. The
 * theme in use before the test is put back at the end.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"
#include "window/MainWindow.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// The menu titles are written in the theme's text colour over the window's
// background, also under the dark themes; a bar set after the window was
// made, and a theme applied later, both count.
TEST(MainWindowMenuBar, TitlesTakeTheThemesTextColour) {
    ThemesManager& manager = ThemesManager::shared();
    // Kept so the shared manager's theme can be restored at the end, since other tests use the
    // same manager.
    const ThemePointer previous = manager.theme();
    manager.setTheme(ThemeCatalogue::theme(ThemeType::mocha));
    MainWindow window;
    auto* bar = new QMenuBar(&window);
    for (const char* title : {"File", "Edit", "View", "Articles"}) bar->addMenu(new QMenu(QString::fromLatin1(title), bar));
    window.setMenuBar(bar);
    window.resize(600, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto expectReadable = [&](ThemeType type) {
        const QColor text = manager.colors().readerTitle;
        Screenshot shot(bar, QStringLiteral("main-window-menu-bar-%1").arg(static_cast<int>(type)));
        // Antialiased glyphs are matched within a tolerance of 6, and more than 10 such pixels are
        // needed to count as drawn titles.
        EXPECT_GT(shot.countNear(bar->rect(), text, 6), 10)
            << static_cast<int>(type) << ": titles in " << Screenshot::describe(text);
        // A point 3 pixels from the bar's right edge, at mid height, must show the window's
        // background colour.
        EXPECT_TRUE(shot.pixelNear(QPoint(bar->width() - 3, bar->height() / 2), manager.colors().windowBackground, 6))
            << static_cast<int>(type) << ": " << Screenshot::describe(shot.pixel(bar->width() - 3, bar->height() / 2));
    };
    expectReadable(ThemeType::mocha);
    for (ThemeType type : {ThemeType::dark, ThemeType::latte, ThemeType::mocha}) {
        manager.setTheme(ThemeCatalogue::theme(type));
        // Setting the manager's theme alone is not checked here; the window is told to restyle
        // itself explicitly.
        window.applyTheme();
        // Lets the restyle repaint before the next screenshot is taken.
        QApplication::processEvents();
        expectReadable(type);
    }
    manager.setTheme(previous);
}

}  // namespace
