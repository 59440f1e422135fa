// Reading a reply body as text: the encoding named by the Content-Type charset (labels as the
// web's encoding standard defines them), a byte-order mark taking precedence, malformed
// sequences becoming U+FFFD. The result is UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrino::ai {

// The canonical name of the encoding a label stands for ("UTF-8", "UTF-16LE", "windows-1252",
// ...), or nothing for a label that is not recognised.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, or nothing when there is none or the value is
// not a valid media type.
std::optional<std::string> charset_of_content_type(std::string_view content_type);

// The body as UTF-8 text.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace tavrino::ai
