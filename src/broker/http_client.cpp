/*
 * Sends broker HTTP requests through libcurl, each on a pooled pair of a multi handle and an easy
 * handle. send takes a pair, sets the easy handle's options from the request, and runs it on the
 * pair's multi handle through perform. perform polls until the transfer ends or the stop token
 * fires. The pair is then reset and returned to the pool, whose mutex is the only state shared
 * between threads. globalInit runs once from the constructor, before any request, to set up curl
 * and SIGPIPE handling.
 */
#include "broker/http_client.h"

#include <curl/curl.h>
#include <signal.h>

#include <mutex>

#include "core/cancel.h"
#include "core/strings.h"

namespace velkor {
namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// With CURLOPT_NOSIGNAL (needed for threads) curl no longer shields TLS writes on a closed
// connection from SIGPIPE, so the process ignores it unless someone installed a handler.
void globalInit() {
    // A once_flag makes curl's global init and the SIGPIPE change happen once, however many
    // clients are built.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction old {};
        // SIGPIPE is ignored only when its handler is the default; an existing handler or ignore
        // setting is kept.
        if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

struct BodyTarget {
    CURL* easy;
    std::string* body;
    const std::function<bool(int, std::string_view)>* sink;
};

size_t onBody(char* data, size_t size, size_t n, void* user) noexcept {
    try {
        auto* t = static_cast<BodyTarget*>(user);
        // With a sink set, each piece goes to it together with the status known so far. A false
        // answer returns 0, which curl treats as a write error.
        if (t->sink && *t->sink) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            return (*t->sink)(static_cast<int>(status), std::string_view(data, size * n)) ? size * n : 0;
        }
        t->body->append(data, size * n);
        return size * n;
    } catch (...) {
        return 0;  // aborts the transfer with a write error
    }
}

// Go-style method word for error texts: "Get", "Post".
std::string methodWord(const std::string& m) {
    // "post" and "POST" both become "Post"; an empty method is reported as "Get".
    if (m.empty()) return "Get";
    std::string lower = toLower(m);
    lower[0] = static_cast<char>(toupper(static_cast<unsigned char>(lower[0])));
    return lower;
}

bool appendHeader(Slist& list, const std::string& line) {
    // On failure, curl_slist_append returns null and the old list is still owned by `list`.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    // `next` heads the same nodes as the old list. Releasing first keeps reset from freeing nodes
    // that the new head still uses.
    list.release();
    list.reset(next);
    return true;
}

// Aborts a transfer in progress once the token is stopped.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    // A non-zero return makes curl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Runs the transfer on its own multi handle. The progress callback alone would notice a stop
// only about once a second while the line is idle, so a stop also wakes the poll at once.
CURLcode perform(CURLM* m, CURL* c, const std::stop_token& stop, bool& canceled) {
    canceled = false;
    if (curl_multi_add_handle(m, c) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    {
        // The stop callback is unregistered at the end of this block, before the handle leaves the
        // multi handle.
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        for (;;) {
            int running = 0;
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            // No running transfers means this one has finished. Its result comes from the DONE
            // message for `c`, or CURLE_GOT_NOTHING if there is none.
            if (running == 0) {
                int left = 0;
                rc = CURLE_GOT_NOTHING;
                while (CURLMsg* msg = curl_multi_info_read(m, &left))
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
                break;
            }
            // The poll waits up to 1000 ms for socket activity or a wakeup from the stop callback.
            if (stop.stop_requested() || curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                canceled = stop.stop_requested();
                rc = canceled ? CURLE_ABORTED_BY_CALLBACK : CURLE_FAILED_INIT;
                break;
            }
        }
    }
    // An abort from onProgress also counts as a cancellation, even when the loop ended normally.
    if (rc == CURLE_ABORTED_BY_CALLBACK) canceled = true;
    curl_multi_remove_handle(m, c);
    return rc;
}

}  // namespace

struct HttpClient::Pool {
    // At most eight idle pairs are kept; give frees any extra pair when the Transfer is destroyed.
    static constexpr size_t kMaxIdle = 8;
    std::mutex mu;
    // The multi handle keeps the open connections; the easy handle is one request's options.
    struct Transfer {
        MultiHandle multi;
        EasyHandle easy;
        explicit operator bool() const { return multi && easy; }
    };
    std::vector<Transfer> idle;

    Transfer take() {
        {
            std::lock_guard lk(mu);
            if (!idle.empty()) {
                Transfer t = std::move(idle.back());
                idle.pop_back();
                return t;
            }
        }
        // New handles are created outside the lock. Either one may be null, which operator bool
        // reports to send.
        return {MultiHandle(curl_multi_init()), EasyHandle(curl_easy_init())};
    }
    // Reset keeps the multi handle's open connections for the next request.
    void give(Transfer t) {
        // The reset happens outside the lock. It clears the options, including the pointers into
        // send's stack, before the pair can be reused.
        curl_easy_reset(t.easy.get());
        std::lock_guard lk(mu);
        if (idle.size() < kMaxIdle) idle.push_back(std::move(t));
    }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout), pool_(std::make_unique<Pool>()) {
    globalInit();
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& req) const {
    std::string context = methodWord(req.method) + " " + goQuote(req.url);
    Pool::Transfer h = pool_->take();
    if (!h) return Error(context + ": cannot create a transfer");
    CURL* c = h.easy.get();
    // The request's own token wins if it has one; otherwise the calling thread's stop scope
    // applies.
    const std::stop_token stop = req.stop.stop_possible() ? req.stop : currentStopToken();

    Slist headers;
    bool hasContentType = false;
    for (const auto& hd : req.headers) {
        if (equalFold(hd.name, "Content-Type")) hasContentType = true;
        // "Name;" is curl's form of a header with an empty value ("Name:" would remove it).
        std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
        if (!appendHeader(headers, line)) return Error(context + ": out of memory");
    }
    // "Content-Type:" with no value removes the content type curl would add to a POST. "Expect:"
    // stops curl from waiting for a 100-continue reply.
    if (!hasContentType && !appendHeader(headers, "Content-Type:")) return Error(context + ": out of memory");
    if (!appendHeader(headers, "Expect:")) return Error(context + ": out of memory");

    std::string body;
    // The static empty string gives POSTFIELDS a valid pointer when a POST has no body.
    static const std::string kEmpty;
    const std::string& data = req.body ? *req.body : kEmpty;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // paths are built escaped; never rewrite dot segments
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
    // `target`, `errbuf` and `stop` live on this stack frame, which outlasts perform.
    BodyTarget target{c, &body, &req.bodySink};
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
    if (req.method == "GET" || req.method.empty()) {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // Other methods are sent as custom methods. They carry a body only when the request has
        // one.
        if (req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (req.body || req.method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, data.c_str());
        }
    }

    bool canceled = false;
    CURLcode rc = perform(h.multi.get(), c, stop, canceled);
    // A cancellation takes precedence over curl's result code, so its error text is always ":
    // canceled".
    if (canceled) {
        pool_->give(std::move(h));
        return Error(context + ": canceled");
    }
    if (rc != CURLE_OK) {
        // curl's detailed error buffer is preferred over the generic text for the code.
        std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        pool_->give(std::move(h));
        return Error(context + ": " + trim(cause));
    }
    long status = 0;
    // The status is read only after a successful transfer; any status, including 4xx and 5xx, is
    // returned as a response.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    pool_->give(std::move(h));
    return HttpResponse{static_cast<int>(status), std::move(body)};
}

}  // namespace velkor
