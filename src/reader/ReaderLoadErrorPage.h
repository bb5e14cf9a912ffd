#pragma once

#include <string>

#include "themes/Theme.h"

namespace tallowmere {

// The page the reader shows in place of a web page that could not be loaded:
// that it failed, why, and the address, in the theme's colours and fonts.
class ReaderLoadErrorPage {
public:
    // Why a page did not load, as far as the reader tells causes apart.
    enum class Reason { connectionRefused, nameNotResolved, secureConnectionFailed, timedOut, other };

    ReaderLoadErrorPage() = delete;

    // The reason of a failed load, from the engine's error domain and code
    // (its network error numbers) and, for a load the reader stopped, its time-out.
    static Reason reasonOfNetworkError(bool certificateDomain, bool dnsDomain, int errorCode);
    // The sentence that says why; `engineText` is the engine's own name of
    // the error, given for a reason the reader does not name itself.
    static std::string explanation(Reason reason, const std::string& engineText);
    static std::string html(const Theme& theme, const std::string& address, const std::string& explanation);
};

}  // namespace tallowmere
