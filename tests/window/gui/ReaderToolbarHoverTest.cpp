#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>
#include <memory>

#include "reader/ReaderManagementToolbar.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"
#include "window/MainWindow.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// Beside the image, inside the panel a hovered button draws.
QPoint besideTheImage(QToolButton* button) {
    QRect image(QPoint(), button->iconSize());
    image.moveCenter(button->rect().center());
    return {std::max(3, image.left() - 3), button->rect().center().y()};
}

// In every theme whose reader is dark, the reader's buttons draw their
// hovered panel dark too, close to the bar's own colour: a light panel
// would stand behind the light image like a blank square.
TEST(ReaderToolbarHover, TheHoveredPanelKeepsTheReadersDarkStyle) {
    ThemesManager& manager = ThemesManager::shared();
    const ThemePointer previous = manager.theme();
    int darkThemes = 0;
    for (int raw = 0; raw <= 7; ++raw) {
        const auto type = static_cast<ThemeType>(raw);
        manager.setTheme(ThemeCatalogue::theme(type));
        if (manager.settings().readerStyle != ThemeStyle::dark) continue;
        ++darkThemes;
        // On the main window's background, in the theme's colour.
        auto window = std::make_unique<MainWindow>();
        auto* toolbar = new ReaderManagementToolbar;
        window->setCentralWidget(toolbar);
        window->resize(500, 40);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        struct Case {
            const char* name;
            QToolButton* button;
        };
        const Case cases[] = {
            {"star", toolbar->starButton()}, {"share", toolbar->shareButton()}, {"next", toolbar->nextButton()}};
        for (const Case& c : cases) {
            const QString name = QStringLiteral("reader-hover-%1-%2").arg(c.name).arg(raw);
            SCOPED_TRACE(name.toStdString());
            QTest::mouseMove(window.get(), QPoint(window->width() / 2, window->height() - 1));
            QTest::mouseMove(window.get(), QPoint(1, 1));
            ASSERT_TRUE(waitUntil([&] { return !c.button->underMouse(); }, 3000));
            const QColor plain = Screenshot(c.button, name + "-plain").pixel(besideTheImage(c.button));
            QTest::mouseMove(c.button, c.button->rect().center());
            ASSERT_TRUE(waitUntil([&] { return c.button->underMouse(); }, 3000));
            const QColor hovered = Screenshot(c.button, name).pixel(besideTheImage(c.button));
            EXPECT_LT(qGray(hovered.rgb()), 128) << Screenshot::describe(hovered);
            EXPECT_LT(std::abs(qGray(hovered.rgb()) - qGray(plain.rgb())), 60)
                << Screenshot::describe(hovered) << " over " << Screenshot::describe(plain);
        }
        QTest::mouseMove(window.get(), QPoint(1, 1));
    }
    EXPECT_GE(darkThemes, 2);
    manager.setTheme(previous);
}

}  // namespace
