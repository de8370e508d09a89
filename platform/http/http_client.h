// A small HTTP GET client with the fixed request headers of the update catalogue.
#pragma once

#include "platform/http/throughput_floor.h"

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace platform {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpClientOptions {
    int readTimeoutMs = 5000;     // longest wait for any response data
    size_t maxLineLength = 16384; // longest response header line, without its CR LF
    std::string accept = "text/html, */*";
    std::string userAgent = "Mozilla/3.0 (compatible; Indy Library)";
    std::string contentType = "text/html"; // sent on GET requests too
    ThroughputRule throughput{};           // a slower transfer fails
};

class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs an absolute "http://" address and returns the response body byte for byte.
    // Raises HttpError on any failure (see the README), and when the body is longer than
    // maxBodyBytes (without reading more of it). Cookies set by earlier responses of this
    // client are sent along.
    std::string get(const std::string& url,
                    size_t maxBodyBytes = std::numeric_limits<size_t>::max());

private:
    struct Transfer;
    HttpClientOptions options_;
    void* curl_; // CURL*, kept for the life of the client so that its cookies live on
};

} // namespace platform
