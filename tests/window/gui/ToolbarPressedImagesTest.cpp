#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <memory>

#include "reader/ReaderManagementToolbar.h"
#include "support/ui/Screenshot.h"
#include "support/ui/UiWait.h"
#include "themes/ThemeCatalogue.h"
#include "themes/ThemesManager.h"
#include "window/ArticlesManagementToolbar.h"

using namespace tallowmere;
using namespace tallowmere::test;

namespace {

// The strongest ink inside the button's image: its darkest pixel under a
// light style, its lightest under a dark one. The frame that a hovered button
// draws lies outside the image.
int ink(QToolButton* button, bool darkStyle, const QString& name) {
    Screenshot shot(button, name);
    QRect image(QPoint(), button->iconSize());
    image.moveCenter(button->rect().center());
    int strongest = darkStyle ? 0 : 255;
    for (int y = image.top(); y <= image.bottom(); ++y) {
        for (int x = image.left(); x <= image.right(); ++x) {
            const int grey = qGray(shot.pixel(x, y).rgb());
            strongest = darkStyle ? std::max(strongest, grey) : std::min(strongest, grey);
        }
    }
    return strongest;
}

struct Toolbars {
    Toolbars() {
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        reader = new ReaderManagementToolbar;
        articles = new ArticlesManagementToolbar;
        layout->addWidget(articles);
        layout->addWidget(reader);
        window->resize(700, 40);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::unique_ptr<QWidget> window;
    ReaderManagementToolbar* reader;
    ArticlesManagementToolbar* articles;
};

// A pointer resting over a toolbar button shows its ordinary image; the
// pressed image shows only while the button is held down. Under the light
// styles of these themes the hovered button's frame is lighter than its image.
TEST(ToolbarPressedImages, ShowOnlyWhileTheButtonIsDown) {
    ThemesManager& manager = ThemesManager::shared();
    const ThemePointer previous = manager.theme();
    for (ThemeType type : {ThemeType::latte, ThemeType::espresso}) {
        manager.setTheme(ThemeCatalogue::theme(type));
        Toolbars toolbars;
        struct Case {
            const char* name;
            QToolButton* button;
            bool darkStyle;
        };
        const bool readerDark = manager.settings().readerStyle == ThemeStyle::dark;
        const bool articlesDark = manager.settings().articlesStyle == ThemeStyle::dark;
        const Case cases[] = {
            {"reader-share", toolbars.reader->shareButton(), readerDark},
            {"reader-next", toolbars.reader->nextButton(), readerDark},
            {"articles-mark-read", toolbars.articles->markAsReadButton(), articlesDark},
            {"articles-search", toolbars.articles->searchButton(), articlesDark},
        };
        for (const Case& c : cases) {
            const std::string name = QStringLiteral("toolbar-%1-%2").arg(c.name).arg(static_cast<int>(type)).toStdString();
            const QString shot = QString::fromStdString(name);
            // The pressed image is lighter under a dark style, darker under a light one.
            const int towardsPressed = c.darkStyle ? 1 : -1;
            const QPoint centre = c.button->rect().center();
            QTest::mouseMove(toolbars.window.get(), QPoint(c.button->mapTo(toolbars.window.get(), QPoint(0, 0)).x() - 40, 20));
            ASSERT_TRUE(waitUntil([&] { return !c.button->underMouse(); }, 3000)) << name;
            const int plain = ink(c.button, c.darkStyle, shot + "-plain");

            QTest::mouseMove(c.button, centre);
            ASSERT_TRUE(waitUntil([&] { return c.button->underMouse(); }, 3000)) << name;
            EXPECT_NEAR(ink(c.button, c.darkStyle, shot + "-hover"), plain, 8) << name << ": hovered";

            QTest::mousePress(c.button, Qt::LeftButton, {}, centre);
            EXPECT_GT((ink(c.button, c.darkStyle, shot + "-down") - plain) * towardsPressed, 20) << name << ": down";
            // Slid off and released there, so that nothing is triggered.
            QTest::mouseMove(c.button, QPoint(-20, -20));
            QTest::mouseRelease(c.button, Qt::LeftButton, {}, QPoint(-20, -20));
            QTest::mouseMove(c.button, centre);
            ASSERT_TRUE(waitUntil([&] { return c.button->underMouse(); }, 3000)) << name;
            EXPECT_NEAR(ink(c.button, c.darkStyle, shot + "-up"), plain, 8) << name << ": released";
        }
        QTest::mouseMove(toolbars.window.get(), QPoint(5, 5));
    }
    manager.setTheme(previous);
}

}  // namespace
