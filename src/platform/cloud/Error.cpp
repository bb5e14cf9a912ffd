/*
 * Gives Error its special members out of line, its two common errors and its text form.
 * textualDescription joins the code's number and name, the description, any retry delay and,
 * recursively, the text of each item error of a partial failure.
 */
#include "platform/cloud/Error.h"

namespace tallowmere::cloud {

Error::Error() = default;
Error::Error(const Error&) = default;
Error::Error(Error&&) noexcept = default;
Error& Error::operator=(const Error&) = default;
Error& Error::operator=(Error&&) noexcept = default;
Error::~Error() = default;

namespace {

// A switch with no default, so each enum value has its case; a value outside the enum falls
// through to "error".
const char* codeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::partialFailure: return "partial failure";
        case ErrorCode::networkFailure: return "network failure";
        case ErrorCode::serviceUnavailable: return "service unavailable";
        case ErrorCode::requestRateLimited: return "request rate limited";
        case ErrorCode::notAuthenticated: return "not authenticated";
        case ErrorCode::permissionFailure: return "permission failure";
        case ErrorCode::unknownItem: return "unknown item";
        case ErrorCode::invalidArguments: return "invalid arguments";
        case ErrorCode::serverRecordChanged: return "server record changed";
        case ErrorCode::operationCancelled: return "operation cancelled";
        case ErrorCode::zoneBusy: return "zone busy";
        case ErrorCode::quotaExceeded: return "quota exceeded";
        case ErrorCode::limitExceeded: return "limit exceeded";
    }
    return "error";
}

}  // namespace

Error Error::make(ErrorCode code, std::string description) {
    Error error;
    error.code = code;
    error.description = std::move(description);
    return error;
}

Error Error::cancelled() { return make(ErrorCode::operationCancelled, "the operation was cancelled"); }

Error Error::notAuthenticated() { return make(ErrorCode::notAuthenticated, "no account is signed in"); }

// A linear search that returns the first entry with the ID; the pointer refers into this error's
// list and stays valid only while that list is unchanged.
const Error* Error::partialError(std::string_view itemID) const {
    for (const auto& [id, error] : partialErrorsByItemID) {
        if (id == itemID) return &error;
    }
    return nullptr;
}

std::string Error::textualDescription() const {
    // For code 14, description "x" and a retry of 2.5 s this builds "cloud error 14 (server record
    // changed): x (retry after 2.500000 s)", since std::to_string prints a double with six
    // decimals.
    std::string text = "cloud error " + std::to_string(codeValue()) + " (" + codeName(code) + ")";
    if (!description.empty()) text += ": " + description;
    if (retryAfterSeconds) text += " (retry after " + std::to_string(*retryAfterSeconds) + " s)";
    for (const auto& [id, error] : partialErrorsByItemID) {
        // Nested item errors are written in full, so a partial failure inside a partial failure
        // shows both levels.
        text += "; " + id + ": " + error.textualDescription();
    }
    return text;
}

}  // namespace tallowmere::cloud
