/*
 * Builds the HTTP requests for the service's endpoints and checks the settings they depend on.
 * requestParts maps each alternative held in case_ to a method, a path and a JSON body.
 * asURLRequest joins that path to a base URL and adds the timeout, the base64 credential header
 * and the body's type and length. localeCodes reads the language and region for the discovery
 * request from the usual locale variables. checkBaseURL turns a typed address into the base URL
 * that asURLRequest expects.
 */
#include "service/TallowmereRouter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "foundation/URL.h"
#include "service/JSONCoding.h"
#include "service/TallowmereAddFeedsRequest.h"
#include "service/TallowmereDiscoveryRequest.h"
#include "service/TallowmereUserGUIDRequest.h"

namespace tallowmere {

namespace {

// Lets std::visit take one lambda per alternative: each lambda's call operator is pulled into a
// single overload set.
template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Deduction guide, so that Overloaded{lambda, ...} gets its base types from the lambdas without
// naming them.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// An encoding error passes through unchanged, so the caller sees a failed body rather than an
// empty one.
JSONCodingResult<std::string> written(JSONCodingResult<nlohmann::json> document) {
    if (!document.ok()) return document.error();
    return JSONCoding::write(document.value());
}

// The cast to unsigned char keeps bytes above 127 valid for isalpha. An empty text counts as all
// letters, so callers check the length first.
bool allLetters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string upper(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::toupper(c); });
    return result;
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

}  // namespace

// Every case is a POST. The three user cases share one path and differ only in which fields of the
// user request they fill: the guid alone, the guid with the email and the add flag, or the guid
// with the email and the remove flag.
TallowmereRouter::RequestParts TallowmereRouter::requestParts(const LocaleCodes& locale) const {
    return std::visit(
        Overloaded{
            [](const AddFeeds& value) {
                return RequestParts{"POST", "/add", written(TallowmereAddFeedsRequest{value.feeds}.encode())};
            },
            [](const GetUserEmail& value) {
                return RequestParts{"POST", "/user_guid_mail",
                                    written(TallowmereUserGUIDRequest{value.guid, {}, {}, {}}.encode())};
            },
            [](const AddUser& value) {
                return RequestParts{"POST", "/user_guid_mail",
                                    written(TallowmereUserGUIDRequest{value.guid, value.email, true, {}}.encode())};
            },
            [](const RemoveUser& value) {
                return RequestParts{"POST", "/user_guid_mail",
                                    written(TallowmereUserGUIDRequest{value.guid, value.email, {}, true}.encode())};
            },
            [&locale](const GetDiscovery& value) {
                TallowmereDiscoveryRequest body{value.discoveryNode, locale.regionCode, locale.languageCode};
                return RequestParts{"POST", "/discovery", written(body.encode())};
            },
        },
        case_);
}

std::optional<http::HTTPRequest> TallowmereRouter::asURLRequest(std::string_view baseURL,
                                                                const Environment& environment) const {
    // Returns nothing for an unparsable base URL or a body that failed to encode, so the caller
    // never gets a request without a body.
    if (!URL::parse(baseURL)) return std::nullopt;
    RequestParts parts = requestParts(localeCodes(environment));
    if (!parts.body.ok()) return std::nullopt;

    http::HTTPRequest request;
    // A plain join of strings: a base ending in "/api" with the path "/add" gives ".../api/add".
    // This is why checkBaseURL strips trailing slashes.
    request.url = std::string(baseURL) + parts.path;
    request.timeoutInterval = timeoutInterval;
    request.method = parts.method;
    request.body = std::move(parts.body).value();
    // Never destroyed: a request may still be built on a queue while the process exits.
    static const std::string* const encodedCredential = new std::string(base64(credential));
    request.headers = {
        {credentialHeader, *encodedCredential},
        {"Content-Type", "application/json; charset=utf-8"},
        {"Content-Length", std::to_string(request.body->size())},
    };
    return request;
}

// LC_ALL comes before LC_MESSAGES, and LC_MESSAGES before LANG, as POSIX orders them; an empty
// value counts as unset. For example, "pt_BR.UTF-8" is cut to "pt_BR", giving language "pt" and
// region "BR".
TallowmereRouter::LocaleCodes TallowmereRouter::localeCodes(const Environment& environment) {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // language[_REGION][.charset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    // With no usable locale both codes stay empty, so the discovery request carries none.
    if (locale.empty() || locale == "C" || locale == "POSIX") return {};
    const auto underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view region = underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);

    LocaleCodes codes;
    // A language keeps only two or three letters, lowercased. A region keeps two letters,
    // uppercased, or three digits, as in "es_419". Anything else leaves that code empty.
    if ((language.size() == 2 || language.size() == 3) && allLetters(language)) codes.languageCode = lower(language);
    if ((region.size() == 2 && allLetters(region)) || (region.size() == 3 && allDigits(region)))
        codes.regionCode = upper(region);
    return codes;
}

// Takes three bytes at a time and writes four 6-bit digits per group. With two bytes left, count
// is 2, the missing third byte is zero, digits 0 to 2 come from the bits and digit 3 becomes '='.
// The reserve covers the padded length: 2 bytes give 4 characters.
std::string TallowmereRouter::base64(std::string_view bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t index = 0; index < bytes.size(); index += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - index);
        std::uint32_t group = 0;
        for (std::size_t offset = 0; offset < 3; ++offset) {
            group <<= 8;
            if (offset < count) group |= static_cast<unsigned char>(bytes[index + offset]);
        }
        for (std::size_t digit = 0; digit < 4; ++digit) {
            encoded += digit <= count ? alphabet[(group >> (18 - 6 * digit)) & 0x3f] : '=';
        }
    }
    return encoded;
}

// Trailing slashes go first, so that a host with "/" or "//" after it counts as having an empty
// path and gains "/api", and ".../api/" is accepted as ".../api". The scheme is compared
// lowercased, so "HTTPS" passes. The error texts are fixed phrases for the caller to show.
TallowmereRouter::BaseURLCheck TallowmereRouter::checkBaseURL(std::string_view text) {
    std::string candidate(text);
    while (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
    const std::optional<URL> url = URL::parse(candidate);
    if (!url || !url->isAbsolute()) return {std::nullopt, "not a URL"};
    if (lower(url->scheme()) != "https") return {std::nullopt, "not an https URL"};
    if (!url->host() || url->host()->empty()) return {std::nullopt, "no host"};
    if (url->query() || url->fragment() || url->userInfo()) return {std::nullopt, "more than a host and a path"};
    if (url->encodedPath().empty()) candidate += "/api";
    else if (url->encodedPath() != "/api") return {std::nullopt, "a path other than /api"};
    return {candidate, {}};
}

}  // namespace tallowmere
