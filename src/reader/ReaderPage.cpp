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

// A page may make any number of reports and navigations within an input's lifetime.
constexpr std::size_t mostLinksKept = 16;

template <typename Entries>
void keepRecent(Entries& entries) {
    while (entries.size() > mostLinksKept) entries.pop_front();
}

}  // namespace

ReaderPage::ReaderPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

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
    if (activatesLinks(event)) userInputs_.push_back(Clock::now());
}

void ReaderPage::dropExpired() {
    const auto now = Clock::now();
    while (!userInputs_.empty() && now - userInputs_.front() >= userInputLifetime) userInputs_.pop_front();
    for (auto* links : {&userLinks_, &pendingLinks_}) {
        while (!links->empty() && now - links->front().time >= userInputLifetime) links->pop_front();
    }
}

bool ReaderPage::hasUserInput() {
    dropExpired();
    return !userInputs_.empty();
}

bool ReaderPage::takeUserLink(const QUrl& url) {
    dropExpired();
    const auto link = std::find_if(userLinks_.begin(), userLinks_.end(),
                                   [&](const TimedLink& link) { return link.url == url; });
    if (link == userLinks_.end() || userInputs_.empty()) return false;
    userLinks_.erase(link);
    userInputs_.pop_front();
    return true;
}

void ReaderPage::openIfUserLink(const QUrl& url) {
    if (takeUserLink(url)) {
        ReaderLinkPolicy::open(url);
    } else if (hasUserInput()) {
        pendingLinks_.push_back({Clock::now(), url});
        keepRecent(pendingLinks_);
    } else {
        Logger::warning([&] {
            return "A reader page's own navigation to " + url.toDisplayString().toStdString() + " was not opened";
        });
    }
}

void ReaderPage::noteUserLink(const QUrl& url) {
    if (!url.isValid()) return;
    userLinks_.push_back({Clock::now(), url});
    keepRecent(userLinks_);
    dropExpired();
    const auto pending = std::find_if(pendingLinks_.begin(), pendingLinks_.end(),
                                      [&](const TimedLink& pending) { return pending.url == url; });
    if (pending == pendingLinks_.end() || !takeUserLink(url)) return;
    pendingLinks_.erase(pending);
    ReaderLinkPolicy::open(url);
}

bool ReaderPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked) {
        openIfUserLink(url);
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
