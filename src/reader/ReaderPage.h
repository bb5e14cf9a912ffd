#pragma once

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <chrono>

namespace tallowmere {

// The reader's page: clicked links never navigate inside the reader; they go
// to the desktop through the link policy, and so do links that ask for a
// window of their own. Only a link the user activated goes there: the engine
// reports a navigation started by the page's script as a clicked link too.
// The main frame never shows a local file or a page carried in its address.
class ReaderPage : public QWebEnginePage {
    Q_OBJECT
public:
    // As long as the engine's own activation by a user's click lasts.
    static constexpr std::chrono::milliseconds userInputLifetime{5000};

    ReaderPage(QWebEngineProfile* profile, QObject* parent);

    // A click or key press of the user on the page's view: the next link
    // activation soon after is the user's.
    void noteUserInput();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool takeUserInput();

    QElapsedTimer userInput_;
};

}  // namespace tallowmere
