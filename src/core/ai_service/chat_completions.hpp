// One request sentence to one SQL statement, through the chat-completions service.
#pragma once

#include <string>
#include <string_view>

#include "core/ai_service/https_post.hpp"

namespace tavrino {

// Calls the service once and answers the cleaned SQL text (possibly empty). Every failure throws
// Error with the text the command shows. The key is used only for the Authorization header: a
// key that cannot form it (CR, LF, another control character) ends the call before anything
// is sent, and the key is never part of any message.
std::string generate_sql(std::string_view api_key, std::string_view prompt, std::string_view schema_context,
                         std::string_view dialect_display_name);

namespace ai {

std::string chat_system_prompt(std::string_view dialect_display_name, std::string_view schema_context);
// The compact request body, members in byte order of their keys.
std::string chat_request_body(std::string_view system_prompt, std::string_view prompt);
// Trimmed, without a leading "```sql" / "```" fence and a trailing "```".
std::string clean_generated_sql(std::string_view content);
// "503 Service Unavailable"; a code without a registered phrase gets "<unknown status code>".
std::string http_status_text(long status);
// The SQL text of a reply, or throws Error with the reply's failure text.
std::string read_chat_reply(const HttpsReply& reply);
// Whether a key can stand in the Authorization header.
bool key_fits_header(std::string_view api_key);

}  // namespace ai
}  // namespace tavrino
