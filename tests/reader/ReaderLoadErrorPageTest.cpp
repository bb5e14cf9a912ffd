/*
 * Tests ReaderLoadErrorPage's functions without a view or an engine. reasonOfNetworkError turns an
 * error code and two domain flags into a Reason. explanation turns a Reason and the engine's error
 * text into a sentence. html builds the page from a theme, the address and that explanation.
 */
#include <gtest/gtest.h>

#include "reader/ReaderLoadErrorPage.h"
#include "themes/ThemeCatalogue.h"

namespace tallowmere {
namespace {

using Reason = ReaderLoadErrorPage::Reason;

TEST(ReaderLoadErrorPage, TheEnginesNetworkErrorsAreToldApart) {
    // The fields follow the argument order of reasonOfNetworkError.
    struct Case {
        bool certificateDomain;
        bool dnsDomain;
        int code;
        Reason reason;
    };
    // Only two cases set a domain flag: -800 with the DNS flag and -202 with the certificate flag.
    // Codes that match no group come out as other.
    const Case cases[] = {
        {false, false, -102, Reason::connectionRefused},
        {false, false, -105, Reason::nameNotResolved},       // the name does not resolve
        {false, false, -137, Reason::nameNotResolved},       // the resolver failed
        {false, true, -800, Reason::nameNotResolved},        // a resolver error of its own range
        {false, false, -7, Reason::timedOut},
        {false, false, -118, Reason::timedOut},              // the connection timed out
        {false, false, -107, Reason::secureConnectionFailed},  // a handshake that failed
        {false, false, -113, Reason::secureConnectionFailed},  // no cipher in common
        {true, false, -202, Reason::secureConnectionFailed},   // an unknown authority
        {false, false, -101, Reason::other},                 // reset
        {false, false, -109, Reason::other},                 // unreachable address
        {false, false, -2, Reason::other},
    };
    for (const Case& c : cases) {
        // Streaming the code names the case that failed.
        EXPECT_EQ(ReaderLoadErrorPage::reasonOfNetworkError(c.certificateDomain, c.dnsDomain, c.code), c.reason) << c.code;
    }
}

TEST(ReaderLoadErrorPage, ThePageSaysWhyAndWhereWithItsTextEscaped) {
    // The text carries markup and the engine's error name; for other, the explanation keeps that
    // name.
    const std::string explanation =
        ReaderLoadErrorPage::explanation(Reason::other, "net::ERR_ADDRESS_UNREACHABLE <b>");
    EXPECT_NE(explanation.find("net::ERR_ADDRESS_UNREACHABLE"), std::string::npos) << explanation;
    // For a reason the page can word itself, the passed text is dropped.
    EXPECT_EQ(ReaderLoadErrorPage::explanation(Reason::connectionRefused, "ignored"), "The server refused the connection.");
    const std::string html = ReaderLoadErrorPage::html(*ThemeCatalogue::theme(ThemeType::cocoa),
                                                       "http://example.com/<script>", explanation);
    EXPECT_NE(html.find("The page could not be loaded"), std::string::npos);
    // The address is escaped rather than left out, and neither tag from the inputs survives into
    // the page.
    EXPECT_NE(html.find("http://example.com/&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("DATE_TEXT"), std::string::npos);
}

}  // namespace
}  // namespace tallowmere
