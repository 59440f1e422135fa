/*
 * Turns one request sentence into SQL text by a single POST to the chat service. generate_sql
 * builds the system prompt and JSON body, checks the key, asks for the current endpoint, sends,
 * and passes the reply to read_chat_reply, which comes back to clean_generated_sql for the text.
 * Transport failures are worded here, while failures told by the reply are worded where it is
 * read. Text taken from the reply has the key masked before it leaves, whether it is returned or
 * thrown.
 */
#include "core/ai_service/chat_completions.hpp"

#include "core/ai_service/endpoint.hpp"
#include "core/ai_service/unicode_text.hpp"
#include "core/error.hpp"
#include "util/json_writer.hpp"

namespace tavrino {
namespace ai {
namespace {

constexpr const char* kModel = "llama-3.3-70b-versatile";
constexpr const char* kCallFailed = "Failed to call Groq API: ";

// Removes the fence as often as it repeats. `fence` must not be empty: an empty one matches
// without shortening the text, and the loop would not end. The same holds for the suffix form.
std::string strip_repeated_prefix(std::string_view s, std::string_view fence) {
    while (s.substr(0, fence.size()) == fence) s.remove_prefix(fence.size());
    return std::string(s);
}

std::string strip_repeated_suffix(std::string_view s, std::string_view fence) {
    while (s.size() >= fence.size() && s.substr(s.size() - fence.size()) == fence) s.remove_suffix(fence.size());
    return std::string(s);
}

std::string without_key(std::string text, std::string_view key) {
    // An empty key would match at every position and insert the marker without end.
    if (key.empty()) return text;
    // 10 is the length of "[redacted]". Searching on after the marker keeps a short key that
    // occurs inside it, such as "red", from being replaced again.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 10)) {
        text.replace(at, key.size(), "[redacted]");
    }
    return text;
}

std::string failure_text(HttpsFailure failure, const std::string& url) {
    switch (failure) {
        case HttpsFailure::Redirect: return "error following redirect for url (" + url + ")";
        case HttpsFailure::Timeout: return "operation timed out for url (" + url + ")";
        case HttpsFailure::Setup: return "the HTTPS client could not be set up";
        // Shifting right by 20 divides by 1048576, turning bytes into whole MiB.
        case HttpsFailure::TooLarge: return "the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB";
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

// Members appear in the order of these calls, so a new one must be inserted at its sorted place,
// also inside the messages, where "content" precedes "role".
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
    // The longer fence goes first; otherwise removing "```" would leave "sql" in front of the
    // statement. "```sql\nSELECT 1;\n```" becomes "SELECT 1;", with the last trim taking the inner
    // line breaks.
    s = strip_repeated_prefix(s, "```sql");
    s = strip_repeated_prefix(s, "```");
    s = strip_repeated_suffix(s, "```");
    return std::string(trim_white_space(s));
}

// Tab is refused too, while bytes from 0x80 up and an empty key pass.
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
    // 22 is the length of "Authorization: Bearer ", so the appends fit without reallocating and
    // leave no partial copy of the key in a freed buffer.
    auth.reserve(22 + api_key.size());
    auth.append("Authorization: Bearer ").append(api_key);
    headers.push_back(std::move(auth));
    headers.push_back("Content-Type: application/json");
    ai::HttpsOutcome outcome = ai::https_post(endpoint, std::move(headers), body);
    if (outcome.failure != ai::HttpsFailure::None) {
        throw Error(std::string(ai::kCallFailed) + ai::failure_text(outcome.failure, endpoint.url));
    }
    // A service that quotes the key back (in an error or in the text) must not make us show it.
    try {
        return ai::without_key(ai::read_chat_reply(outcome.reply), api_key);
    } catch (const Error& e) {
        throw Error(ai::without_key(e.what(), api_key));
    }
}

}  // namespace tavrino
