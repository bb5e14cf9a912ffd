/*
 * Drives the add-feed sheet with real keystrokes, clicks and the clipboard, and checks what
 * reaches the main window. SheetFixture fills a store with three folders and makes a recording
 * window the application's main window. It then presents sheets from a view controller, calling
 * present again for each new sheet in a test and waiting until the address field has focus. The
 * window claims only the add-from-folder action and logs every address and folder pair it gets.
 * From that list the tests can tell whether a sheet sent once, twice or not at all.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QPointer>
#include <QTest>

#include "platform/desktop/Application.h"
#include "platform/desktop/ViewController.h"
#include "support/ui/Screenshot.h"
#include "themes/ThemesManager.h"
#include "window/ActionRouter.h"
#include "window/FeedAddViewController.h"
#include "window/SidebarTestSupport.h"

using namespace tallowmere;

namespace {

// The main window's controller: it adds the feeds the sheet sends.
class AddingWindow : public QMainWindow, public ActionTarget {
public:
    bool respondsToAction(Action action) const override { return action == Action::addFeedFromFolder; }
    void performAction(Action, const ActionArguments& arguments) override {
        // A missing folder is logged as "?", so the empty second strings the tests expect show
        // that the sheet sends an empty folder name rather than none.
        if (const auto* addition = arguments.payload<Action::addFeedFromFolder>())
            added.emplace_back(addition->address, addition->folder.value_or("?"));
    }
    // One entry per action received, in order; the tests compare the whole list so that a
    // duplicate send shows up as an extra entry.
    std::vector<std::pair<std::string, std::string>> added;
};

// Members are built in declaration order: the store, then the recording window, then the presenter
// whose view becomes the window's central widget.
struct SheetFixture {
    test::SidebarStore store;
    AddingWindow window;
    desktop::ViewController presenter;

    SheetFixture() {
        store.addFolder("Tech");
        store.addFolder("Technology");
        store.addFolder("Science");
        window.setCentralWidget(presenter.view());
        window.resize(700, 400);
        // The window stays the application's main window for the fixture's life; the destructor
        // clears the pointer while the window still exists, because the body runs before members
        // are destroyed.
        desktop::Application::shared().setMainWindow(&window);
        window.show();
        desktop::Application::activate(&window);
        // Focus checks later need an active window; this wait's result is not checked, it only
        // gives activation up to three seconds.
        test::waitUntil([&] { return window.isActiveWindow(); }, 3000);
    }
    ~SheetFixture() { desktop::Application::shared().setMainWindow(nullptr); }

    FeedAddViewController* present() {
        // The sheet gets the store's nodes; the completion test shows it reads them again on each
        // query instead of keeping a copy.
        auto* sheet = new FeedAddViewController(store.nodes);
        presenter.presentAsSheet(sheet);
        // Returns only after the address field has focus, so keys typed next land there.
        test::waitUntil([&] { return sheet->feedURLTextField()->hasFocus(); }, 3000);
        return sheet;
    }
    // Closed means the controller is gone or has no sheet window, and the presenter no longer
    // reports a presented sheet; the QPointer turns null if the controller is deleted.
    bool closed(const QPointer<FeedAddViewController>& sheet) {
        return test::waitUntil([&] { return !sheet || !sheet->sheetWindow(); }, 3000) && !presenter.presentedSheet();
    }
};

TEST(FeedAddViewController, ReturnAddsFromTheAddressAndFromTheFolder) {
    SheetFixture f;
    QPointer<FeedAddViewController> sheet = f.present();
    ASSERT_TRUE(sheet);
    // The sheet is at least 500 by 84 and painted in the automatic theme's window background.
    EXPECT_EQ(sheet->view()->minimumSize(), QSize(500, 84));
    EXPECT_EQ(sheet->view()->palette().color(QPalette::Window),
              ThemesManager::shared().themeFor(ThemeType::automatic)->colors().windowBackground);
    EXPECT_EQ(sheet->feedURLTextField()->placeholderText(), "Website or feed address");
    EXPECT_TRUE(sheet->addButton()->isDefault()) << "Add is the sheet's default button";
    EXPECT_FALSE(sheet->cancelButton()->isDefault());

    // Leading spaces and tab, and trailing newlines, are removed as the text is pasted; the space
    // inside the path stays.
    QApplication::clipboard()->setText(QStringLiteral(" \t https://example.org/my feed.xml \n\n"));
    QTest::keySequence(sheet->feedURLTextField(), QKeySequence::Paste);
    EXPECT_EQ(sheet->feedURLTextField()->text(), "https://example.org/my feed.xml") << "trimmed at once, inside kept";
    test::Screenshot shot(sheet->sheetWindow(), "feed_add_sheet");
    QTest::keyClick(sheet->feedURLTextField(), Qt::Key_Return);
    // Return in the field could also press the default Add button; a single logged entry shows the
    // add happens once.
    EXPECT_TRUE(f.closed(sheet)) << "Return in the address adds";
    EXPECT_EQ(f.window.added, (std::vector<std::pair<std::string, std::string>>{{"https://example.org/my feed.xml", ""}}))
        << "sent once: the default button does not fire too";

    // Next: the address, Tab to the folder box, a folder typed and completed,
    // Return there: sent once, with the folder in its own case.
    sheet = f.present();
    ASSERT_TRUE(sheet);
    // Drops the first sheet's entry so the next comparison covers this sheet alone.
    f.window.added.clear();
    QTest::keyClicks(sheet->feedURLTextField(), "https://example.org/feed");
    QTest::keyClick(sheet->feedURLTextField(), Qt::Key_Tab);
    ASSERT_TRUE(test::waitUntil([&] { return sheet->folderNameComboBox()->lineEdit()->hasFocus(); }, 3000));
    EXPECT_TRUE(f.window.added.empty()) << "Tab adds nothing";
    // "TECH" prefixes both "Tech" and "Technology" when case is ignored; the first in order
    // replaces the typed text, so the field reads "Tech".
    QTest::keyClicks(sheet->folderNameComboBox()->lineEdit(), "TECH");
    EXPECT_EQ(sheet->folderNameComboBox()->currentText(), "Tech") << "the folder's own case";
    QTest::keyClick(sheet->folderNameComboBox()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(f.closed(sheet));
    EXPECT_EQ(f.window.added, (std::vector<std::pair<std::string, std::string>>{{"https://example.org/feed", "Tech"}}))
        << "sent once: the default button does not fire too";
}

TEST(FeedAddViewController, CompletesFromTheFolderListReadAnewEachTime) {
    SheetFixture f;
    QPointer<FeedAddViewController> sheet = f.present();
    // Folders sort by name: Science 0, Tech 1, Technology 2; index 3 is past the end and yields no
    // value.
    EXPECT_EQ(sheet->numberOfItems(), 3);
    EXPECT_EQ(sheet->objectValueForItem(0), "Science");
    EXPECT_EQ(sheet->objectValueForItem(3), std::nullopt);
    // Prefix matching ignores case: "tE" matches Tech and Technology, and the first in sorted
    // order wins.
    EXPECT_EQ(sheet->completedString("tE"), "Tech") << "the first of two matches";
    EXPECT_EQ(sheet->completedString("techn"), "Technology");
    EXPECT_EQ(sheet->completedString("x"), std::nullopt);
    EXPECT_EQ(sheet->indexOfItemWithStringValue("Tech"), 1);
    // Lookup by whole string is case-sensitive and answers -1 when nothing matches.
    EXPECT_EQ(sheet->indexOfItemWithStringValue("tech"), -1) << "case matters";
    // Added after the sheet opened yet counted at once, because the sheet reads the store on each
    // call; "Art" now sorts to index 0.
    f.store.addFolder("Art");
    EXPECT_EQ(sheet->numberOfItems(), 4);
    EXPECT_EQ(sheet->objectValueForItem(0), "Art");

    // Deleting the completed rest does not complete again.
    QLineEdit* edit = sheet->folderNameComboBox()->lineEdit();
    edit->setFocus();
    // Typing "s" completes to "Science" and selects the added "cience"; Backspace then removes
    // only that selection, leaving "S" in the folder's case, without completing again.
    QTest::keyClicks(edit, "s");
    EXPECT_EQ(edit->text(), "Science");
    EXPECT_EQ(edit->selectedText(), "cience");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "S") << "what was typed stays, in the folder's case";
}

TEST(FeedAddViewController, AddSendsEmptyTextsAndCancelSendsNothing) {
    SheetFixture f;
    QPointer<FeedAddViewController> sheet = f.present();
    // Add with both fields empty still sends, as one pair of empty strings.
    QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
    EXPECT_TRUE(f.closed(sheet));
    EXPECT_EQ(f.window.added, (std::vector<std::pair<std::string, std::string>>{{"", ""}}));

    sheet = f.present();
    // Filled fields make no difference to Cancel; the list keeps only the earlier entry.
    sheet->folderNameComboBox()->setEditText("  News \n");
    sheet->feedURLTextField()->setText("https://example.org");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(f.closed(sheet));
    EXPECT_EQ(f.window.added.size(), 1u) << "Cancel sends nothing";

    sheet = f.present();
    sheet->folderNameComboBox()->setEditText("  News \n");
    sheet->folderNameComboBox()->lineEdit()->setFocus();
    // A fresh sheet with a padded folder name, sent by Return in the folder box.
    QTest::keyClick(sheet->folderNameComboBox()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(f.closed(sheet));
    ASSERT_EQ(f.window.added.size(), 2u);
    // "  News \n" loses its surrounding spaces and newline and arrives as "News".
    EXPECT_EQ(f.window.added[1].second, "News") << "the folder name is trimmed";
}

}  // namespace
