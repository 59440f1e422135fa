// Reading the chat service's reply: the one place the assistant parses JSON.
#include <nlohmann/json.hpp>

#include "core/ai_service/charset.hpp"
#include "core/ai_service/chat_completions.hpp"
#include "core/error.hpp"
#include "util/utf8.hpp"

namespace tavrino::ai {
namespace {

// Returns a string literal, valid for the whole run, or nullptr for a code without a phrase here,
// such as 306 or 599. Callers must test for null before using it.
const char* reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return nullptr;
    }
}

// The start of `text` whose JSON form (as the answer writes it) takes at most `limit` bytes, cut
// at a character's boundary: a quoted body must not make the answer grow past the reply's bound
// (an escaped control character takes six bytes).
std::string_view start_that_fits(std::string_view text, std::size_t limit) {
    // `written` counts bytes of the JSON form, `i` bytes of the input. They drift apart as soon as
    // something needs escaping.
    std::size_t written = 0, i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 1, cost = 1;
        if (c < 0x20) {
            // Charged at the longest escape form, so the estimate is not too low for a control
            // character that has a shorter one.
            cost = 6;
        } else if (c == '"' || c == '\\') {
            cost = 2;
        } else if (c >= 0x80) {
            len = utf8::sequence_length(text, i);
            // A malformed byte is stepped over singly but counted as three, the UTF-8 length of
            // U+FFFD.
            if (len == 0) len = 1, cost = 3;  // written as U+FFFD
            else cost = len;
        }
        // Tested before the character is added, so it is taken whole or not at all. With a limit
        // of 5, the text ab"é costs 1 + 1 + 2 = 4, and the two bytes of é would make 6, so the
        // result is ab".
        if (written + cost > limit) break;
        written += cost;
        i += len;
    }
    return text.substr(0, i);
}

}  // namespace

// For example, 599 gives "599 <unknown status code>".
std::string http_status_text(long status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// A 2xx status leads to the SQL text or one of three fixed errors. Any other status always throws,
// with the service's own message when the body holds one and otherwise with the status and the
// body's text.
std::string read_chat_reply(const HttpsReply& reply) {
    if (reply.status >= 200 && reply.status <= 299) {
        // Checked before parsing, so a body that was cut off is reported as a transfer problem and
        // not as bad JSON.
        if (!reply.body_complete) throw Error("Failed to parse Groq response: request or response body error");
        nlohmann::json doc;
        try {
            // The raw bytes are parsed as they are: on success the Content-Type charset plays no
            // part, and invalid UTF-8 in a string ends in the decoding error below.
            doc = nlohmann::json::parse(reply.body);
        } catch (const std::exception&) {
            throw Error("Failed to parse Groq response: error decoding response body");
        }
        // Stays null unless choices[0].message.content exists. Each level's type is checked before
        // going down, so an unexpected shape ends in the "No SQL generated" error instead of a
        // JSON library exception. Choices after the first are ignored.
        const nlohmann::json* content = nullptr;
        if (doc.is_object()) {
            auto choices = doc.find("choices");
            if (choices != doc.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
                const auto& first = (*choices)[0];
                auto message = first.find("message");
                if (message != first.end() && message->is_object()) {
                    auto c = message->find("content");
                    // Points into `doc`, which must stay alive and unchanged until the text has
                    // been cleaned.
                    if (c != message->end()) content = &*c;
                }
            }
        }
        // A content of JSON null is refused here too, but an empty string passes and gives empty
        // SQL.
        if (!content || !content->is_string()) throw Error("No SQL generated in Groq response");
        return clean_generated_sql(content->get_ref<const std::string&>());
    }

    // Error bodies may come from something other than the service and in another encoding, so they
    // are decoded by their charset first. An incomplete body counts as empty, which leaves only
    // the status to report.
    std::string text = reply.body_complete ? decode_body_text(reply.body, reply.content_type) : std::string();
    // Without exceptions a parse failure yields a discarded value. It is not an object, so plain
    // text or HTML falls through to the last throw.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
        auto error = doc.find("error");
        if (error != doc.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                const std::string& m = message->get_ref<const std::string&>();
                // Status 429 gets its own heading, but only when the body carries a message;
                // otherwise it is reported like other statuses.
                if (reply.status == 429) throw Error("API Quota Exceeded.\n\n" + m);
                throw Error("AI Error: " + m);
            }
        }
    }
    // The body is quoted only as far as its escaped form fits the limit. With an empty body the
    // message ends after the colon, as in "API error (503 Service Unavailable): ".
    throw Error("API error (" + http_status_text(reply.status) + "): " + std::string(start_that_fits(text, kMaxReplyBytes)));
}

}  // namespace tavrino::ai
