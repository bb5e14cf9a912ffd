#pragma once

#include <QPointer>
#include <QWebEnginePage>

namespace tallowmere {

class ReaderPage;

// Stands in for the window a link with a target would open: its first
// navigation goes to its opener as a link the user may have activated, and
// the page then goes away.
class ReaderPopupPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit ReaderPopupPage(ReaderPage* opener);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    QPointer<ReaderPage> opener_;
    bool handled_ = false;
};

}  // namespace tallowmere
