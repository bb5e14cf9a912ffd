/*
 * Hands a popup's first navigation to its opener as a possible user link, then deletes itself;
 * every navigation is refused.
 */
#include "reader/ReaderPopupPage.h"

#include "reader/ReaderPage.h"

namespace tallowmere {

ReaderPopupPage::ReaderPopupPage(ReaderPage* opener) : QWebEnginePage(opener->profile(), opener), opener_(opener) {}

bool ReaderPopupPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    if (!handled_) {
        handled_ = true;
        // The QPointer is null once the opener has gone, and the address is then dropped.
        if (opener_) opener_->openIfUserLink(url, true);
        deleteLater();
    }
    return false;
}

}  // namespace tallowmere
