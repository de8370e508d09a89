/*
 * Runs blocking HTTP GETs on one libcurl easy handle that lives as long as its client. Each get()
 * puts a Transfer on the stack and gives libcurl its address; the callbacks gather the body there
 * and set a flag before they abort. Afterwards get() turns those flags, then libcurl's result
 * code, then the status into an HttpError. As calls share the handle, two calls on one client must
 * not overlap.
 */
#include "platform/http/http_client.h"

#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* handle(void* p) {
    return static_cast<CURL*>(p);
}

// The host part of an absolute address, as the Host header names it (no port).
std::string hostOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw HttpError("invalid address: " + url);
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        throw HttpError("address without host: " + url);
    std::string result(host);
    curl_free(host);
    return result;
}

// libcurl keeps only a pointer to the list set as CURLOPT_HTTPHEADER, so this owner must outlive
// the transfer.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        // A failed append returns null and leaves the old list intact, so list changes only after
        // the check and the destructor still frees what was built.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr)
            throw HttpError("out of memory");
        list = grown;
    }
};

} // namespace

// State of one request, shared with the callbacks.
struct HttpClient::Transfer {
    Transfer(const HttpClientOptions& clientOptions, size_t bodyLimit)
        : options(clientOptions), maxBodyBytes(bodyLimit), floor(clientOptions.throughput) {}

    const HttpClientOptions& options;
    size_t maxBodyBytes;
    std::string body;
    Clock::time_point lastData = Clock::now();
    ThroughputFloor floor;
    // These flags record which limit made a callback abort; libcurl's result code alone would not
    // tell them apart.
    bool lineTooLong = false;
    bool timedOut = false;
    bool tooSlow = false;
    bool tooLong = false;

    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t length = size * count;
        t->lastData = Clock::now();
        t->floor.count(length);
        // The line ending is left out of the limit: at 16384, a line of 16384 bytes plus CR LF
        // passes and one byte more fails.
        size_t content = length;
        while (content > 0 && (data[content - 1] == '\n' || data[content - 1] == '\r'))
            --content;
        if (content > t->options.maxLineLength) {
            t->lineTooLong = true;
            return 0; // aborts the transfer
        }
        return length;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        size_t length = size * count;
        t->lastData = Clock::now();
        t->floor.count(length);
        // The body never exceeds the limit, so this subtraction cannot wrap, whereas adding the
        // sizes could. With a limit of 10 and 8 bytes held, 2 more are taken and 3 abort.
        if (length > t->maxBodyBytes - t->body.size()) {
            t->tooLong = true;
            return 0; // aborts the transfer
        }
        t->body.append(data, length);
        return length;
    }

    // Called by libcurl at least once a second, also while nothing arrives.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* t = static_cast<Transfer*>(self);
        if (Clock::now() - t->lastData > std::chrono::milliseconds(t->options.readTimeoutMs)) {
            t->timedOut = true;
            return 1; // aborts the transfer
        }
        // Catches a trickle that passes the check above: one byte every 4 seconds keeps lastData
        // fresh under a 5000 ms limit, yet brings some 7 bytes in a 30000 ms window that needs
        // 1024.
        if (t->floor.tooSlow()) {
            t->tooSlow = true;
            return 1;
        }
        return 0;
    }
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    initialiseCurlOnce();
    curl_ = curl_easy_init();
    if (curl_ == nullptr)
        throw HttpError("cannot create an HTTP client");
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookie engine on, nothing loaded
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(handle(curl_));
}

std::string HttpClient::get(const std::string& url, size_t maxBodyBytes) {
    CURL* c = handle(curl_);
    Transfer transfer(options_, maxBodyBytes);
    HeaderList headers;
    // Replaces the Host header libcurl would make, which would carry a non-default port. An
    // address that does not parse throws here, before the handle is touched.
    headers.add("Host: " + hostOf(url));
    headers.add("Accept: " + options_.accept);
    headers.add("User-Agent: " + options_.userAgent);
    headers.add("Content-Type: " + options_.contentType);
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
    // Redirects are not followed, so a 302 ends as the status error below.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // no proxy, even when the environment names one
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.readTimeoutMs));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl never calls onProgress, and neither the read timeout nor the throughput
    // floor would act.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // An announced length beyond the limit fails before the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     maxBodyBytes < static_cast<size_t>(INT64_MAX)
                         ? static_cast<curl_off_t>(maxBodyBytes)
                         : static_cast<curl_off_t>(0));

    CURLcode rc = curl_easy_perform(c);
    // The list and the error buffer are locals of this call while the handle lives on, so it must
    // not keep their addresses.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (transfer.lineTooLong)
        throw HttpError("GET " + url + ": response line longer than " +
                        std::to_string(options_.maxLineLength) + " bytes");
    if (transfer.timedOut)
        throw HttpError("GET " + url + ": no data for " + std::to_string(options_.readTimeoutMs) +
                        " ms");
    if (transfer.tooSlow)
        throw HttpError("GET " + url + ": fewer than " +
                        std::to_string(options_.throughput.minBytes) + " bytes in " +
                        std::to_string(options_.throughput.windowMs) + " ms");
    // An announced length over the limit gives this result code; a body without one is stopped by
    // onBody, which also does the work alone when the limit is 0, since that turns libcurl's own
    // check off.
    if (transfer.tooLong || rc == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("GET " + url + ": answer longer than " + std::to_string(maxBodyBytes) +
                        " bytes");
    if (rc != CURLE_OK)
        throw HttpError("GET " + url + ": " +
                        (errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        throw HttpError("GET " + url + ": status " + std::to_string(status));
    // A member is not moved implicitly on return; without the move the whole body would be copied.
    return std::move(transfer.body);
}

} // namespace platform
