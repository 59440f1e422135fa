// One HTTPS POST over libcurl, TLS verification always on, read into memory up to a bound.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ai_service/endpoint.hpp"

namespace tavrino::ai {

// The most of a reply that is read: the service's answers are far smaller, and a reply without
// end must not fill the memory before the time limit.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{4} << 20;

struct HttpsReply {
    long status = 0;
    std::optional<std::string> content_type;  // of the final response, as sent
    std::string body;
    bool body_complete = true;  // false: the body could not be read to its end
    bool body_cut = false;      // the body was longer than kMaxReplyBytes: `body` is its start
};

enum class HttpsFailure {
    None,
    Send,      // connection, TLS or transfer failed before a reply came
    Redirect,  // a redirect could not be followed
    Timeout,   // the connect or the whole-call limit was reached
    Setup,     // the client could not be set up at all
    TooLarge,  // a success reply longer than kMaxReplyBytes (its reading was stopped there)
};

struct HttpsOutcome {
    HttpsFailure failure = HttpsFailure::None;
    HttpsReply reply;
};

// Sends `body` with `headers` ("Name: value" lines) to the endpoint. The header lines may hold
// a secret: they are wiped from this module's memory when the call ends and never logged.
HttpsOutcome https_post(const ServiceEndpoint& endpoint, std::vector<std::string> headers, const std::string& body);

}  // namespace tavrino::ai
