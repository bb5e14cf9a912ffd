/*
 * Owns the main window, fills it with the main view controller's view, and restores its last saved
 * frame or centres it. Moves and resizes of the visible window restart a single-shot timer, so the
 * frame is written once per burst as the text "x y width height", which parseFrame reads back.
 */
#include "window/MainWindowController.h"

#include <QGuiApplication>
#include <QScreen>
#include <charconv>
#include <sstream>
#include <vector>

#include "foundation/Logger.h"
#include "platform/desktop/Application.h"
#include "store/PersistentState.h"
#include "window/MainViewController.h"
#include "window/MainWindow.h"
#include "window/MainWindowFocusReturn.h"

namespace tallowmere {
namespace {

// Moves and resizes come in bursts while the user drags; one write per burst.
constexpr auto frameSaveDelay = std::chrono::milliseconds(300);

}  // namespace

MainWindowController::MainWindowController(MainContent* content, QObject* parent)
    : QObject(parent), window_(new MainWindow) {
    contentViewController_ = new MainViewController(content, this);
    window_->setCentralWidget(contentViewController_->view());
    // The default size comes before restoreFrame, so a window with no saved frame is centred at
    // that size.
    window_->resize(MainViewController::defaultSize);
    restoreFrame();
    desktop::Application::shared().setMainWindow(window_);
    focusReturn_ = new MainWindowFocusReturn(window_, this);

    frameSaveTimer_.setSingleShot(true);
    frameSaveTimer_.setInterval(frameSaveDelay);
    connect(&frameSaveTimer_, &QTimer::timeout, this, &MainWindowController::saveFrame);
    // Each move or resize restarts the timer, so the write comes 300 ms after the last one;
    // changes while hidden are not saved.
    connect(window_, &MainWindow::frameChanged, this, [this] {
        if (window_->isVisible()) frameSaveTimer_.start();
    });
}

// The window was made without a parent, so this controller deletes it.
MainWindowController::~MainWindowController() { delete window_; }

void MainWindowController::showWindow() { desktop::Application::activate(window_); }

void MainWindowController::restoreFrame() {
    auto& defaults = PersistentState::shared()->defaults();
    const auto saved = defaults.string(frameAutosaveName);
    const auto frame = saved ? parseFrame(*saved) : std::nullopt;
    if (saved && !frame) Logger::warning([&] { return "the saved window frame is unusable: \"" + *saved + "\""; });
    if (!frame) {
        centre();
        return;
    }
    window_->resize(frame->size());
    window_->move(frame->topLeft());
    // A saved frame with a negative x or y keeps its size but is centred: "-20 40 800 600" becomes
    // an 800 by 600 window in the middle of the screen.
    if (frame->x() < 0 || frame->y() < 0) centre();
}

void MainWindowController::centre() {
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame(window_->pos(), window_->size());
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
}

void MainWindowController::saveFrame() {
    frameSaveTimer_.stop();
    // Minimised, maximised and full-screen frames are not written, so the last ordinary frame
    // stays saved.
    if (!window_ || window_->isMinimized() || window_->isMaximized() || window_->isFullScreen()) return;
    PersistentState::shared()->defaults().set(frameAutosaveName, frameText(QRect(window_->pos(), window_->size())));
}

std::string MainWindowController::frameText(const QRect& frame) {
    std::ostringstream text;
    text << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    return text.str();
}

std::optional<QRect> MainWindowController::parseFrame(std::string_view text) {
    std::vector<int> numbers;
    const char* position = text.data();
    const char* end = text.data() + text.size();
    while (position < end) {
        if (*position == ' ') {
            ++position;
            continue;
        }
        int number = 0;
        auto [next, error] = std::from_chars(position, end, number);
        // Spaces are skipped; anything else right after a number, or a number out of int range,
        // rejects the whole text.
        if (error != std::errc() || (next < end && *next != ' ')) return std::nullopt;
        numbers.push_back(number);
        position = next;
    }
    // Exactly four numbers with positive width and height: "10 20 800 600" gives that rect, while
    // "10 20 800" or an empty text gives nullopt.
    if (numbers.size() != 4 || numbers[2] <= 0 || numbers[3] <= 0) return std::nullopt;
    return QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
}

}  // namespace tallowmere
