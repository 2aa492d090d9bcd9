/*
 * Implements httpRequest, the blocking call behind httpGet and httpPost, using a fresh libcurl
 * easy handle for each request. The handle and the header list are held in unique_ptrs with custom
 * deleters, so both are released on every return path. onBody appends body bytes to
 * HttpResult::body. onHeader splits each header line at its first colon into a lower-cased name
 * and a trimmed value. A transport failure leaves status at 0 and fills error.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <memory>

#include "core/strings.h"

namespace velkor::test {
namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

size_t onBody(char* p, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(p, size * n);
    return size * n;
}

// Lines without a colon, such as the status line and the closing blank line, are skipped; a
// repeated header keeps only its last value.
size_t onHeader(char* p, size_t size, size_t n, void* user) {
    std::string line(p, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        (*static_cast<std::map<std::string, std::string>*>(user))[toLower(trim(line.substr(0, colon)))] =
            trim(line.substr(colon + 1));
    }
    return size * n;
}

}  // namespace

HttpResult httpRequest(const std::string& method, const std::string& url, const std::string& body,
                       const Headers& headers, long timeoutMs, const std::string& caFile) {
    // The function-local static runs curl_global_init once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
    (void)initialised;
    HttpResult r;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::unique_ptr<curl_slist, SlistFree> list;
    curl_slist* raw = nullptr;
    // Without this curl waits for "100 Continue" on larger bodies; the broker answers it, and
    // the tests should not depend on either.
    raw = curl_slist_append(raw, "Expect:");
    for (const auto& [name, value] : headers) {
        // "Name;" is curl's form for sending a header with an empty value; "Name:" would remove
        // the header instead.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        raw = curl_slist_append(raw, line.c_str());
    }
    list.reset(raw);
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &r.headers);
    // A POST with an empty body still gets a zero-length body set, so curl sends Content-Length:
    // 0.
    if (method == "POST" || !body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (!caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caFile.c_str());
    CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK) {
        r.error = curl_easy_strerror(rc);
        return r;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
    return r;
}

}  // namespace velkor::test
