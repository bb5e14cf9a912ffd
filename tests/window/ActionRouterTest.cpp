/*
 * Tests how actions and key events reach a target: from the focused widget up to its pane's
 * controller, then through a window-modal sheet's chain before the main window's, and the
 * application delegate last. RecordingController stands in for a pane's controller: it answers
 * only the actions it was built with, and it keeps every action it performed, the last
 * folder-addition payload and every key it saw. MainWindowFixture makes one the central widget of
 * a main window, registers and activates that window, and focuses a field two widgets deep. The
 * closing block checks at compile time which payload type each action takes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QAction>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "platform/desktop/Application.h"
#include "platform/desktop/ViewController.h"
#include "support/ui/UiWait.h"
#include "reader/ReaderReadMode.h"
#include "window/ActionRouter.h"

using namespace tallowmere;

// A pane's controller that carries out some actions and records them.
class RecordingController : public desktop::ViewController, public ActionTarget {
    Q_OBJECT
public:
    // The accepted list is moved in once and is the only thing respondsToAction consults, so what
    // a controller answers is fixed at construction.
    RecordingController(std::vector<Action> accepted, QObject* parent = nullptr)
        : desktop::ViewController(parent), accepted_(std::move(accepted)) {}

    // Linear search over the accepted list; a duplicate entry changes nothing.
    bool respondsToAction(Action action) const override {
        return std::find(accepted_.begin(), accepted_.end(), action) != accepted_.end();
    }
    // Every performed action is recorded, but only an addFeedFromFolder payload is kept; a later
    // one overwrites the earlier, and other payloads are dropped.
    void performAction(Action action, const ActionArguments& arguments) override {
        performed.push_back(action);
        if (const auto* sent = arguments.payload<Action::addFeedFromFolder>()) addition = *sent;
    }
    // Returning true claims every key, so routing stops here; the first test checks that
    // sendKeyEvent reports this.
    bool handleKeyEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        return true;
    }

    std::vector<Action> performed;
    std::optional<FeedAddition> addition;
    std::vector<int> keys;

protected:
    // The field sits inside an inner widget, two levels below the controller's view, so routing
    // must climb parents to find the controller rather than match the focused widget directly.
    void loadView() override {
        auto* view = new QWidget();
        auto* layout = new QVBoxLayout(view);
        auto* inner = new QWidget(view);
        auto* innerLayout = new QVBoxLayout(inner);
        field = new QLineEdit(inner);  // deep inside the pane
        innerLayout->addWidget(field);
        layout->addWidget(inner);
        setView(view);
    }

public:
    // Stays null until loadView runs; the fixture calls view() before it touches the field.
    QLineEdit* field = nullptr;

private:
    std::vector<Action> accepted_;
};

namespace {

struct MainWindowFixture {
    QMainWindow window;
    // Only these two actions are answered, so viewArticleInDefaultBrowser and setReaderReadMode
    // have no target in the main window.
    RecordingController controller{{Action::addFeedFromFolder, Action::showSmartGroup}};

    // Focus is set last, after the window is central, registered and activated; the tests still
    // wait for activation and focus, which Qt applies asynchronously.
    MainWindowFixture() {
        window.setCentralWidget(controller.view());
        window.resize(300, 200);
        desktop::Application::shared().setMainWindow(&window);
        desktop::Application::activate(&window);
        controller.field->setFocus();
    }
    // The window dies with the fixture, so the registration is cleared to keep a dangling pointer
    // out of the shared application for later tests.
    ~MainWindowFixture() { desktop::Application::shared().setMainWindow(nullptr); }
};

TEST(ActionRouter, FocusDeepInAPaneReachesItsController) {
    MainWindowFixture main;
    // Activation and focus arrive through the event loop, so both are awaited before anything is
    // sent.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == &main.window; }));
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == main.controller.field; }));

    // A null folder must arrive as null, not as an empty value.
    sendActionToTarget<Action::addFeedFromFolder>(FeedAddition{"https://example.org/feed", std::nullopt});
    ASSERT_EQ(main.controller.performed.size(), 1U);
    ASSERT_TRUE(main.controller.addition);
    EXPECT_EQ(main.controller.addition->address, "https://example.org/feed");
    EXPECT_FALSE(main.controller.addition->folder);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    // The key goes through the focused field's chain and ends at the controller, which claims it.
    EXPECT_TRUE(ActionRouter::sendKeyEvent(&key));
    EXPECT_EQ(main.controller.keys, std::vector<int>{Qt::Key_Space});
}

TEST(ActionRouter, AWindowModalSheetFallsThroughToTheMainWindow) {
    MainWindowFixture main;
    // The sheet answers renameFolderAt only, so a folder addition must fall through it to the main
    // window's controller.
    auto* sheet = new RecordingController({Action::renameFolderAt});
    main.controller.presentAsSheet(sheet);
    ASSERT_NE(sheet->sheetWindow(), nullptr);
    EXPECT_EQ(sheet->sheetWindow()->windowModality(), Qt::WindowModal);
    // The sheet's window, not the main window, must become active before its field takes focus;
    // otherwise the chain order under test would not start at the sheet.
    ASSERT_TRUE(test::waitUntil([&] { return QApplication::activeWindow() == sheet->sheetWindow(); }));
    sheet->field->setFocus();

    const std::vector<QObject*> chain = ActionRouter::responderChain();
    // Index of an object in the chain; an absent object yields chain.size(), so it would compare
    // as after every present one.
    const auto at = [&](QObject* object) { return std::find(chain.begin(), chain.end(), object) - chain.begin(); };
    EXPECT_LT(at(sheet), at(&main.controller)) << "the sheet's chain comes first";

    // The sheet does not answer this, so it reaches the main controller with its "News" folder
    // intact.
    sendActionToTarget<Action::addFeedFromFolder>(FeedAddition{"feed:https://example.org", std::string("News")});
    EXPECT_TRUE(sheet->performed.empty());
    ASSERT_EQ(main.controller.performed.size(), 1U);
    ASSERT_TRUE(main.controller.addition);
    EXPECT_EQ(main.controller.addition->folder, "News");

    sendActionToTarget<Action::renameFolderAt>(3);
    EXPECT_EQ(sheet->performed.size(), 1U) << "the sheet still carries what it responds to";

    // Dismissal may complete later, so the test waits until no sheet is presented before the
    // fixture is torn down.
    main.controller.dismissSheet();
    ASSERT_TRUE(test::waitUntil([&] { return main.controller.presentedSheet() == nullptr; }));
}

TEST(ActionRouter, WithNoTargetTheActionIsDropped) {
    MainWindowFixture main;
    // No object in the chain answers this action, so there is no target and sending it must
    // neither reach the controller nor fail.
    EXPECT_EQ(ActionRouter::targetForAction(Action::viewArticleInDefaultBrowser), nullptr);
    sendActionToTarget<Action::viewArticleInDefaultBrowser>(std::nullopt);
    sendActionToTarget<Action::setReaderReadMode>(ReaderReadMode::web);
    EXPECT_TRUE(main.controller.performed.empty());
}

TEST(ActionRouter, TheDelegateComesLast) {
    // The delegate answers one action the main controller also answers and one it does not, so
    // both orders can be checked.
    RecordingController delegate({Action::viewArticleInDefaultBrowser, Action::addFeedFromFolder});
    // Set before the fixture and cleared after its block ends, so the window is gone before the
    // delegate is unset and the stack object is never left registered.
    desktop::Application::shared().setDelegate(&delegate);
    {
        MainWindowFixture main;
        sendActionToTarget<Action::addFeedFromFolder>(FeedAddition{"a", std::nullopt});
        EXPECT_EQ(main.controller.performed.size(), 1U);
        EXPECT_TRUE(delegate.performed.empty()) << "the window's chain answers first";
        // Only the delegate answers this, so it receives it after the window's chain finds no
        // target.
        sendActionToTarget<Action::viewArticleInDefaultBrowser>(std::nullopt);
        EXPECT_EQ(delegate.performed.size(), 1U);
    }
    desktop::Application::shared().setDelegate(nullptr);
}

// A sender can only hand over what the action's receiver reads.
template <Action A, typename T>
concept Sendable = requires(T object) { sendActionToTarget<A>(object); };
// Sendable holds only when the call compiles, so each assertion pins the single payload type an
// action takes: a raw QAction* or another action's type is refused.
static_assert(Sendable<Action::showSmartGroup, FeedsSmartGroup>);
static_assert(!Sendable<Action::showSmartGroup, int>);
static_assert(!Sendable<Action::showSmartGroup, QAction*>);
static_assert(Sendable<Action::setArticlesFilter, ArticlesSourceFilter>);
static_assert(!Sendable<Action::setArticlesFilter, QAction*>);
static_assert(!Sendable<Action::setArticlesFilter, FeedsSmartGroup>);
static_assert(!Sendable<Action::renameFolderAt, std::string>);
// An action with no payload refuses any argument, even a bool.
static_assert(!Sendable<Action::refreshFeeds, bool>);
static_assert(!carriesPayload(Action::refreshFeeds) && carriesPayload(Action::setArticlesFilter));

}  // namespace

#include "ActionRouterTest.moc"
