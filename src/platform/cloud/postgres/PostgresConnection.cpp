/*
 * Wraps libpq for the PostgreSQL backing. It opens a session within a deadline, sends statements
 * with the asynchronous calls, waits on the socket with poll(), and reads result cells. Failing
 * paths end in a PostgresFailure that carries the layer's Error and an SQLSTATE. postgresError
 * maps SQLSTATE codes to error codes and retry delays, and a refused connection, which brings no
 * SQLSTATE, first gets one chosen from the server's message by connectionState. A connection marks
 * itself broken when the server stops answering or closes it while idle, and isUsable then reports
 * it unfit for reuse; the static helpers only parse connection strings.
 */
#include "platform/cloud/postgres/PostgresConnection.h"

#include <poll.h>

#include <cstdlib>

namespace tallowmere::cloud {
namespace {

// Its "08" class makes postgresError report networkFailure, so a failure with no better code is
// treated as retryable.
constexpr const char* lostState = "08006";

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// libpq keeps the SQLSTATE of a refused connection to itself; the server's
// messages (in English unless its operator chose otherwise) tell the cases
// apart, and anything else counts as a network failure, which is retried.
std::string connectionState(const std::string& message) {
    // The tests run in order, so a message matching several is classed by the first. For example,
    // "password authentication failed for user ..." becomes 28000, which postgresError reports as
    // notAuthenticated.
    if (contains(message, "password authentication failed") || contains(message, "authentication failed") ||
        contains(message, "no password supplied") || contains(message, "does not exist") ||
        contains(message, "no pg_hba.conf entry")) {
        return "28000";
    }
    if (contains(message, "too many clients") || contains(message, "remaining connection slots")) return "53300";
    if (contains(message, "starting up") || contains(message, "shutting down") || contains(message, "recovery mode")) {
        return "57P03";
    }
    return lostState;
}

// Waits until the socket is ready for `events`; false on timeout.
bool waitFor(int socket, short events, std::chrono::milliseconds timeout) {
    pollfd descriptor{socket, events, 0};
    for (;;) {
        // poll takes its timeout in milliseconds as an int. A wait cut short by a signal (EINTR)
        // starts over with the full timeout, and any other poll error counts as a timeout.
        const int ready = poll(&descriptor, 1, static_cast<int>(timeout.count()));
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

}  // namespace

// The checks run in order and the first matching SQLSTATE decides. For example, 53300 becomes
// requestRateLimited with a one-second retry, an empty state or any 08xxx code becomes
// networkFailure, and anything unlisted becomes serviceUnavailable.
Error postgresError(const std::string& sqlState, const std::string& message) {
    // rfind from position 0 can only match at the very start, so this is a starts-with test.
    const auto starts = [&](const char* prefix) { return sqlState.rfind(prefix, 0) == 0; };
    if (sqlState == "28P01" || sqlState == "28000") {
        return Error::make(ErrorCode::notAuthenticated, "the server refused the account: " + message);
    }
    if (sqlState == "57P01" || sqlState == "57P03" || sqlState == "57P02") {
        return Error::make(ErrorCode::serviceUnavailable, "the server is not ready: " + message);
    }
    if (sqlState == "53300") {
        auto error = Error::make(ErrorCode::requestRateLimited, "the server has too many connections");
        error.retryAfterSeconds = 1.0;
        return error;
    }
    if (sqlState == "40001" || sqlState == "40P01") {
        auto error = Error::make(ErrorCode::zoneBusy, "the records are busy: " + message);
        error.retryAfterSeconds = 1.0;
        return error;
    }
    if (sqlState == "55P03") {
        auto error = Error::make(ErrorCode::zoneBusy, "another session holds a lock this statement needs (waited at most"
                                                      " lock_timeout, " +
                                                          std::to_string(PostgresConnection::lockTimeout.count()) +
                                                          " s): " + message);
        error.retryAfterSeconds = 5.0;
        return error;
    }
    if (sqlState == "57014") {
        auto error = Error::make(ErrorCode::zoneBusy, "the statement ran past statement_timeout (" +
                                                          std::to_string(PostgresConnection::serverStatementTimeout.count()) +
                                                          " s): " + message);
        error.retryAfterSeconds = 5.0;
        return error;
    }
    // The cluster's shared memory full, its lock table say, which any role
    // can fill with advisory locks: passing once they go, like a busy record.
    if (sqlState == "53200") {
        auto error = Error::make(ErrorCode::zoneBusy, "the server is out of shared memory (a full lock table): " + message);
        error.retryAfterSeconds = 5.0;
        return error;
    }
    if (sqlState == "42501") return Error::make(ErrorCode::permissionFailure, "not allowed: " + message);
    // The account's total, unlike one record's size, frees up as it deletes.
    if (sqlState == "54000" && contains(message, "a role stores at most")) {
        auto error = Error::make(ErrorCode::quotaExceeded, "the account's storage is full: " + message);
        error.retryAfterSeconds = 600.0;
        return error;
    }
    // Any other 54000, such as one record over a server limit, gets no retry delay.
    if (sqlState == "54000") return Error::make(ErrorCode::limitExceeded, "too large: " + message);
    if (starts("08") || sqlState.empty()) {
        return Error::make(ErrorCode::networkFailure, "the server cannot be reached: " + message);
    }
    return Error::make(ErrorCode::serviceUnavailable, "the server failed: " + message);
}

// The value is copied with its stored length, so bytes after an embedded zero are kept.
std::string PostgresResult::text(int row, int column) const {
    return std::string(PQgetvalue(result_.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

// The cell's text is parsed as decimal; text that is not a number gives 0, as strtoll does.
std::int64_t PostgresResult::integer(int row, int column) const {
    return std::strtoll(PQgetvalue(result_.get(), row, column), nullptr, 10);
}

// libpq unescapes text-format bytea into newly allocated memory, which is copied and then released
// with PQfreemem. A failed unescape gives an empty string.
std::string PostgresResult::bytes(int row, int column) const {
    std::size_t length = 0;
    unsigned char* decoded =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_.get(), row, column)), &length);
    if (!decoded) return {};
    std::string out(reinterpret_cast<const char*>(decoded), length);
    PQfreemem(decoded);
    return out;
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const std::string& connectionString) {
    return open(connectionString, std::string());
}

std::unique_ptr<PostgresConnection> PostgresConnection::open(const std::string& connectionString,
                                                             const std::string& database) {
    // A later key overrides what the connection string says.
    const char* keys[] = {"dbname", "fallback_application_name", database.empty() ? nullptr : "dbname", nullptr};
    const char* values[] = {connectionString.c_str(), "tallowmere", database.c_str(), nullptr};
    // With expand_dbname set to 1, libpq reads the first dbname value as a whole connection
    // string. When database is empty, the third key is nullptr, which ends the list so the
    // string's own dbname stands.
    PGconn* connection = PQconnectStartParams(keys, values, 1);
    if (!connection) throw PostgresFailure(postgresError(lostState, "out of memory"), lostState);
    std::unique_ptr<PostgresConnection> owned(new PostgresConnection(connection));
    // connectTimeout bounds the whole handshake rather than each wait: every poll gets only the
    // time left before the deadline.
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
    // libpq's asynchronous connect starts as if it had asked to write, so the first wait is for
    // the socket to become writable.
    for (PostgresPollingStatusType status = PGRES_POLLING_WRITING;;) {
        if (PQstatus(connection) == CONNECTION_BAD) break;
        if (status == PGRES_POLLING_OK) {
            // After connecting, the session goes back to blocking mode, so later sends block until
            // their data is written.
            PQsetnonblocking(connection, 0);
            // Notices (and the server's goodbye) are not for standard error.
            PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
            return owned;
        }
        if (status == PGRES_POLLING_FAILED) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            !waitFor(PQsocket(connection), status == PGRES_POLLING_READING ? POLLIN : POLLOUT, left)) {
            // A timeout throws with lostState, so callers see networkFailure and retry.
            throw PostgresFailure(postgresError(lostState, "the connection timed out"), lostState);
        }
        status = PQconnectPoll(connection);
    }
    const std::string message = PQerrorMessage(connection);
    const std::string state = connectionState(message);
    // Example: "FATAL: too many clients already\n" becomes state 53300 and is reported without its
    // trailing newline. For a message made only of newlines, find_last_not_of returns npos, npos +
    // 1 wraps to 0, and the text is empty.
    throw PostgresFailure(postgresError(state, message.substr(0, message.find_last_not_of("\n") + 1)), state);
}

// The object owns connection_ from the moment open builds it, which is why copying is deleted;
// PQfinish closes the socket and frees the PGconn.
PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

bool PostgresConnection::isUsable() {
    if (broken_ || PQstatus(connection_) != CONNECTION_OK) return false;
    // An idle connection of the pool is sent nothing unless the server ends
    // it ("terminating connection ...", then the socket closes): one that
    // has something to read is not trusted with the next statement.
    if (PQtransactionStatus(connection_) == PQTRANS_IDLE && !PQisBusy(connection_) &&
        waitFor(socket(), POLLIN, std::chrono::milliseconds(0)) && !PQnotifies(connection_)) {
        // broken_ is never cleared, so a connection judged lost here stays unusable for the rest
        // of its life.
        broken_ = true;
    }
    return !broken_ && PQstatus(connection_) == CONNECTION_OK;
}

// The SQLSTATE comes from the result when there is one; otherwise the failure counts as a lost
// connection. The result is freed before the throw, so a caller passing one hands over its
// ownership.
void PostgresConnection::fail(const std::string& what, PGresult* result) {
    const char* field = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string state = field ? field : "";
    std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(connection_);
    if (result) PQclear(result);
    if (state.empty()) state = lostState;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw PostgresFailure(postgresError(state, what + ": " + message), state);
}

// Collects every result of the sent command; a script of several commands yields several. Each
// earlier result is freed and only the last is returned. While libpq is busy it has no complete
// result yet, so input is read from the socket until it has one.
PostgresResult PostgresConnection::await(const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + statementTimeout;
    PGresult* last = nullptr;
    for (;;) {
        while (PQisBusy(connection_)) {
            if (!answerLimited_) {
                // Without a limit, the wait repeats in one-minute polls with no overall deadline,
                // and a poll that times out only loops.
                if (!waitFor(socket(), POLLIN, std::chrono::minutes(1))) continue;
                if (!PQconsumeInput(connection_)) {
                    if (last) PQclear(last);
                    fail(what);
                }
                continue;
            }
            // With a limit, the deadline is statementTimeout counted from the start of await and
            // shared by every result of the command.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitFor(socket(), POLLIN, left)) {
                if (last) PQclear(last);
                // A server that stopped answering: this connection is not used again.
                broken_ = true;
                throw PostgresFailure(postgresError(lostState, what + ": the server did not answer"), lostState);
            }
            if (!PQconsumeInput(connection_)) {
                if (last) PQclear(last);
                fail(what);
            }
        }
        PGresult* next = PQgetResult(connection_);
        if (!next) break;
        const auto status = PQresultStatus(next);
        // The remaining results are drained before the throw, so in a script the first fatal error
        // is the one reported.
        if (status == PGRES_FATAL_ERROR) {
            if (last) PQclear(last);
            // Read the rest, so the connection is ready for the next statement.
            while (PGresult* rest = PQgetResult(connection_)) PQclear(rest);
            fail(what, next);
        }
        if (last) PQclear(last);
        last = next;
    }
    // A command that produced no result at all is reported with the connection's error message.
    if (!last) fail(what);
    return PostgresResult(last);
}

// The pointer, length and format vectors line up by index with the parameters, and the pointers
// point into the parameters' own strings, which outlive the call. A parameter with no value is
// passed as a null pointer, which libpq sends as SQL NULL. The final 0 asks for results in text
// form.
PostgresResult PostgresConnection::execute(const std::string& sql, const std::vector<PostgresParameter>& parameters) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const auto& parameter : parameters) {
        values.push_back(parameter.value ? parameter.value->data() : nullptr);
        lengths.push_back(parameter.value ? static_cast<int>(parameter.value->size()) : 0);
        formats.push_back(parameter.binary ? 1 : 0);
    }
    if (!PQsendQueryParams(connection_, sql.c_str(), static_cast<int>(parameters.size()), nullptr, values.data(),
                           lengths.data(), formats.data(), 0)) {
        fail("cannot send a statement");
    }
    return await("a statement failed");
}

void PostgresConnection::executeScript(const std::string& sql) {
    // Unlike PQsendQueryParams, PQsendQuery accepts several semicolon-separated commands in one
    // string. The result is thrown away, so only failures reach the caller.
    if (!PQsendQuery(connection_, sql.c_str())) fail("cannot send the script");
    await("the script failed");
}

void PostgresConnection::setUpProgramSession() {
    // Example: a lockTimeout of 5 s becomes "5000" and a serverStatementTimeout of 30 s becomes
    // "30000", since these settings read a bare number as milliseconds.
    const auto milliseconds = [](std::chrono::seconds duration) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    };
    executeScript("SET lock_timeout = " + milliseconds(lockTimeout) + "; SET statement_timeout = " +
                  milliseconds(serverStatementTimeout) + "; SET search_path = pg_catalog, pg_temp;");
}

bool PostgresConnection::isReadable(const std::string& connectionString) {
    return !readProblem(connectionString).has_value();
}

// PQconninfoParse allocates both the option array and the error text, and both are freed whichever
// way the parse went. Trailing newlines and spaces are trimmed from libpq's message.
std::optional<std::string> PostgresConnection::readProblem(const std::string& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    std::optional<std::string> problem;
    if (!options) {
        problem = error ? std::string(error) : std::string("out of memory");
        while (!problem->empty() && (problem->back() == '\n' || problem->back() == ' ')) problem->pop_back();
    }
    if (error) PQfreemem(error);
    if (options) PQconninfoFree(options);
    return problem;
}

std::string PostgresConnection::masked(const std::string& connectionString) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
    if (error) PQfreemem(error);
    if (!options) return "(an unreadable connection string)";
    std::string out;
    // The option array ends at an entry whose keyword is null. Options with no value or an empty
    // one are left out of the output.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (!option->val || !*option->val) continue;
        const std::string keyword = option->keyword;
        const bool secret = keyword == "password" || keyword == "sslpassword" || keyword == "sslkey";
        if (!out.empty()) out += ' ';
        out += keyword + "=" + (secret ? std::string("********") : std::string(option->val));
    }
    PQconninfoFree(options);
    return out;
}

}  // namespace tallowmere::cloud
