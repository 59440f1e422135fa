#include "core/ai_service/chat_completions.hpp"

#include <nlohmann/json.hpp>

#include "core/ai_service/charset.hpp"
#include "core/ai_service/endpoint.hpp"
#include "core/ai_service/unicode_text.hpp"
#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace tavrino {
namespace ai {
namespace {

constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kCallFailed = "Failed to call Groq API: ";

std::string strip_repeated_prefix(std::string_view s, std::string_view fence) {
    while (s.substr(0, fence.size()) == fence) s.remove_prefix(fence.size());
    return std::string(s);
}

std::string strip_repeated_suffix(std::string_view s, std::string_view fence) {
    while (s.size() >= fence.size() && s.substr(s.size() - fence.size()) == fence) s.remove_suffix(fence.size());
    return std::string(s);
}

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

std::string failure_text(HttpsFailure failure, const std::string& url) {
    switch (failure) {
        case HttpsFailure::Redirect: return "error following redirect for url (" + url + ")";
        case HttpsFailure::Timeout: return "operation timed out for url (" + url + ")";
        case HttpsFailure::Setup: return "the HTTPS client could not be set up";
        case HttpsFailure::Send:
        case HttpsFailure::None: break;
    }
    return "error sending request for url (" + url + ")";
}

}  // namespace

std::string chat_system_prompt(std::string_view dialect, std::string_view schema_context) {
    std::string p = "You are an expert ";
    p += dialect;
    p += " SQL query generator. Given the database schema below, convert the user's natural language request into "
         "a valid SQL query.\n\nRULES:\n- Output ONLY the raw SQL query, nothing else\n- No markdown formatting, no "
         "code fences, no explanations\n- Use the exact table and column names from the schema\n- Write "
         "syntactically correct ";
    p += dialect;
    p += " SQL\n\nDATABASE SCHEMA:\n";
    p += schema_context;
    return p;
}

std::string chat_request_body(std::string_view system_prompt, std::string_view prompt) {
    JsonWriter w(system_prompt.size() + prompt.size() + 160);
    w.begin_object();
    w.key("max_tokens").i64(1024);
    w.key("messages").begin_array();
    w.begin_object().key("content").string(system_prompt).key("role").string("system").end_object();
    w.begin_object().key("content").string(prompt).key("role").string("user").end_object();
    w.end_array();
    w.key("model").string(kModel);
    w.key("temperature").f64(0.1);
    w.end_object();
    return w.take();
}

std::string clean_generated_sql(std::string_view content) {
    std::string s(trim_white_space(content));
    s = strip_repeated_prefix(s, "```sql");
    s = strip_repeated_prefix(s, "```");
    s = strip_repeated_suffix(s, "```");
    return std::string(trim_white_space(s));
}

std::string http_status_text(long status) {
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

std::string read_chat_reply(const HttpsReply& reply) {
    if (reply.status >= 200 && reply.status <= 299) {
        if (!reply.body_complete) throw Error("Failed to parse Groq response: request or response body error");
        nlohmann::json doc;
        try {
            doc = nlohmann::json::parse(reply.body);
        } catch (const std::exception&) {
            throw Error("Failed to parse Groq response: error decoding response body");
        }
        const nlohmann::json* content = nullptr;
        if (doc.is_object()) {
            auto choices = doc.find("choices");
            if (choices != doc.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
                const auto& first = (*choices)[0];
                auto message = first.find("message");
                if (message != first.end() && message->is_object()) {
                    auto c = message->find("content");
                    if (c != message->end()) content = &*c;
                }
            }
        }
        if (!content || !content->is_string()) throw Error("No SQL generated in Groq response");
        return clean_generated_sql(content->get_ref<const std::string&>());
    }

    std::string text = reply.body_complete ? decode_body_text(reply.body, reply.content_type) : std::string();
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
        auto error = doc.find("error");
        if (error != doc.end() && error->is_object()) {
            auto message = error->find("message");
            if (message != error->end() && message->is_string()) {
                const std::string& m = message->get_ref<const std::string&>();
                if (reply.status == 429) throw Error("API Quota Exceeded.\n\n" + m);
                throw Error("AI Error: " + m);
            }
        }
    }
    throw Error("API error (" + http_status_text(reply.status) + "): " + text);
}

bool key_fits_header(std::string_view api_key) {
    for (char c : api_key) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace ai

std::string generate_sql(std::string_view api_key, std::string_view prompt, std::string_view schema_context,
                         std::string_view dialect_display_name) {
    std::string body = ai::chat_request_body(ai::chat_system_prompt(dialect_display_name, schema_context), prompt);
    if (!ai::key_fits_header(api_key)) throw Error(std::string(ai::kCallFailed) + "builder error");

    ai::ServiceEndpoint endpoint = ai::service_endpoint();
    std::vector<std::string> headers;
    headers.reserve(2);
    std::string auth;
    auth.reserve(22 + api_key.size());
    auth.append("Authorization: Bearer ").append(api_key);
    headers.push_back(std::move(auth));
    headers.push_back("Content-Type: application/json");
    ai::HttpsOutcome outcome = ai::https_post(endpoint, std::move(headers), body);
    if (outcome.failure != ai::HttpsFailure::None) {
        throw Error(std::string(ai::kCallFailed) + ai::failure_text(outcome.failure, endpoint.url));
    }
    try {
        return ai::read_chat_reply(outcome.reply);
    } catch (const Error& e) {
        // A service that quotes the key back in its message must not make us show it.
        std::string message = e.what();
        if (!api_key.empty()) {
            for (std::size_t at = message.find(api_key); at != std::string::npos; at = message.find(api_key, at)) {
                message.replace(at, api_key.size(), "[redacted]");
                at += 10;
            }
        }
        throw Error(std::move(message));
    }
}

}  // namespace tavrino
