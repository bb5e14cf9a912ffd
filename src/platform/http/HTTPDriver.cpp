/*
 * Runs the HTTP requests of a session through a libcurl multi handle on one thread of its own,
 * started by launch(). start(), cancel() and stop() may be called from any thread: they only queue
 * under mutex_ and wake the poll. Each turn, run() takes the queues, admits starts before cancels,
 * drives libcurl, ends finished and timed-out transfers, and then sleeps until the next sweep is
 * due. Each host has a line that caps how many transfers run at once and holds the rest in order;
 * end() frees a slot and begins the next waiting task. Outcomes leave only through report(), which
 * posts them to the callbacks queue.
 */
#include "platform/http/HTTPDriver.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <strings.h>

#include <openssl/crypto.h>
#include <pthread.h>

#include "platform/text/AsciiText.h"

namespace tallowmere::http {

// State of one running transfer, owned by transfers_ through a unique_ptr. Its address is handed
// to libcurl as the header and write callbacks' context, so it must stay put until end() removes
// the handle.
struct HTTPDriver::Transfer {
    std::shared_ptr<HTTPTask> task;
    // Built in makeEasyHandle() and setMethodAndBody(), and freed in end() after the handle is
    // cleaned up.
    curl_slist* headerList = nullptr;
    // The smaller of the session's and the request's limit, checked against every byte onBody() is
    // given.
    std::size_t bodyLimit = 0;
    // Together with lastActivity, gives the idle deadline that expireIdleTransfers() checks.
    std::chrono::milliseconds idleTimeout{0};
    // Refreshed by every header line and body chunk.
    Clock::time_point lastActivity;
    // Ends the request however busy it is; a server that trickles a byte now
    // and then never trips the idle time-out.
    std::optional<Clock::time_point> deadline;
    // Header fields of the response being read; a new status line starts over,
    // so redirects and interim responses leave only the final one.
    int statusCode = 0;
    HeaderList headers;
    // Filled only for tasks with a completion; delegate tasks get their bytes chunk by chunk
    // instead.
    Bytes body;
    // Counts all accepted bytes, including those passed on to a delegate and not kept in body.
    std::size_t received = 0;
    // Set when onBody() refuses a chunk, so errorFor() can tell that write error apart from
    // others.
    bool tooLarge = false;
    // Lets the static callbacks reach delegate_ and callbacks_.
    HTTPDriver* driver = nullptr;
    // Kept so end() can free the slot in the same host line that begin() counted it in.
    std::string host;
};

namespace {

// "scheme://host:port" of an address, lower-cased, for lining up its
// transfers; the whole text when it has no authority.
std::string hostKey(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const std::size_t start = scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string key = url.substr(0, end);
    const std::size_t at = key.rfind('@');
    // rfind takes the last '@', so user info that itself holds an '@' is dropped whole.
    if (at != std::string::npos && at >= start) key.erase(start, at + 1 - start);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// Shared by every driver in the process and run once, whichever driver is built first.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The drivers' threads outlive main() (completions may still come in
        // as the process exits), so the TLS library must not free its tables
        // at exit under a handshake still running on one of them.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        // Comes after the TLS library's own set-up, so libcurl finds it already initialised with
        // the no-at-exit flag.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// Refused before libcurl sees the address, so no other scheme is ever read.
std::optional<HTTPError> schemeProblem(const std::string& url) {
    if (url.empty()) return HTTPError(HTTPError::Code::badURL, "no address");
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return HTTPError(HTTPError::Code::badURL, url);
    const std::string scheme = text::AsciiText::lowercased(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return HTTPError(HTTPError::Code::unsupportedURL, scheme);
    return std::nullopt;
}

// Maps libcurl's result to the session's error codes, keeping libcurl's own message as the detail
// where one is given.
HTTPError errorFor(CURLcode code, bool tooLarge) {
    const std::string detail = curl_easy_strerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return HTTPError(HTTPError::Code::timedOut, detail);
        case CURLE_UNSUPPORTED_PROTOCOL: return HTTPError(HTTPError::Code::unsupportedURL, detail);
        case CURLE_URL_MALFORMAT: return HTTPError(HTTPError::Code::badURL, detail);
        case CURLE_TOO_MANY_REDIRECTS: return HTTPError(HTTPError::Code::tooManyRedirects, detail);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return HTTPError(HTTPError::Code::cannotFindHost, detail);
        case CURLE_COULDNT_CONNECT: return HTTPError(HTTPError::Code::cannotConnectToHost, detail);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return HTTPError(HTTPError::Code::secureConnectionFailed, detail);
        // Raised when the declared length is over CURLOPT_MAXFILESIZE_LARGE.
        case CURLE_FILESIZE_EXCEEDED: return HTTPError(HTTPError::Code::responseTooLarge);
        case CURLE_WRITE_ERROR:
            // onBody() returned 0 because the body grew past its limit.
            if (tooLarge) return HTTPError(HTTPError::Code::responseTooLarge);
            return HTTPError(HTTPError::Code::other, detail);
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return HTTPError(HTTPError::Code::networkConnectionLost, detail);
        default: return HTTPError(HTTPError::Code::other, detail);
    }
}

}  // namespace

HTTPDriver::HTTPDriver(const HTTPSessionConfiguration& configuration, dispatch::SerialQueue& callbacks,
                       HTTPSessionDelegate* delegate)
    : configuration_(configuration), callbacks_(callbacks), delegate_(delegate) {
    initialiseCurlOnce();
    multi_ = curl_multi_init();
    // Lets HTTP/2 requests to one host share a connection as streams.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, configuration_.maxCachedConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, configuration_.maxConnectionsPerHost);
}

HTTPDriver::~HTTPDriver() {
    // Joins the thread before the multi handle is freed, so run() never touches it afterwards.
    stop();
    curl_multi_cleanup(multi_);
}

void HTTPDriver::launch() {
    // Until this is called, queued starts just wait in pendingStarts_.
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "http_driver");
}

void HTTPDriver::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // Guarded so a driver never launched, or stopped twice, is not joined.
    if (thread_.joinable()) thread_.join();
}

void HTTPDriver::start(std::shared_ptr<HTTPTask> task) {
    {
        std::lock_guard lock(mutex_);
        // Only queued; the driver thread admits it on its next turn.
        pendingStarts_.push_back(std::move(task));
    }
    curl_multi_wakeup(multi_);
}

void HTTPDriver::cancel(std::shared_ptr<HTTPTask> task) {
    {
        std::lock_guard lock(mutex_);
        pendingCancels_.push_back(std::move(task));
    }
    curl_multi_wakeup(multi_);
}

void HTTPDriver::takeCommands(std::vector<std::shared_ptr<HTTPTask>>& starts,
                              std::vector<std::shared_ptr<HTTPTask>>& cancels, bool& stopping) {
    std::lock_guard lock(mutex_);
    // The swaps hand the pending lists over under one lock and leave the caller's emptied vectors
    // in their place, keeping their capacity.
    starts.swap(pendingStarts_);
    cancels.swap(pendingCancels_);
    stopping = stopping_;
}

void HTTPDriver::run() {
    std::vector<std::shared_ptr<HTTPTask>> starts;
    std::vector<std::shared_ptr<HTTPTask>> cancels;
    bool stopping = false;
    for (;;) {
        takeCommands(starts, cancels, stopping);
        for (const auto& task : starts) admit(task);
        // Cancels after starts: a task cancelled right after its resume is found running.
        for (const auto& task : cancels) cancelTransfer(task);
        starts.clear();
        cancels.clear();
        // Checked only after this turn's commands are handled, so starts taken with the stop still
        // begin and are then ended as cancelled below.
        if (stopping) break;

        int running = 0;
        // Does the network work and calls onHeader() and onBody() on this thread.
        curl_multi_perform(multi_, &running);
        finishCompleted();
        expireIdleTransfers();
        // Sleeps until a socket is ready, a wakeup comes, or the next sweep is due.
        curl_multi_poll(multi_, nullptr, 0, nextWaitMilliseconds(), nullptr);
    }
    // Anything started or cancelled after the last turn ends as cancelled too,
    // and so does every task still waiting for its host.
    admitting_ = false;
    for (auto& [host, line] : hostLines_)
        for (const auto& task : line.waiting)
            report(task, std::nullopt, std::nullopt, HTTPError(HTTPError::Code::cancelled));
    hostLines_.clear();
    // Catches commands queued after the last turn's take.
    takeCommands(starts, cancels, stopping);
    for (const auto& task : starts) report(task, std::nullopt, std::nullopt, HTTPError(HTTPError::Code::cancelled));
    for (const auto& task : cancels) report(task, std::nullopt, std::nullopt, HTTPError(HTTPError::Code::cancelled));
    while (!transfers_.empty()) end(transfers_.begin()->first, HTTPError(HTTPError::Code::cancelled));
}

// Every new task goes behind tasks already waiting for its host, so tasks begin in the order they
// were started.
void HTTPDriver::admit(const std::shared_ptr<HTTPTask>& task) {
    HostLine& line = hostLines_[hostKey(task->request().url)];
    // For example, 6 connections per host allow 24 running transfers and the 25th waits; a setting
    // of 0 or less still allows 4.
    const std::size_t turns = static_cast<std::size_t>(std::max(1L, configuration_.maxConnectionsPerHost)) * 4;
    if (line.running < turns && line.waiting.empty()) {
        begin(task);
        // begin() may end a task at once (already ended, bad scheme, no handle), which leaves the
        // line that operator[] just made empty.
        if (line.running == 0) hostLines_.erase(hostKey(task->request().url));  // it never ran
    } else {
        line.waiting.push_back(task);
    }
}

// Called by end() with the host of the transfer that finished; gives its slot to the next waiting
// task.
void HTTPDriver::admitNext(const std::string& host) {
    const auto found = hostLines_.find(host);
    if (found == hostLines_.end()) return;
    HostLine& line = found->second;
    if (line.running > 0) --line.running;
    while (admitting_ && !line.waiting.empty()) {
        std::shared_ptr<HTTPTask> next = std::move(line.waiting.front());
        line.waiting.pop_front();
        const std::size_t before = line.running;
        // A task that cannot begin reports itself through report(), which does not come back here,
        // so the loop just tries the next one.
        begin(next);
        if (line.running > before) return;  // a transfer runs in its place
    }
    // Lines are dropped once idle, so hostLines_ holds only hosts with running or waiting tasks.
    if (line.running == 0 && line.waiting.empty()) hostLines_.erase(found);
}

void HTTPDriver::begin(const std::shared_ptr<HTTPTask>& task) {
    // A task cancelled while it waited in a host line is dropped here without a report.
    if (task->hasEnded()) return;  // cancelled before it was resumed
    if (auto problem = schemeProblem(task->request().url)) {
        report(task, std::nullopt, std::nullopt, std::move(problem));
        return;
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->driver = this;
    const auto& request = task->request();
    // For example, a session limit of 10 MB and a request limit of 1 MB give 1 MB; a request with
    // no limit, or a larger one, gets the session's limit.
    transfer->bodyLimit = std::min(configuration_.maxBodySize, request.maxBodySize.value_or(configuration_.maxBodySize));
    // The session's per-request time-out, when it has one, wins over the request's own.
    transfer->idleTimeout = configuration_.timeoutIntervalForRequest.value_or(request.timeoutInterval);
    transfer->lastActivity = Clock::now();
    if (configuration_.timeoutIntervalForResource)
        transfer->deadline = transfer->lastActivity + *configuration_.timeoutIntervalForResource;
    CURL* easy = makeEasyHandle(*transfer);
    if (!easy) {
        report(task, std::nullopt, std::nullopt, HTTPError(HTTPError::Code::other, "cannot create a transfer"));
        return;
    }
    handlesByTask_[task->identifier()] = easy;
    // Pulls the next sweep earlier, so a short time-out is not missed by a sweep already planned
    // for later.
    nextSweep_ = std::min(nextSweep_, transfer->lastActivity + transfer->idleTimeout);
    if (transfer->deadline) nextSweep_ = std::min(nextSweep_, *transfer->deadline);
    transfer->host = hostKey(request.url);
    ++hostLines_[transfer->host].running;
    // Stored before the handle joins the multi handle, so every callback that perform raises finds
    // its transfer in place.
    transfers_.emplace(easy, std::move(transfer));
    curl_multi_add_handle(multi_, easy);
}

CURL* HTTPDriver::makeEasyHandle(Transfer& transfer) {
    CURL* easy = curl_easy_init();
    if (!easy) return nullptr;
    const auto& request = transfer.task->request();
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    // Keeps libcurl from using signals for its time-outs, since it runs on a worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes that schemeProblem() allows.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, configuration_.maxRedirects);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");  // every decoding libcurl has
    // Offers HTTP/2 over TLS only; plain http stays on HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (configuration_.trustedCertificatesFile)
        curl_easy_setopt(easy, CURLOPT_CAINFO, configuration_.trustedCertificatesFile->c_str());
    setMethodAndBody(easy, transfer, request);
    // Refuses at once a body whose declared length is over the limit; the write
    // callback catches the rest, decoded bytes included.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodyLimit));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HTTPDriver::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HTTPDriver::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    // The request's own fields override the session's of the same name.
    HeaderList headers = request.headers;
    // For example, a request's "user-agent" keeps the session's "User-Agent" out, since names are
    // compared without regard to case.
    for (const auto& field : configuration_.additionalHeaders) {
        const bool overridden = std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
            return strcasecmp(header.first.c_str(), field.first.c_str()) == 0;
        });
        if (!overridden) headers.push_back(field);
    }
    for (const auto& [name, value] : headers) {
        // Given to libcurl's own option rather than the header list.
        if (strcasecmp(name.c_str(), "User-Agent") == 0) {
            curl_easy_setopt(easy, CURLOPT_USERAGENT, value.c_str());  // copied by libcurl
            continue;
        }
        // "Name;" is libcurl's form of a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
    }
    // Set only after the list is complete, so the "Expect:" line from setMethodAndBody() is sent
    // along with the others.
    if (transfer.headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
    return easy;
}

void HTTPDriver::setMethodAndBody(CURL* easy, Transfer& transfer, const HTTPRequest& request) {
    // For example, GET with no body uses libcurl's default, POST sets CURLOPT_POST, and PUT, or a
    // GET that carries a body, names the method outright.
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (request.method != "GET" || request.body) {
        // Body fields alone would turn the request into a POST.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.body && request.method != "POST") return;
    // Without fields of its own a POST would read its body from standard input.
    static const std::string none;
    // A POST with no body sends an empty one.
    const std::string& body = request.body ? *request.body : none;
    // The request outlives the transfer, so libcurl may read the bytes in place.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The size was set just before, so a body holding zero bytes is sent whole rather than
    // measured as C text.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    // The whole body goes at once; no round trip to ask whether it may.
    transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
}

// Called once per response header line, status lines and the blank end line included. Any return
// other than the line's length would abort the transfer.
size_t HTTPDriver::onHeader(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string_view line(data, size * count);
    transfer.lastActivity = Clock::now();
    if (line.starts_with("HTTP/")) {
        transfer.headers.clear();
        const auto space = line.find(' ');
        // For example, "HTTP/1.1 301 Moved" gives 301 and "HTTP/2 200" gives 200; a status line
        // with no space gives 0.
        transfer.statusCode = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return line.size();
    }
    const auto colon = line.find(':');
    // Lines with no colon, such as the blank end line, or with nothing before it are skipped.
    if (colon != std::string_view::npos && colon > 0) {
        transfer.headers.emplace_back(std::string(text::AsciiText::trimmed(line.substr(0, colon))),
                                      std::string(text::AsciiText::trimmed(line.substr(colon + 1))));
    }
    return line.size();
}

size_t HTTPDriver::onBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const size_t length = size * count;
    transfer.lastActivity = Clock::now();
    // For example, with a limit of 1000, after 900 bytes a chunk of 200 is refused whole, and none
    // of it is kept.
    if (transfer.received + length > transfer.bodyLimit) {
        transfer.tooLarge = true;
        return 0;  // libcurl stops the transfer with a write error
    }
    transfer.received += length;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (transfer.task->hasCompletion()) {
        transfer.body.insert(transfer.body.end(), bytes, bytes + length);
    } else if (auto* delegate = transfer.driver->delegate_) {
        // The copied pointer keeps the task alive until the delegate call has run.
        auto task = transfer.task;
        transfer.driver->callbacks_.async(
            [delegate, task, chunk = Bytes(bytes, bytes + length)] { delegate->didReceiveData(*task, chunk); });
    }
    return length;
}

void HTTPDriver::finishCompleted() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        // Only finished transfers matter here; a handle no longer in transfers_ was already ended,
        // by a cancel or a time-out.
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        const auto found = transfers_.find(easy);
        if (found == transfers_.end()) continue;
        if (code == CURLE_OK) {
            end(easy, std::nullopt);
        } else {
            end(easy, errorFor(code, found->second->tooLarge));
        }
    }
}

void HTTPDriver::expireIdleTransfers() {
    // The longest and the shortest time between two sweeps.
    constexpr auto longestGap = std::chrono::milliseconds(1000);
    constexpr auto shortestGap = std::chrono::milliseconds(20);
    const auto now = Clock::now();
    // Sweeps run only when due, not on every turn of the loop.
    if (now < nextSweep_) return;
    std::vector<CURL*> expired;
    std::vector<CURL*> overdue;
    auto earliest = now + longestGap;
    // The handles are collected first and ended afterwards, because end() erases them from
    // transfers_.
    for (const auto& [easy, transfer] : transfers_) {
        const auto idleDeadline = transfer->lastActivity + transfer->idleTimeout;
        // The overall deadline is checked first, so a transfer past both deadlines is reported
        // with the overall-deadline detail.
        if (transfer->deadline && now >= *transfer->deadline) {
            overdue.push_back(easy);
        } else if (now >= idleDeadline) {
            expired.push_back(easy);
        } else {
            earliest = std::min(earliest, idleDeadline);
            if (transfer->deadline) earliest = std::min(earliest, *transfer->deadline);
        }
    }
    // For example, if the nearest deadline is 5 ms away, the next sweep comes in 20 ms; if nothing
    // is pending, in 1000 ms.
    nextSweep_ = std::max(earliest, now + shortestGap);
    for (CURL* easy : expired) end(easy, HTTPError(HTTPError::Code::timedOut));
    for (CURL* easy : overdue) end(easy, HTTPError(HTTPError::Code::timedOut, "overall deadline passed"));
}

int HTTPDriver::nextWaitMilliseconds() const {
    using std::chrono::milliseconds;
    if (transfers_.empty()) return 1000;
    // duration_cast cuts the fraction, so the extra millisecond keeps the poll from waking just
    // before nextSweep_. For example, 4.6 ms left gives 5 ms.
    const auto left = std::chrono::duration_cast<milliseconds>(nextSweep_ - Clock::now()) + milliseconds(1);
    return static_cast<int>(std::clamp(left, milliseconds(1), milliseconds(1000)).count());
}

void HTTPDriver::cancelTransfer(const std::shared_ptr<HTTPTask>& task) {
    const auto found = handlesByTask_.find(task->identifier());
    if (found != handlesByTask_.end()) {
        end(found->second, HTTPError(HTTPError::Code::cancelled));
    } else {
        // Not running: never resumed, or already ended (then report() does nothing).
        report(task, std::nullopt, std::nullopt, HTTPError(HTTPError::Code::cancelled));
    }
}

void HTTPDriver::end(CURL* easy, std::optional<HTTPError> error) {
    auto node = transfers_.extract(easy);
    // An empty node means the transfer was already ended, so ending it twice does nothing.
    if (node.empty()) return;
    auto transfer = std::move(node.mapped());
    handlesByTask_.erase(transfer->task->identifier());
    // The handle must leave the multi handle before curl_easy_cleanup frees it.
    curl_multi_remove_handle(multi_, easy);

    std::optional<HTTPResponse> response;
    // A response exists only if a status line arrived; a connection failure yields an error alone.
    if (transfer->statusCode > 0) {
        char* effectiveURL = nullptr;
        // The address after redirects, read before cleanup because the text belongs to the handle.
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
        response = HTTPResponse(transfer->statusCode, std::move(transfer->headers),
                                effectiveURL ? effectiveURL : transfer->task->request().url);
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(transfer->headerList);

    std::optional<Bytes> body;
    // On any error, the bytes collected so far are dropped.
    if (!error) body = std::move(transfer->body);
    report(transfer->task, std::move(body), std::move(response), std::move(error));
    // Runs after the report, so the next task begins only after this one's outcome has been
    // queued.
    admitNext(transfer->host);
}

void HTTPDriver::report(const std::shared_ptr<HTTPTask>& task, std::optional<Bytes> body,
                        std::optional<HTTPResponse> response, std::optional<HTTPError> error) {
    // Goes on only if claimEnd() succeeds; otherwise the task already had its end claimed.
    if (!task->claimEnd()) return;
    if (task->hasCompletion()) {
        callbacks_.async([task, body = std::move(body), response = std::move(response), error = std::move(error)]() mutable {
            // Moved out of the task, so it runs once and whatever it holds is released with it.
            auto completion = std::move(task->completion_);
            completion(std::move(body), std::move(response), std::move(error));
        });
    } else if (delegate_) {
        // The delegate gets only the error; the body has already reached it chunk by chunk through
        // didReceiveData.
        callbacks_.async([delegate = delegate_, task, error = std::move(error)] { delegate->didComplete(*task, error); });
    }
}

}  // namespace tallowmere::http
