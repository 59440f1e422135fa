/*
 * Turns the raw bytes of a reply body into UTF-8 text. decode_body_text picks the encoding: the
 * Content-Type charset is looked up as a label in one constant table, and a byte-order mark
 * overrides the result. UTF-8, UTF-16 and two special encodings are then decoded in this code, and
 * the others go through the system's iconv under the name the table gives. Malformed input is
 * replaced rather than reported, so decoding has no failure result for a caller to handle.
 */
#include "core/ai_service/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/ai_service/unicode_text.hpp"

namespace tavrino::ai {
namespace {

// One row of the table. `name` is the canonical name that decode_body_text compares against, so
// changing its spelling here also means changing it there.
struct EncodingLabels {
    const char* name;
    const char* iconv_name;  // nullptr: decoded here
    // Labels are written in lower case because encoding_for_label lowers its input and then
    // compares exactly; a label with a capital would never match.
    std::vector<const char*> labels;
};

// The labels of the web's encoding standard, by encoding.
const std::vector<EncodingLabels>& encoding_table() {
    // Built once, on first use, and constant afterwards, so pointers into it stay valid for the
    // rest of the run. Several labels deliberately lead to a wider encoding: "iso-8859-1" and
    // "ascii" both give windows-1252. The iconv name can differ from the canonical one, as with
    // Shift_JIS, which is read as CP932.
    static const std::vector<EncodingLabels> table = {
        {"UTF-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
        {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
        {"ISO-8859-2", "ISO-8859-2",
         {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"}},
        {"ISO-8859-3", "ISO-8859-3",
         {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"}},
        {"ISO-8859-4", "ISO-8859-4",
         {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"}},
        {"ISO-8859-5", "ISO-8859-5",
         {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
          "iso_8859-5:1988"}},
        {"ISO-8859-6", "ISO-8859-6",
         {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
          "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
        {"ISO-8859-7", "ISO-8859-7",
         {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
          "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
        {"ISO-8859-8", "ISO-8859-8",
         {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
          "iso_8859-8", "iso_8859-8:1988", "visual"}},
        {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
        {"ISO-8859-10", "ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
        {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
        {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
        {"ISO-8859-15", "ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
        {"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
        {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
        {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
        {"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
        {"windows-874", "CP874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
        {"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
        {"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
        {"windows-1252", "CP1252",
         {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
          "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
        {"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
        {"windows-1254", "CP1254",
         {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989", "l5",
          "latin5", "windows-1254", "x-cp1254"}},
        {"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
        {"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
        {"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
        {"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
        {"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
        {"GBK", "GBK",
         {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
        {"gb18030", "GB18030", {"gb18030"}},
        {"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
        {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
        {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
        {"Shift_JIS", "CP932",
         {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
        {"EUC-KR", "CP949",
         {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
          "ksc_5601", "windows-949"}},
        {"replacement", nullptr,
         {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
        {"UTF-16BE", nullptr, {"unicodefffe", "utf-16be"}},
        {"UTF-16LE", nullptr, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
        {"x-user-defined", nullptr, {"x-user-defined"}},
    };
    return table;
}

// Matches canonical names only, exactly and with case, not labels. A name returned by
// encoding_for_label is therefore always found.
const EncodingLabels* find_encoding(std::string_view name) {
    for (const auto& e : encoding_table()) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

// Two sets of white space: a form feed is trimmed from an encoding label but not from a header
// value.
bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The result is a view into the caller's text, so it must not outlive it. Text made only of spaces
// gives an empty view.
std::string_view trim(std::string_view s, bool (*space)(char)) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Changes A to Z only, whatever the locale; bytes from 0x80 up pass through unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

bool is_token_char(char c) {
    auto u = static_cast<unsigned char>(c);
    // The unsigned value keeps bytes from 0x80 up out of the control range where char is signed.
    // Controls, space, DEL and non-ASCII bytes are refused here, the separators on the next line.
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

// An empty string is not a token, which is how "text/" and "/html" are refused as media types.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Joins surrogate pairs by holding a high surrogate in `lead` until the next unit shows whether it
// is completed. Each unpaired surrogate becomes one U+FFFD.
std::string decode_utf16(std::string_view b, bool big_endian) {
    std::u32string out;
    std::size_t i = 0;
    std::optional<char16_t> lead;
    // Reads two bytes, so k + 1 must be inside the input; the loop condition below guarantees it.
    auto unit_at = [&](std::size_t k) -> char16_t {
        auto b0 = static_cast<unsigned char>(b[k]), b1 = static_cast<unsigned char>(b[k + 1]);
        return static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    };
    for (; i + 1 < b.size(); i += 2) {
        char16_t u = unit_at(i);
        if (lead) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                // For D83D DE00: 0x3D shifted left by 10 is 0xF400, plus 0x10000 is 0x1F400, plus
                // 0x200 gives U+1F600.
                out.push_back(0x10000 + ((static_cast<char32_t>(*lead) - 0xD800) << 10) + (u - 0xDC00));
                lead.reset();
                continue;
            }
            // The held surrogate was not completed. It is replaced, and the current unit is still
            // examined below, since it may be an ordinary character or a new lead.
            out.push_back(0xFFFD);
            lead.reset();
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            lead = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(u);
        }
    }
    // One replacement is written even when both conditions hold at once.
    if (lead || i < b.size()) out.push_back(0xFFFD);  // a lone lead or an odd last byte
    return encode_utf8(out);
}

// Through the system's converter; a byte it cannot read becomes U+FFFD and reading goes on.
std::string decode_with_iconv(std::string_view b, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    // An encoding the system's iconv does not offer is read as UTF-8 instead of failing the call.
    if (cd == reinterpret_cast<iconv_t>(-1)) return encode_utf8(decode_utf8(b));
    // Closes the converter on every way out, including an exception from growing `out`.
    std::unique_ptr<void, int (*)(iconv_t)> owner(cd, &iconv_close);
    std::string out;
    char buf[4096];
    // iconv's signature asks for a non-const pointer, but it only advances the pointer and does
    // not write to the input.
    char* in = const_cast<char*>(b.data());
    std::size_t in_left = b.size();
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // iconv may have converted a good part before it stopped, so this output is kept before
        // the result is looked at.
        out.append(buf, static_cast<std::size_t>(o - buf));
        if (r != static_cast<std::size_t>(-1)) continue;
        // The buffer was full. `in` and `in_left` already point past what was converted, so the
        // next pass goes on from there with an empty buffer.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut short at the end)
        out.append("\xEF\xBF\xBD");
        // Skipping exactly one byte guarantees progress, so the loop ends, and lets reading pick
        // up again at the next possible character.
        ++in;
        --in_left;
        // Puts the converter back in its initial state, which matters for encodings with shift
        // sequences such as ISO-2022-JP.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buf;
    std::size_t o_left = sizeof buf;
    // With no input but an output buffer, iconv writes out whatever it still holds back; without
    // this call the end of the text could be lost.
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    return out;
}

}  // namespace

// Ignores surrounding white space and ASCII case, so " Latin1 " gives "windows-1252".
std::optional<std::string> encoding_for_label(std::string_view label) {
    std::string key = ascii_lower(trim(label, &is_ascii_space));
    for (const auto& e : encoding_table()) {
        for (const char* l : e.labels) {
            if (key == l) return std::string(e.name);
        }
    }
    return std::nullopt;
}

// Checks the type/subtype part first, then walks the parameters from left to right. For text/html;
// charset="utf-8" the result is utf-8 without the quotes.
std::optional<std::string> charset_of_content_type(std::string_view value) {
    value = trim(value, &is_http_space);
    std::size_t semi = value.find(';');
    // With no semicolon, `semi` is npos and substr takes the whole value.
    std::string_view essence = trim(value.substr(0, semi), &is_http_space);
    std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) {
        return std::nullopt;
    }
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
    while (!rest.empty()) {
        while (!rest.empty() && is_http_space(rest.front())) rest.remove_prefix(1);
        std::size_t eq = rest.find_first_of(";=");
        // Only leading spaces were skipped, so a space before the equals sign stays in the name
        // and keeps it from matching "charset".
        std::string name = ascii_lower(rest.substr(0, eq));
        if (eq == std::string_view::npos) break;
        // A parameter without a value is passed over and the search goes on after its semicolon.
        if (rest[eq] == ';') {
            rest.remove_prefix(eq + 1);
            continue;
        }
        rest.remove_prefix(eq + 1);
        std::string param_value;
        if (!rest.empty() && rest.front() == '"') {
            rest.remove_prefix(1);
            while (!rest.empty() && rest.front() != '"') {
                // A backslash makes the next character literal, even a quote. A backslash that is
                // the very last character is kept as itself.
                if (rest.front() == '\\' && rest.size() > 1) rest.remove_prefix(1);
                param_value.push_back(rest.front());
                rest.remove_prefix(1);
            }
            // Drops the closing quote if there is one; an unclosed value runs to the end. Text
            // between the closing quote and the next semicolon is ignored.
            if (!rest.empty()) rest.remove_prefix(1);
            std::size_t next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            std::size_t next = rest.find(';');
            param_value = std::string(trim(rest.substr(0, next), &is_http_space));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        // The first charset with a value wins; an empty one is skipped, and a later one can still
        // count.
        if (name == "charset" && !param_value.empty()) return param_value;
    }
    return std::nullopt;
}

// UTF-8 is the fallback for a missing header, an invalid media type, no charset and an unknown
// label alike.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
    std::string encoding = "UTF-8";
    if (content_type) {
        if (auto charset = charset_of_content_type(*content_type)) {
            if (auto name = encoding_for_label(*charset)) encoding = *name;
        }
    }
    // A byte-order mark wins over the declared charset and is dropped.
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding = "UTF-8";
        body.remove_prefix(3);
    } else if (body.substr(0, 2) == "\xFF\xFE") {
        encoding = "UTF-16LE";
        body.remove_prefix(2);
    } else if (body.substr(0, 2) == "\xFE\xFF") {
        encoding = "UTF-16BE";
        body.remove_prefix(2);
    }
    if (encoding == "UTF-8") return encode_utf8(decode_utf8(body));
    if (encoding == "UTF-16LE") return decode_utf16(body, false);
    if (encoding == "UTF-16BE") return decode_utf16(body, true);
    // Encodings mapped to "replacement" are never decoded: a body of any length above zero becomes
    // a single U+FFFD.
    if (encoding == "replacement") return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "x-user-defined") {
        std::u32string out;
        for (char c : body) {
            auto u = static_cast<unsigned char>(c);
            // Bytes 0x80 to 0xFF map to U+F780 to U+F7FF, so 0x9A becomes U+F79A.
            out.push_back(u < 0x80 ? u : 0xF780 + (u - 0x80));
        }
        return encode_utf8(out);
    }
    // Encodings without an iconv name have all returned above, so the "UTF-8" alternative is only
    // a guard. A new table row with nullptr needs its own branch before this point.
    const EncodingLabels* e = find_encoding(encoding);
    return decode_with_iconv(body, e && e->iconv_name ? e->iconv_name : "UTF-8");
}

}  // namespace tavrino::ai
