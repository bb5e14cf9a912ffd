#include "reader/ReaderPage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

#include "foundation/Logger.h"
#include "reader/ReaderLinkPolicy.h"
#include "reader/ReaderPopupPage.h"
#include "reader/ReaderSchemeHandler.h"

namespace tallowmere {

namespace {

bool isLocalOrInline(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("data");
}

// What a page may navigate to by itself: what the engine shows. Any other
// address would be handed to the desktop's opener.
bool isShownInside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about") ||
           scheme == QLatin1String("data") || scheme == QLatin1String("blob") ||
           scheme == QLatin1String(ReaderSchemeHandler::scheme);
}

// A page may start any number of navigations within an input's lifetime.
constexpr std::size_t mostLinksKept = 16;

}  // namespace

ReaderPage::ReaderPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    connect(this, &QWebEnginePage::linkHovered, this,
            [this](const QString& link) { shownLink_ = link.isEmpty() ? QUrl() : QUrl(link); });
}

void ReaderPage::restartConsoleCount() { consoleMessages_ = 0; }

// A page's script may write to its console without end (a loop that throws
// writes hundreds of thousands of lines a minute): a few go to the log, as
// warnings, the rest are only counted.
void ReaderPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                          int lineNumber, const QString& sourceID) {
    Q_EMIT consoleMessageReceived(level, message);
    // The engine's own error pages say nothing about the page.
    if (sourceID.startsWith(QLatin1String("chrome-error:"))) return;
    ++consoleMessages_;
    if (consoleMessages_ > mostConsoleMessagesLogged + 1) return;
    if (consoleMessages_ == mostConsoleMessagesLogged + 1) {
        Logger::warning([&] {
            return "Further console messages of the reader page " + sourceID.left(200).toStdString() + " are left out";
        });
        return;
    }
    Logger::warning([&] {
        return "A reader page's console: " + message.left(500).toStdString() + " (" +
               sourceID.left(200).toStdString() + ":" + std::to_string(lineNumber) + ")";
    });
}

bool ReaderPage::activatesLinks(const QEvent& event) {
    switch (event.type()) {
        case QEvent::MouseButtonRelease: {
            const Qt::MouseButton button = static_cast<const QMouseEvent&>(event).button();
            return button == Qt::LeftButton || button == Qt::MiddleButton;
        }
        case QEvent::KeyPress: {
            const int key = static_cast<const QKeyEvent&>(event).key();
            return key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        default:
            return false;
    }
}

void ReaderPage::noteUserInput(const QEvent& event) {
    if (activatesLinks(event)) userInputs_.push_back({Clock::now(), shownLink_});
}

void ReaderPage::dropExpired() {
    const auto now = Clock::now();
    for (auto* links : {&userInputs_, &userLinks_, &pendingLinks_}) {
        while (!links->empty() && now - links->front().time >= userInputLifetime) links->pop_front();
        while (links->size() > mostLinksKept) links->pop_front();
    }
}

bool ReaderPage::hasUserInput() {
    dropExpired();
    return !userInputs_.empty();
}

bool ReaderPage::takeUserLink(const QUrl& url, bool shownCounts) {
    dropExpired();
    if (userInputs_.empty()) return false;
    const auto link = std::find_if(userLinks_.begin(), userLinks_.end(),
                                   [&](const TimedLink& link) { return link.url == url; });
    if (link != userLinks_.end()) {
        userLinks_.erase(link);
        userInputs_.pop_front();
        return true;
    }
    const auto input = std::find_if(userInputs_.begin(), userInputs_.end(),
                                    [&](const TimedLink& input) { return !input.url.isEmpty() && input.url == url; });
    if (!shownCounts || input == userInputs_.end()) return false;
    userInputs_.erase(input);
    return true;
}

void ReaderPage::openIfUserLink(const QUrl& url, bool shownCounts) {
    if (takeUserLink(url, shownCounts)) {
        ReaderLinkPolicy::open(url);
    } else if (hasUserInput()) {
        pendingLinks_.push_back({Clock::now(), url});
        dropExpired();
    } else {
        Logger::warning([&] {
            return "A reader page's own navigation to " + url.toDisplayString().toStdString() + " was not opened";
        });
    }
}

// A navigation that came before the report of its link goes out once the report comes.
void ReaderPage::noteUserLink(const QUrl& url) {
    if (!url.isValid()) return;
    userLinks_.push_back({Clock::now(), url});
    dropExpired();
    const auto pending = std::find_if(pendingLinks_.begin(), pendingLinks_.end(),
                                      [&](const TimedLink& pending) { return pending.url == url; });
    if (pending == pendingLinks_.end() || !takeUserLink(url, false)) return;
    pendingLinks_.erase(pending);
    ReaderLinkPolicy::open(url);
}

bool ReaderPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked) {
        openIfUserLink(url, !isMainFrame);
        return false;
    }
    // A form's or a script's address the engine cannot show stays refused.
    if (!isShownInside(url)) {
        Logger::warning([&] {
            return "A reader page's own navigation to " + url.toDisplayString().left(200).toStdString() + " was refused";
        });
        return false;
    }
    if (isMainFrame && isLocalOrInline(url)) {
        Logger::warning([&] { return "The reader does not show " + url.toDisplayString().left(200).toStdString(); });
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* ReaderPage::createWindow(WebWindowType) {
    // A window the page's script opens by itself is no link the user chose;
    // whether one opened on the user's input is, its address tells.
    if (!hasUserInput()) {
        Logger::warning([] { return std::string("A window a reader page opened by itself was not opened"); });
        return nullptr;
    }
    return new ReaderPopupPage(this);
}

}  // namespace tallowmere
