/*
 * Turns a failed load into the reader's error page. reasonOfNetworkError sorts the engine's domain
 * flags and error number into a Reason, explanation turns that Reason into a localized sentence,
 * and html puts the sentence into the article page template. A caller goes through them in that
 * order and passes the sentence to html as plain text, since html escapes it.
 */
#include "reader/ReaderLoadErrorPage.h"

#include <array>

#include "foundation/Localization.h"
#include "reader/PageTemplate.h"
#include "reader/ReaderHTML.h"
#include "reader/ReaderPageBuilder.h"

namespace tallowmere {

namespace {

constexpr const char* kTable = "ReaderView";

// The engine's network error numbers the reader names.
constexpr int kTimedOut = -7;
constexpr int kConnectionRefused = -102;
constexpr int kNameNotResolved = -105;
constexpr int kConnectionTimedOut = -118;
constexpr int kNameResolutionFailed = -137;
// The numbers from -107 to -199 that are not plain connection faults are the
// secure connection's own.
constexpr std::array<int, 12> kPlainConnectionErrors{-100, -101, -102, -103, -104, -105,
                                                     -106, -108, -109, -118, -130, -137};
constexpr int kFirstSecureError = -107;
constexpr int kLastSecureError = -199;

// The numbers are negative, so the secure range holds codes from -199 up to -107. For example,
// -110 is in the range and not in the plain list, so it counts as secure; -118 is in the range but
// plain, so it does not; -100 lies above -107 and is turned away before the search.
bool isSecureConnectionError(int code) {
    if (code > kFirstSecureError || code < kLastSecureError) return false;
    for (int plain : kPlainConnectionErrors) {
        if (plain == code) return false;
    }
    return true;
}

// Every sentence of the error page comes from the same localization table.
std::string localized(const char* key) { return Localization::shared()->localized(kTable, key); }

}  // namespace

ReaderLoadErrorPage::Reason ReaderLoadErrorPage::reasonOfNetworkError(bool certificateDomain, bool dnsDomain,
                                                                      int errorCode) {
    // Order matters here. The domain flags win over the number, and the secure test comes first,
    // so a certificate-domain error numbered -105 still gives secureConnectionFailed rather than
    // nameNotResolved.
    if (certificateDomain || isSecureConnectionError(errorCode)) return Reason::secureConnectionFailed;
    if (dnsDomain || errorCode == kNameNotResolved || errorCode == kNameResolutionFailed) {
        return Reason::nameNotResolved;
    }
    if (errorCode == kConnectionRefused) return Reason::connectionRefused;
    if (errorCode == kTimedOut || errorCode == kConnectionTimedOut) return Reason::timedOut;
    return Reason::other;
}

std::string ReaderLoadErrorPage::explanation(Reason reason, const std::string& engineText) {
    switch (reason) {
        case Reason::connectionRefused:
            return localized("connection_refused");
        case Reason::nameNotResolved:
            return localized("name_not_resolved");
        case Reason::secureConnectionFailed:
            // Only this reason and the unnamed ones add the engine's text: with engineText "abc"
            // the sentence ends in " (abc)", and with an empty one nothing is added.
            return localized("secure_connection_failed") + (engineText.empty() ? "" : " (" + engineText + ")");
        case Reason::timedOut:
            return localized("timed_out");
        case Reason::other:
            break;
    }
    return localized("connection_failed") + (engineText.empty() ? "" : " (" + engineText + ")");
}

// The article page's template, with the failure as its title, the address as
// its author line and the reason as its text.
std::string ReaderLoadErrorPage::html(const Theme& theme, const std::string& address, const std::string& explanation) {
    // The fields are an empty feed name, a zero date, the failure title, the address as creator,
    // the escaped explanation as content, and no top video or image. Escaping first keeps the
    // explanation shown as text when values() sanitizes the content.
    const ReaderPageBuilder::ArticleValues values{
        {}, graph::Date{0}, localized("page_not_loaded"), address, ReaderHTML::escapedText(explanation), {}, {}};
    // The page gets no full-article link and no top media.
    auto map = ReaderPageBuilder::values(theme, values, false, false, {});
    // Without this, the zero date would be formatted by dateText and shown as a real date.
    map[ReaderPageBuilder::Key::date] = {};
    return PageTemplate::fill(ReaderPageBuilder::articlePageTemplate(), map);
}

}  // namespace tallowmere
