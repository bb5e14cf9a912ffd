#pragma once

#include <QWebEnginePage>
#include <chrono>
#include <deque>

namespace tallowmere {

// The reader's page: clicked links never navigate inside the reader; they go
// to the desktop through the link policy, and so do links that ask for a
// window of their own. Only a link the user activated goes there: the engine
// reports a navigation started by the page's script as a clicked link too,
// and a script may answer any click (on an empty part, on a link) by going
// elsewhere. So an address goes out only soon after the user's activating
// input, and only when our script in the page reported it as the link the
// user activated; our scripts cannot post from a frame, so a frame's link (or
// a window's address) may also be the link the engine showed under the
// pointer or in focus when the input came (not one a script focused after).
// Form submissions and the page's other navigations stay its own.
// The main frame never shows a local file or a page carried in its address.
class ReaderPage : public QWebEnginePage {
    Q_OBJECT
public:
    // Long enough for the engine to turn a click into its navigation, short
    // enough that a page's own navigation rarely falls in it.
    static constexpr std::chrono::milliseconds userInputLifetime{3000};

    ReaderPage(QWebEngineProfile* profile, QObject* parent);

    // An input event of the user on the page's view. Only what activates a
    // link counts (a left or middle button's release, Return or Enter): it
    // lets one activation of the link it reached go out soon after. Keys
    // that scroll and other buttons leave the page's script nothing to open outside.
    void noteUserInput(const QEvent& event);
    // The link the user activated, as our script in the page reports it.
    void noteUserLink(const QUrl& url);
    // Hands the address of a link navigation to the link policy once it is
    // known as the link the user activated (or, when `shownCounts`, as the
    // one the engine showed at the input: for a frame's link or a window's address).
    void openIfUserLink(const QUrl& url, bool shownCounts);
    // Whether the user has just activated something not yet used up.
    bool hasUserInput();

    // How many console messages of a page are logged; the rest are counted
    // and left out, so that a page's runaway script cannot flood the log.
    static constexpr int mostConsoleMessagesLogged = 3;
    // The console messages since the reader last asked for a page, logged or
    // not; the page's own navigations (a script may reload without end) count
    // on. The count is the reader's to restart: messages of a page left a
    // moment ago may still come in after it, and count for the next.
    long long consoleMessageCount() const { return consoleMessages_; }
    void restartConsoleCount();

Q_SIGNALS:
    // Every console message of the page's scripts (and the engine's about
    // it), logged or not.
    void consoleMessageReceived(JavaScriptConsoleMessageLevel level, const QString& message);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    static bool activatesLinks(const QEvent& event);
    void dropExpired();
    bool takeUserLink(const QUrl& url, bool shownCounts);

    using Clock = std::chrono::steady_clock;
    struct TimedLink {
        Clock::time_point time;
        QUrl url;
    };
    // One entry per activating input, each good for one link activation
    // within its lifetime: on a busy machine the engine may report a click's
    // navigation after the next click. Its link is the one shown then.
    std::deque<TimedLink> userInputs_;
    // The links the user activated, as reported; the report and the
    // navigation reach us on different ways, in either order.
    std::deque<TimedLink> userLinks_;
    // Link navigations that came while the user's input was fresh, before the
    // report of the link they may be.
    std::deque<TimedLink> pendingLinks_;
    // The link the engine shows under the pointer or in focus.
    QUrl shownLink_;
    long long consoleMessages_ = 0;
};

}  // namespace tallowmere
