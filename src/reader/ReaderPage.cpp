#include "reader/ReaderPage.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "foundation/Logger.h"
#include "reader/ReaderLinkPolicy.h"
#include "reader/ReaderPopupPage.h"

namespace tallowmere {

namespace {

bool isLocalOrInline(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("file") || scheme == QLatin1String("data");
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
    if (activatesLinks(event)) userInputs_.push_back(std::chrono::steady_clock::now());
}

bool ReaderPage::takeUserInput() {
    const auto now = std::chrono::steady_clock::now();
    while (!userInputs_.empty() && now - userInputs_.front() >= userInputLifetime) userInputs_.pop_front();
    if (userInputs_.empty()) return false;
    userInputs_.pop_front();
    return true;
}

bool ReaderPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeLinkClicked) {
        if (takeUserInput()) {
            ReaderLinkPolicy::open(url);
        } else {
            Logger::warning([&] {
                return "A reader page's own navigation to " + url.toDisplayString().toStdString() + " was not opened";
            });
        }
        return false;
    }
    if (isMainFrame && isLocalOrInline(url)) {
        Logger::warning([&] { return "The reader does not show " + url.toDisplayString().left(200).toStdString(); });
        return false;
    }
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* ReaderPage::createWindow(WebWindowType) {
    // A window the page's script opens by itself is no link the user chose.
    if (!takeUserInput()) {
        Logger::warning([] { return std::string("A window a reader page opened by itself was not opened"); });
        return nullptr;
    }
    return new ReaderPopupPage(profile(), this);
}

}  // namespace tallowmere
