/*
 * Makes one blocking POST on a fresh libcurl handle and sorts the result into a reply or a kind of
 * failure. While curl_easy_perform runs, curl hands header lines and body pieces to two callbacks,
 * which share one Collected on the caller's stack. The code after the transfer weighs what they
 * gathered against curl's return code, in a fixed order because one code can fit several outcomes.
 * An HTTP error status is not a failure here: it comes back as a reply for the caller to judge.
 */
#include "core/ai_service/https_post.hpp"

#include <curl/curl.h>
#include <string.h>  // explicit_bzero

#include <memory>
#include <mutex>

namespace tavrino::ai {
namespace {

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// Runs curl's process-wide set-up once; call_once makes other threads wait for it, so `ok` is
// settled when read. A failure is remembered and not retried: each later post then ends as Setup.
bool global_init() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// What the header callback learns of the responses, the last one being the final reply.
struct Collected {
    HttpsReply reply;
    long current_status = 0;
    bool headers_done = false;  // the final (non-1xx) response's header block has ended
};

// Only `line` is folded to lower case, so `name` must be given in lower case. `line` needs no
// terminating zero, as `len` bounds it.
bool iequals_prefix(const char* line, std::size_t len, const char* name) {
    std::size_t n = strlen(name);
    if (len < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char a = line[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (a != b) return false;
    }
    return true;
}

// curl calls this once per header line, for each response of the call, interim and redirect ones
// included. Returning anything but the full length would make curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::size_t len = size * n;
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a 1xx or a redirect): forget the previous one's headers.
        c->reply.content_type.reset();
        c->reply.body.clear();
        c->reply.body_cut = false;
        c->headers_done = false;
        auto sp = line.find(' ');
        // "HTTP/1.1 404 Not Found" has its first space at index 8, so the number is read from
        // index 9 and gives 404. A status line without a space counts as 0.
        c->current_status = sp == std::string_view::npos ? 0 : std::strtol(line.data() + sp + 1, nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        // The blank line ends a header block. After "100 Continue" the status is 100, so the flag
        // stays false and the wait for the real response goes on.
        if (c->current_status >= 200) c->headers_done = true;
    } else if (!c->reply.content_type && iequals_prefix(data, len, "content-type:")) {
        // 13 is the length of "content-type:". The first such header of a response wins; a later
        // one does not replace it.
        std::string_view v = line.substr(13);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t')) {
            v.remove_suffix(1);
        }
        c->reply.content_type = std::string(v);
    }
    return len;
}

// The body never grows past kMaxReplyBytes, so the subtraction cannot wrap below zero. With
// 4,194,000 bytes held and 1,000 arriving, 304 still fit in the 4,194,304; they are kept and the
// transfer ends.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* c = static_cast<Collected*>(user);
    std::string& body = c->reply.body;
    const std::size_t len = size * n;
    if (len > kMaxReplyBytes - body.size()) {
        // Past the bound: what fits is kept and the transfer stops here (curl ends it with a
        // write error).
        body.append(data, kMaxReplyBytes - body.size());
        c->reply.body_cut = true;
        return 0;
    }
    body.append(data, len);
    return len;
}

void wipe(std::vector<std::string>& lines) {
    for (auto& l : lines) {
        if (!l.empty()) explicit_bzero(l.data(), l.size());
    }
}

}  // namespace

// `headers` is taken by value so that there is a copy to wipe; `body` is only referenced, and curl
// reads it in place during the transfer.
HttpsOutcome https_post(const ServiceEndpoint& endpoint, std::vector<std::string> headers, const std::string& body) {
    HttpsOutcome out;
    // Wipes the header lines on every return below, early ones included. It holds a reference to
    // the parameter, which outlives it.
    struct Wiper {
        std::vector<std::string>& lines;
        ~Wiper() { wipe(lines); }
    } wiper{headers};

    if (!global_init()) {
        out.failure = HttpsFailure::Setup;
        return out;
    }
    CurlEasy curl(curl_easy_init());
    if (!curl) {
        out.failure = HttpsFailure::Setup;
        return out;
    }
    CurlList list;
    for (const auto& h : headers) {
        // curl copies the line and returns the list's head, which for a non-empty list is the
        // pointer already owned. Ownership is therefore released before the reset, or the reset
        // would free the list it is about to hold. On null the old list is unchanged and still
        // owned.
        curl_slist* next = curl_slist_append(list.get(), h.c_str());
        if (!next) {
            out.failure = HttpsFailure::Setup;
            return out;
        }
        (void)list.release();
        list.reset(next);
    }
    // curl would otherwise add "Expect: 100-continue" to larger bodies.
    if (curl_slist* next = curl_slist_append(list.get(), "Expect:")) {
        (void)list.release();
        list.reset(next);
    }

    Collected collected;
    CURL* c = curl.get();
    bool ok = true;
    // One failed option is enough to keep `ok` false, whatever the later ones return, so a request
    // never goes out with part of its settings.
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(c, CURLOPT_URL, endpoint.url.c_str()));
    // Only HTTPS, also after a redirect: the key never travels in clear.
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
    // Without a bundle of its own the endpoint is checked against curl's default CA store.
    if (endpoint.ca_file) set(curl_easy_setopt(c, CURLOPT_CAINFO, endpoint.ca_file->c_str()));
    set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint.connect_timeout.count())));
    set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.total_timeout.count())));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(c, CURLOPT_POST, 1L));
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()));
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get()));
    set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &collected));
    set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &collected));
    if (!ok) {
        out.failure = HttpsFailure::Setup;
        return out;
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The list holds copies of the header lines: wipe them before curl frees them.
    for (curl_slist* l = list.get(); l; l = l->next) {
        if (l->data) explicit_bzero(l->data, strlen(l->data));
    }

    // This comes before the checks on `rc`: stopping in on_body makes curl report a write error,
    // which would otherwise pass below as a reply broken off midway.
    if (collected.reply.body_cut) {
        // Too long: a success reply fails; an error reply is read as its start.
        const long final_status = status ? status : collected.current_status;
        if (final_status >= 200 && final_status <= 299) {
            out.failure = HttpsFailure::TooLarge;
            return out;
        }
        out.reply = std::move(collected.reply);
        out.reply.status = final_status;
        // An error reply's first 4 MiB are treated as the whole answer; body_cut, moved along with
        // the reply, still tells that more followed.
        out.reply.body_complete = true;
        return out;
    }
    // A time-out wins even when headers or part of the body had arrived; that part is dropped.
    if (rc == CURLE_OPERATION_TIMEDOUT) {
        out.failure = HttpsFailure::Timeout;
        return out;
    }
    // A redirect that cannot be followed (too many, or to another scheme than HTTPS).
    const long last = collected.current_status ? collected.current_status : status;
    // With a 302 as the last response seen, any curl error counts as a redirect failure, be it a
    // refused scheme or a target that could not be reached.
    if (rc == CURLE_TOO_MANY_REDIRECTS || (rc != CURLE_OK && last >= 300 && last < 400)) {
        out.failure = HttpsFailure::Redirect;
        return out;
    }
    // Once the final header block has ended, a broken transfer is no longer a Send failure: the
    // reply is returned with its status, the body read so far and body_complete false.
    if (rc != CURLE_OK && !collected.headers_done) {
        out.failure = HttpsFailure::Send;
        return out;
    }
    out.reply = std::move(collected.reply);
    out.reply.status = status ? status : collected.current_status;
    out.reply.body_complete = rc == CURLE_OK;
    return out;
}

}  // namespace tavrino::ai
