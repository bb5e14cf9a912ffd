#pragma once

#include <QWebEnginePage>
#include <chrono>
#include <deque>

namespace tallowmere {

// The reader's page: clicked links never navigate inside the reader; they go
// to the desktop through the link policy, and so do links that ask for a
// window of their own. Only a link the user activated goes there: the engine
// reports a navigation started by the page's script as a clicked link too.
// The main frame never shows a local file or a page carried in its address.
class ReaderPage : public QWebEnginePage {
    Q_OBJECT
public:
    // Long enough for the engine to turn a click into its navigation, short
    // enough that a page's own navigation rarely falls in it.
    static constexpr std::chrono::milliseconds userInputLifetime{3000};

    ReaderPage(QWebEngineProfile* profile, QObject* parent);

    // An input event of the user on the page's view. Only what activates a
    // link counts (a left or middle button's release, Return or Enter): the
    // next link activation soon after is the user's. Keys that scroll and
    // other buttons leave the page's script nothing to open outside.
    void noteUserInput(const QEvent& event);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    static bool activatesLinks(const QEvent& event);
    bool takeUserInput();

    // One entry per activating input, each good for one link activation
    // within its lifetime: on a busy machine the engine may report a click's
    // navigation after the next click.
    std::deque<std::chrono::steady_clock::time_point> userInputs_;
};

}  // namespace tallowmere
