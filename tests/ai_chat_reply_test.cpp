// The chat call without the network: the request body byte for byte, the cleaning of the reply's
// content, every reply's failure text and the decoding of error bodies.
#include <gtest/gtest.h>

#include "core/ai_service/charset.hpp"
#include "core/ai_service/chat_completions.hpp"
#include "core/ai_service/endpoint.hpp"
#include "core/error.hpp"
#include "util/json_writer.hpp"

namespace tavrino {
namespace {

// Folds both outcomes of read_chat_reply into one string, so a table can hold successes and
// failures side by side. The prefix keeps a returned text from passing for an error with the same
// words. An exception that is not an Error escapes and fails the test.
std::string reply_outcome(long status, std::string body, std::optional<std::string> content_type = std::nullopt,
                          bool complete = true) {
    ai::HttpsReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    r.body_complete = complete;
    try {
        return "ok:" + ai::read_chat_reply(r);
    } catch (const Error& e) {
        return std::string("err:") + e.what();
    }
}

TEST(AiChat, RequestBodyIsExact) {
    // The schema context holds quotes, a backslash, control characters and non-ASCII text, and
    // must appear in the prompt unchanged: escaping belongs to the request body, and doing it here
    // too would escape twice.
    std::string prompt = ai::chat_system_prompt("MySQL", "ctx \"q\" \\ \x01\t\n/é");
    EXPECT_EQ(prompt,
              "You are an expert MySQL SQL query generator. Given the database schema below, convert the user's "
              "natural language request into a valid SQL query.\n\nRULES:\n- Output ONLY the raw SQL query, nothing "
              "else\n- No markdown formatting, no code fences, no explanations\n- Use the exact table and column "
              "names from the schema\n- Write syntactically correct MySQL SQL\n\nDATABASE SCHEMA:\nctx \"q\" \\ "
              "\x01\t\n/é");
    EXPECT_EQ(ai::chat_request_body("S\"\\\x1f\x7f/é", ""),
              "{\"max_tokens\":1024,\"messages\":[{\"content\":\"S\\\"\\\\\\u001f\x7f/é\",\"role\":\"system\"},"
              "{\"content\":\"\",\"role\":\"user\"}],\"model\":\"llama-3.3-70b-versatile\",\"temperature\":0.1}");
    EXPECT_EQ(ai::chat_request_body("a\b\f\n\r\tb", "x"),
              "{\"max_tokens\":1024,\"messages\":[{\"content\":\"a\\b\\f\\n\\r\\tb\",\"role\":\"system\"},"
              "{\"content\":\"x\",\"role\":\"user\"}],\"model\":\"llama-3.3-70b-versatile\",\"temperature\":0.1}");
}

TEST(AiChat, ContentIsCleaned) {
    // Fences are removed only at the two ends, and repeatedly, so a doubled opening fence
    // disappears whole. The sql tag is matched in lower case only, which is why SQL survives as
    // text. Words before the opening fence keep it in place, though the closing one still goes.
    // Trimming covers Unicode spaces as well: E3 80 80 is U+3000 and C2 A0 is U+00A0.
    const std::pair<const char*, const char*> cases[] = {
        {"```sql\nSELECT 1;\n```", "SELECT 1;"},
        {"```\nSELECT 1\n```", "SELECT 1"},
        {"  SELECT 2 \n", "SELECT 2"},
        {"```sql```sql\n SELECT 3", "SELECT 3"},
        {"```SQL\nSELECT 4\n```", "SQL\nSELECT 4"},
        {"```sql", ""},
        {"``````", ""},
        {"Here it is:\n```sql\nSELECT 5\n```", "Here it is:\n```sql\nSELECT 5"},
        {"\xE3\x80\x80```sql SELECT 6 ``````\xC2\xA0", "SELECT 6"},
        {"SELECT '```' AS x", "SELECT '```' AS x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(ai::clean_generated_sql(in), out) << in;
}

TEST(AiChat, ReplyTexts) {
    const char* json = "application/json";
    struct Case {
        long status;
        std::string body;
        std::optional<std::string> type;
        bool complete;
        std::string expected;
    };
    // For a success status only the first choice counts; its content may be an empty string, but a
    // missing or non-string one is an error. For other statuses a string at error.message wins,
    // with 429 getting the quota wording; otherwise the status and the decoded body are quoted. An
    // incomplete body is not used at all, even if it would parse. Bodies with NUL bytes carry an
    // explicit length, since a plain literal would end at the first one: a 2-byte mark plus 25
    // two-byte characters make 52.
    const Case cases[] = {
        {200, R"({"choices":[{"message":{"content":"```sql\nSELECT 1;\n```"}},{"message":{"content":"no"}}]})", json, true,
         "ok:SELECT 1;"},
        {201, R"({"choices":[{"message":{"content":""}}]})", json, true, "ok:"},
        {200, R"({"choices":[]})", json, true, "err:No SQL generated in Groq response"},
        {200, R"({"choices":[{"message":{"content":null}}]})", json, true, "err:No SQL generated in Groq response"},
        {200, R"({"choices":[{"message":{"content":7}}]})", json, true, "err:No SQL generated in Groq response"},
        {200, R"({"choices":{}})", json, true, "err:No SQL generated in Groq response"},
        {200, R"([1])", json, true, "err:No SQL generated in Groq response"},
        {200, R"({"choices":[1]})", json, true, "err:No SQL generated in Groq response"},
        {200, "not json", json, true, "err:Failed to parse Groq response: error decoding response body"},
        {200, "", json, true, "err:Failed to parse Groq response: error decoding response body"},
        {200, R"({"choices":[]})", json, false, "err:Failed to parse Groq response: request or response body error"},
        {429, R"({"error":{"message":"Rate limit reached"}})", json, true, "err:API Quota Exceeded.\n\nRate limit reached"},
        {401, R"({"error":{"message":"Invalid API Key"}})", json, true, "err:AI Error: Invalid API Key"},
        {500, R"({"error":{"message":"boom","type":"x"}})", json, true, "err:AI Error: boom"},
        {429, "slow down", std::nullopt, true, "err:API error (429 Too Many Requests): slow down"},
        {503, "Service down", "text/plain", true, "err:API error (503 Service Unavailable): Service down"},
        {502, "", std::nullopt, true, "err:API error (502 Bad Gateway): "},
        {500, "lost", std::nullopt, false, "err:API error (500 Internal Server Error): "},
        {400, R"({"error":"flat"})", json, true, R"(err:API error (400 Bad Request): {"error":"flat"})"},
        {400, R"({"error":{"message":5}})", json, true, R"(err:API error (400 Bad Request): {"error":{"message":5}})"},
        {599, "x", std::nullopt, true, "err:API error (599 <unknown status code>): x"},
        {304, "", std::nullopt, true, "err:API error (304 Not Modified): "},
        // UTF-16 with a byte-order mark, whatever the header says
        {429, std::string("\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0{\0\"\0m\0e\0s\0s\0a\0g\0e\0\"\0:\0\"\0\xE9\0\"\0}\0}\0", 52),
         "application/json; charset=iso-8859-2", true, "err:API Quota Exceeded.\n\n\xC3\xA9"},
        {503, std::string("\xFE\xFF\0o\0k", 6), std::nullopt, true, "err:API error (503 Service Unavailable): ok"},
        // the declared charset, by its label
        {503, "caf\xE9", "text/plain; charset=\"Latin1\"", true, "err:API error (503 Service Unavailable): caf\xC3\xA9"},
        {503, "\xC1\xE1", "text/plain;charset=koi8-r", true, "err:API error (503 Service Unavailable): \xD0\xB0\xD0\x90"},
        // an unknown label or an invalid media type: UTF-8, malformed bytes replaced
        {503, "caf\xE9", "text/plain; charset=klingon", true, "err:API error (503 Service Unavailable): caf\xEF\xBF\xBD"},
        {503, "caf\xE9", "charset=latin1", true, "err:API error (503 Service Unavailable): caf\xEF\xBF\xBD"},
        {503, "\xEF\xBB\xBFok", "text/plain; charset=utf-16", true, "err:API error (503 Service Unavailable): ok"},
    };
    for (const auto& c : cases) {
        // Status and body are printed on failure because the loop gives every case the same source
        // position.
        EXPECT_EQ(reply_outcome(c.status, c.body, c.type, c.complete), c.expected) << c.status << " " << c.body;
    }
}

TEST(AiChat, Charsets) {
    // Labels match regardless of case and surrounding spaces.
    EXPECT_EQ(ai::encoding_for_label(" UTF8 "), "UTF-8");
    // ASCII is read as its superset windows-1252, so bytes from 0x80 up still decode to something.
    EXPECT_EQ(ai::encoding_for_label("ascii"), "windows-1252");
    EXPECT_EQ(ai::encoding_for_label("utf-16"), "UTF-16LE");
    EXPECT_EQ(ai::encoding_for_label("sjis"), "Shift_JIS");
    // Some known labels map to the replacement encoding, which does not decode the content; an
    // unknown label such as utf-7 below gives no encoding instead.
    EXPECT_EQ(ai::encoding_for_label("iso-2022-kr"), "replacement");
    EXPECT_EQ(ai::encoding_for_label("utf-7"), std::nullopt);
    EXPECT_EQ(ai::charset_of_content_type("text/html; q=1; Charset = utf-8"), std::nullopt);  // space before '='
    EXPECT_EQ(ai::charset_of_content_type("text/html;q=1;Charset=utf-8"), "utf-8");
    // Inside a quoted value a backslash escapes the next character, and the closing quote ends it,
    // so x=y is not taken in.
    EXPECT_EQ(ai::charset_of_content_type("text/html; charset=\"a\\\"b\"; x=y"), "a\"b");
    EXPECT_EQ(ai::charset_of_content_type("text/html"), std::nullopt);
    // Without a type/subtype pair in front, the charset parameter is ignored.
    EXPECT_EQ(ai::charset_of_content_type("nonsense; charset=utf-8"), std::nullopt);
    // UTF-16: a lone surrogate and an odd last byte become U+FFFD
    EXPECT_EQ(ai::decode_body_text(std::string("\x00\xD8" "a\x00" "b", 5), "text/plain; charset=utf-16le"),
              "\xEF\xBF\xBD" "a\xEF\xBF\xBD");
    // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600, four bytes in UTF-8.
    EXPECT_EQ(ai::decode_body_text(std::string("\xD8\x3D\xDE\x00", 4), "text/plain; charset=utf-16be"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(ai::decode_body_text("\x82\xA0", "text/plain; charset=shift_jis"), "\xE3\x81\x82");
    // This label selects the replacement encoding, so the whole body becomes a single U+FFFD,
    // however long it is.
    EXPECT_EQ(ai::decode_body_text("abc", "text/plain; charset=hz-gb-2312"), "\xEF\xBF\xBD");
}

// An error body is quoted at most as long as the bound on a reply, as the answer writes it
// (escapes and replaced bytes counted), cut at a character's boundary.
TEST(AiChat, AQuotedErrorBodyStaysWithinTheReplyBound) {
    const std::string prefix = "err:API error (500 Internal Server Error): ";
    for (const std::string& piece : {std::string("x"), std::string("\x01"), std::string("\xff"), std::string("\""),
                                    std::string("\xc3\xa9")}) {
        SCOPED_TRACE(piece);
        std::string body;
        while (body.size() < ai::kMaxReplyBytes) body += piece;
        // A two-byte piece can overshoot an odd bound by one byte; this makes every body exactly
        // as long as the bound.
        body.resize(ai::kMaxReplyBytes);
        std::string out = reply_outcome(500, body);
        // rfind from position 0 is a starts-with test. It is an ASSERT because the substr below
        // relies on the prefix being there.
        ASSERT_EQ(out.rfind(prefix, 0), 0u);
        std::string quoted = out.substr(prefix.size());
        std::string written;
        append_json_string(written, quoted);
        // The 2 extra bytes are the surrounding quotes that append_json_string adds.
        EXPECT_LE(written.size(), ai::kMaxReplyBytes + 2);
        // The cut must not waste room either. The largest written unit is 6 bytes, so stopping
        // before one that no longer fits leaves at most 5 unused.
        EXPECT_GT(written.size(), ai::kMaxReplyBytes - 8);
        EXPECT_EQ(body.compare(0, quoted.size(), quoted) == 0, piece != "\xff");  // \xff is read as U+FFFD
    }
    // A short body is quoted whole.
    EXPECT_EQ(reply_outcome(502, "oops \x01"), "err:API error (502 Bad Gateway): oops \x01");
}

TEST(AiChat, StatusTexts) {
    EXPECT_EQ(ai::http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(ai::http_status_text(429), "429 Too Many Requests");
    // A code without a registered name still gives a text, so the error message keeps its shape.
    EXPECT_EQ(ai::http_status_text(299), "299 <unknown status code>");
}

TEST(AiChat, KeysThatCannotFormTheHeaderAreRefusedBeforeSending) {
    // Control characters, including tab and DEL, are refused. The NUL case needs its length given,
    // or the string would end after the a.
    const std::string bad[] = {"a\nb", "a\rb", "a\tb", "x\x7f", std::string("a\0b", 3), "\x1b[0m"};
    // Nothing listens at this address: a key that got as far as sending would fail otherwise.
    ai::TestEndpoint seam;
    seam.url = "https://127.0.0.1:9/never";
    // generate_sql takes no endpoint argument, so the address is set as shared state and has to be
    // reset at the end of the test.
    ai::set_test_endpoint(seam);
    for (const auto& key : bad) {
        EXPECT_FALSE(ai::key_fits_header(key));
        try {
            generate_sql(key, "p", "ctx", "SQLite");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            // This text differs from the sending failure checked below, which shows that the key
            // was refused before any connection was tried.
            EXPECT_STREQ(e.what(), "Failed to call Groq API: builder error");
        }
    }
    // An empty key and non-ASCII bytes are accepted here; only the form of the header value is
    // judged, not whether the key would work.
    EXPECT_TRUE(ai::key_fits_header(""));
    EXPECT_TRUE(ai::key_fits_header("gsk_\xC3\xA9 x"));
    try {
        // The counterpart to the loop: an acceptable key does get as far as sending, so the
        // refusals above came from the keys and not from the endpoint.
        generate_sql("ok", "p", "ctx", "SQLite");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Failed to call Groq API: error sending request for url (https://127.0.0.1:9/never)");
    }
    // Without this reset, later tests in the same process would keep using the dead address.
    ai::set_test_endpoint({});
}

TEST(AiChat, TestSeamFlags) {
    ai::TestEndpoint seam;
    // Both spellings, a separate value and one after an equals sign, are consumed together with
    // their values; an argument it does not know is handed back.
    auto rest = ai::take_test_endpoint_flags(
        {"--automation", "--ai-endpoint", "https://127.0.0.1:5/x", "--ai-ca=/tmp/ca.pem", "--ai-timeout-ms", "250"}, seam);
    EXPECT_EQ(rest, std::vector<std::string>{"--automation"});
    EXPECT_EQ(seam.url, "https://127.0.0.1:5/x");
    EXPECT_EQ(seam.ca_file, "/tmp/ca.pem");
    EXPECT_EQ(seam.total_timeout, std::chrono::milliseconds(250));
    // In turn: an address that is not https, a missing value, a zero timeout, a number with a
    // unit, and an empty value after the equals sign.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--ai-endpoint", "http://127.0.0.1/x"}, {"--ai-endpoint"}, {"--ai-timeout-ms", "0"},
             {"--ai-timeout-ms", "5s"}, {"--ai-ca="}}) {
        ai::TestEndpoint s;
        EXPECT_THROW(ai::take_test_endpoint_flags(bad, s), std::invalid_argument) << bad[0];
    }
    // The flags above filled a local seam that was not installed with set_test_endpoint, so these
    // are the service's own address and time limits.
    EXPECT_EQ(ai::service_endpoint().url, "https://api.groq.com/openai/v1/chat/completions");
    EXPECT_EQ(ai::service_endpoint().total_timeout, std::chrono::seconds(120));
    EXPECT_EQ(ai::service_endpoint().connect_timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace tavrino
