// text_to_sql end to end: the headless front door against the local HTTPS stand-in (TLS verified
// with its throw-away CA) and the test servers: the request as sent, the cache, every scripted
// failure's text, the key's absence from everything the system writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "ai_standin_fixture.hpp"
#include "catalog_db_fixture.hpp"
#include "core/ai_service/chat_completions.hpp"
#include "core/ai_service/endpoint.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::ChatStandIn;
using test::HeadlessSession;
using test::scripted;
using test::sql_reply;

const std::string kId = "3b241101-e2bb-4255-8caf-4136c566a962";
// Differs from kId in its first digit only and is never connected by a test, so it is well formed
// and the lookup itself has to fail.
const std::string kUnknownId = "9b241101-e2bb-4255-8caf-4136c566a962";
const std::string kKey = "gsk_test_key_0123456789";

// On an error this gives a JSON null, so comparing it with the expected SQL fails cleanly instead
// of throwing. error_of does the same the other way round with a marker text.
json answer_of(const json& a) { return a.contains("ok") ? a["ok"] : json(); }
std::string error_of(const json& a) { return a.contains("err") ? a["err"].get<std::string>() : "<no error>"; }

// An empty file: SQLite opens it as an empty database (it creates none of its own).
std::string sqlite_file(const test::TempDir& dir, const char* name = "f.db") {
    std::string path = dir.path() + "/" + name;
    // Append mode creates the file if needed but does not cut an existing one, so a test may call
    // this again for the same directory and keep the tables made by an earlier session.
    std::ofstream(path, std::ios::app).flush();
    return path;
}

json text_to_sql_args(const std::string& id, const std::string& prompt) {
    return {{"connectionId", id}, {"prompt", prompt}};
}

std::string system_content(const test::RecordedRequest& r) {
    return json::parse(r.body)["messages"][0]["content"].get<std::string>();
}

void expect_request_shape(const test::RecordedRequest& r, const std::string& key) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/openai/v1/chat/completions");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "*/*");
    // An allow list and not a search for known extras: a header that the client begins to send,
    // such as a user agent, fails the test until it is added here.
    for (const auto& [name, value] : r.headers) {
        std::string n = name;
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(n == "host" || n == "accept" || n == "authorization" || n == "content-type" || n == "content-length")
            << "unexpected header " << name;
    }
}

// The request body for the fixture below, byte for byte: the system prompt (in the kind's
// dialect) ending in the schema text, then the sentence.
std::string expected_body(const char* dialect, const std::string& schema) {
    // The raw strings hold a backslash and an "n", which is how JSON writes a line feed, so no
    // unescaping is needed. Object keys appear in alphabetical order, "content" before "role". The
    // sentence is fixed in the text, so the test has to send exactly this prompt.
    return std::string(R"({"max_tokens":1024,"messages":[{"content":"You are an expert )") + dialect +
           R"( SQL query generator. Given the database schema below, convert the user's natural language request )"
           R"(into a valid SQL query.\n\nRULES:\n- Output ONLY the raw SQL query, nothing else\n- No markdown )"
           R"(formatting, no code fences, no explanations\n- Use the exact table and column names from the schema\n)"
           R"(- Write syntactically correct )" + dialect + R"( SQL\n\nDATABASE SCHEMA:\n)" + schema +
           R"(","role":"system"},{"content":"how many customers have \"orders\"?","role":"user"}],)"
           R"("model":"llama-3.3-70b-versatile","temperature":0.1})";
}

// The schema text of the fixture, as JSON string content, per kind (MySQL shows the database).
std::string expected_schema(test::Kind kind, const std::string& db) {
    // The order follows from the scores. "orders" has 10 for its name, 4 for the token and 1 for
    // "customer" in customer_id, 15 in total; "customers" has 14; "big_orders" has 4 + 1 = 5, as
    // its full name is not in the sentence. The name list keeps the catalog's order instead.
    switch (kind) {
        case test::Kind::Sqlite:
            return R"(AVAILABLE TABLES/VIEWS (3 total):\nbig_orders, customers, orders\n\n)"
                   R"(MOST RELEVANT SCHEMA DETAILS (3 items):\n)"
                   R"(TABLE orders:\n  id INTEGER PRIMARY KEY NULL\n  customer_id INTEGER NOT NULL\n  total REAL NULL\n\n)"
                   R"(TABLE customers:\n  id INTEGER PRIMARY KEY NULL\n  name VARCHAR(40) NOT NULL\n\n)"
                   R"(VIEW big_orders:\n  id INTEGER NULL\n  customer_id INTEGER NULL\n  total REAL NULL)";
        case test::Kind::Postgres:
            return R"(AVAILABLE TABLES/VIEWS (3 total):\nbig_orders, customers, orders\n\n)"
                   R"(MOST RELEVANT SCHEMA DETAILS (3 items):\n)"
                   R"(TABLE orders:\n  id integer PRIMARY KEY NOT NULL\n  customer_id integer NOT NULL\n  total real NULL\n\n)"
                   R"(TABLE customers:\n  id integer PRIMARY KEY NOT NULL\n  name character varying NOT NULL\n\n)"
                   R"(VIEW big_orders:\n  id integer NULL\n  customer_id integer NULL\n  total real NULL)";
        case test::Kind::MySql:
            return R"(AVAILABLE TABLES/VIEWS (3 total):\n)" + db + ".big_orders, " + db + ".customers, " + db +
                   R"(.orders\n\nMOST RELEVANT SCHEMA DETAILS (3 items):\n)"
                   R"(TABLE )" + db + R"(.orders:\n  id int(11) PRIMARY KEY NOT NULL\n  customer_id int(11) NOT NULL\n)"
                   R"(  total double NULL\n\n)"
                   R"(TABLE )" + db + R"(.customers:\n  id int(11) PRIMARY KEY NOT NULL\n  name varchar(40) NOT NULL\n\n)"
                   R"(VIEW )" + db + R"(.big_orders:\n  id int(11) NOT NULL\n  customer_id int(11) NOT NULL\n)"
                   R"(  total double NULL)";
    }
    return "";
}

const char* dialect_shown(test::Kind kind) {
    return kind == test::Kind::Postgres ? "PostgreSQL" : kind == test::Kind::MySql ? "MySQL" : "SQLite";
}

class AiTextToSqlEveryKind : public test::EveryKind {};

TEST_P(AiTextToSqlEveryKind, TwoCallsServeTheCacheUntilMutationsRun) {
    test::TestDb db(GetParam());
    db.admin("CREATE TABLE customers (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL);"
             "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL, total REAL);"
             "CREATE VIEW big_orders AS SELECT * FROM orders WHERE total > 100;");
    ChatStandIn standin;
    // One reply serves the three calls, since the last in the list repeats. The SQL comes wrapped
    // in a code fence, and the expected answer "SELECT 1;" shows that the fence is removed while
    // the semicolon stays.
    standin.script({sql_reply("```sql\nSELECT 1;\n```")});
    HeadlessSession s(standin.flags(), {{"YOUR_GROQ_API_KEY", kKey}});
    json connect = {{"config", db.config()}};
    const auto& servers = test::TestServers::get();
    // The password travels beside the config and not inside it. SQLite needs none, so the argument
    // is left out for that kind.
    if (GetParam() == test::Kind::Postgres) connect["password"] = servers.postgres->password;
    if (GetParam() == test::Kind::MySql) connect["password"] = servers.mysql->password;
    ASSERT_TRUE(s.call("connect", connect).contains("ok"));

    const std::string prompt = "how many customers have \"orders\"?";
    json a1 = s.call("text_to_sql", text_to_sql_args(db.id(), prompt));
    EXPECT_EQ(answer_of(a1), "SELECT 1;") << a1.dump();
    // A table made behind the assistant's back: the cached schema does not have it.
    db.admin("CREATE TABLE added_later (x INTEGER);");
    json a2 = s.call("text_to_sql", text_to_sql_args(db.id(), prompt));
    EXPECT_EQ(answer_of(a2), "SELECT 1;") << a2.dump();

    auto reqs = standin.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
        expect_request_shape(r, kKey);
        // The second body must equal the first although added_later exists by then. A catalog read
        // in between would add that table to the name list and change the bytes.
        EXPECT_EQ(r.body, expected_body(dialect_shown(GetParam()), expected_schema(GetParam(), db.name())));
    }

    // Mutations (even none) make the next call read the catalog again.
    ASSERT_TRUE(s.call("execute_mutations", {{"connectionId", db.id()}, {"statements", json::array()}}).contains("ok"));
    EXPECT_EQ(answer_of(s.call("text_to_sql", text_to_sql_args(db.id(), prompt))), "SELECT 1;");
    reqs = standin.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // An empty list of statements was enough to drop the cached schema, so the table made behind
    // the assistant's back now shows up in the prompt.
    EXPECT_NE(system_content(reqs[2]).find("added_later"), std::string::npos);
    EXPECT_EQ(s.finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, AiTextToSqlEveryKind,
                         ::testing::Values(test::Kind::Postgres, test::Kind::MySql, test::Kind::Sqlite), test::param_name);

std::string base64(const std::string& in) {
    static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    // The mirror of base64_decode. For the single byte "A", val is 65 and bits becomes 2, so 65 >>
    // 2 gives 16, a Q, and bits drops to -4. Taking the byte as unsigned keeps values above 127
    // from turning negative.
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(chars[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    // Left-over bits are padded with zeros to a full group of six. In the example (65 << 8) >> 4
    // is 1040, whose low six bits are 16, a second Q, and padding makes it "QQ==". Input of a
    // length divisible by three ends with bits at -6 and skips this.
    if (bits > -6) out.push_back(chars[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

std::string utf16le_with_bom(const std::string& ascii_or_latin1) {
    std::string out = "\xFF\xFE";
    // A Latin-1 byte has the same number as its Unicode code point, so adding a zero high byte
    // gives the right little-endian unit. This would not hold for UTF-8 input with bytes above
    // 127.
    for (unsigned char c : ascii_or_latin1) {
        out.push_back(static_cast<char>(c));
        out.push_back('\0');
    }
    return out;
}

TEST(AiTextToSql, ScriptedRepliesGiveTheirTexts) {
    ChatStandIn standin;
    struct Case {
        json reply;
        std::string expected;  // "ok:" + SQL, or the error text; "prefix*" matches a prefix
    };
    // The header claims UTF-8 but the body starts with a UTF-16 byte order mark, and the expected
    // text shows that the mark wins. The body goes through body_b64 because these bytes are not
    // valid UTF-8 and could not be put in a JSON string.
    json utf16 = scripted(429, "", "application/json; charset=utf-8");
    utf16.erase("body");
    // The literal is split after \xDC because a hex escape takes in as many hex digits as follow,
    // and "be" would be read as part of it.
    utf16["body_b64"] = base64(utf16le_with_bom("{\"error\":{\"message\":\"\xDC" "berlastet\"}}"));
    std::vector<Case> cases = {
        {scripted(429, R"({"error":{"message":"Rate limit reached for model"}})"),
         "API Quota Exceeded.\n\nRate limit reached for model"},
        {scripted(500, R"({"error":{"message":"Internal failure","type":"server_error"}})"), "AI Error: Internal failure"},
        {scripted(503, "upstream unavailable", "text/plain"), "API error (503 Service Unavailable): upstream unavailable"},
        {scripted(200, "<html>not json</html>", "text/html"), "Failed to parse Groq response: error decoding response body"},
        {scripted(200, R"({"choices":[]})"), "No SQL generated in Groq response"},
        {scripted(200, R"({"choices":[{"message":{"role":"assistant","content":null}}]})"),
         "No SQL generated in Groq response"},
        {utf16, "API Quota Exceeded.\n\n\xC3\x9C" "berlastet"},
        {sql_reply("  SELECT 2  "), "ok:SELECT 2"},
        // The key never follows a redirect to plain HTTP.
        {{{"status", 307}, {"headers", json::array({json::array({"Location", "http://127.0.0.1:1/x"})})}, {"body", ""}},
         "Failed to call Groq API: error following redirect for url (" + standin.url() + ")"},
        {scripted(200, sql_reply("SELECT 3").at("body"), "application/json", 6000), "Failed to call Groq API: *"},
    };
    std::vector<json> replies;
    for (const auto& c : cases) replies.push_back(c.reply);
    standin.script(replies);

    test::TempDir files;
    auto flags = standin.flags();
    flags.insert(flags.end(), {"--ai-timeout-ms", "1500"});
    HeadlessSession s(flags, {{"YOUR_GROQ_API_KEY", kKey}});
    ASSERT_TRUE(s.call("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).contains("ok"));
    ASSERT_TRUE(s.call("execute_query", {{"connectionId", kId}, {"sql", "CREATE TABLE t (id INTEGER)"}}).contains("ok"));
    bool first = true;
    for (const auto& c : cases) {
        // The first case has to run without this statement, since its call is the one that loads
        // the schema. Creating the table through execute_query does not refresh the cache, unlike
        // execute_mutations in the test above.
        if (!first) {
            // Failed service calls keep the schema loaded before them: a table made now is never seen.
            s.call("execute_query", {{"connectionId", kId}, {"sql", "CREATE TABLE IF NOT EXISTS late (x INTEGER)"}});
        }
        first = false;
        auto start = std::chrono::steady_clock::now();
        json a = s.call("text_to_sql", text_to_sql_args(kId, "anything"));
        auto took = std::chrono::steady_clock::now() - start;
        std::string got = a.contains("ok") ? "ok:" + a["ok"].get<std::string>() : error_of(a);
        // The star marks the timeout case, where the tail of the message is left open. Its last
        // character is cut off before the prefix comparison, and the address is then checked
        // separately.
        if (c.expected.back() == '*') {
            EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0u) << got;
            // The whole-call limit (1.5 s) ends the wait long before the reply's 6 s.
            EXPECT_LT(took, std::chrono::milliseconds(4000));
            EXPECT_NE(got.find(standin.url()), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
    auto reqs = standin.requests();
    ASSERT_EQ(reqs.size(), cases.size());
    // Identical bodies show that neither an error status, an unreadable reply nor a broken
    // redirect discards the cached schema between calls.
    for (const auto& r : reqs) EXPECT_EQ(r.body, reqs[0].body);
    EXPECT_EQ(reqs[0].body.find("late"), std::string::npos);
}

TEST(AiTextToSql, NoKeyBadKeyAndUnknownConnection) {
    ChatStandIn standin;
    standin.script({sql_reply("SELECT 1")});
    test::TempDir files;
    const json profile = test::sqlite_profile(kId, sqlite_file(files));
    const std::string no_key = "Groq API key not found. Set YOUR_GROQ_API_KEY in .env file";
    {
        HeadlessSession s(standin.flags(), {});
        // The connection is unknown too, yet the message is about the key, which fixes the order
        // of the checks: key first, then connection.
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kUnknownId, "x"))), no_key);
        ASSERT_TRUE(s.call("connect", {{"config", profile}}).contains("ok"));
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kId, "x"))), no_key);
    }
    {
        // A key holding a line feed: refused when the request is formed, nothing sent.
        HeadlessSession s(standin.flags(), {{"YOUR_GROQ_API_KEY", "gsk_abc\ndef"}});
        ASSERT_TRUE(s.call("connect", {{"config", profile}}).contains("ok"));
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kId, "x"))), "Failed to call Groq API: builder error");
        // With a key that is present but can't form a header, the unknown connection is reported
        // first, so the connection is looked up before the request is built.
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kUnknownId, "x"))), "Connection not found");
    }
    {
        HeadlessSession s(standin.flags(), {{"YOUR_GROQ_API_KEY", kKey}});
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kUnknownId, "x"))), "Connection not found");
        // A missing argument is refused by the bridge before the key is even read.
        std::string e = error_of(s.call("text_to_sql", {{"connectionId", kId}}));
        EXPECT_NE(e.find("prompt"), std::string::npos) << e;
    }
    EXPECT_TRUE(standin.requests().empty());
}

TEST(AiTextToSql, TlsVerificationStaysOn) {
    ChatStandIn standin;
    standin.script({sql_reply("SELECT 1")});
    test::TempDir files;
    // The stand-in's certificate is signed by a CA the system does not know.
    HeadlessSession s({"--ai-endpoint", standin.url()}, {{"YOUR_GROQ_API_KEY", kKey}});
    ASSERT_TRUE(s.call("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).contains("ok"));
    EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kId, "x"))),
              "Failed to call Groq API: error sending request for url (" + standin.url() + ")");
    EXPECT_TRUE(standin.requests().empty());
    EXPECT_EQ(s.finish(), 0);
    // A flag the tool does not know, or a plain-HTTP endpoint, stops it before it starts.
    HeadlessSession bad({"--ai-endpoint", "http://127.0.0.1:1/x"}, {});
    // The process ends by itself here; finish() finds its output closed and collects exit code 2.
    // Calling it before reading the error file makes sure that the file is complete.
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_NE(test::slurp(bad.stderr_path()).find("https://"), std::string::npos);
}

// In process, where the cache can be looked at: no key reads no catalog; a bad key is refused
// only after the schema load.
TEST(AiTextToSql, TheKeyIsCheckedFirstAndTheHeaderAfterTheSchemaLoad) {
    ChatStandIn standin;
    ai::TestEndpoint seam;
    seam.url = standin.url();
    seam.ca_file = standin.ca_file();
    // The endpoint is set for the whole test process and not for this harness, so it is put back
    // at the end of the test. The environment changes below likewise affect this process, where
    // the other tests pass the key to a child.
    ai::set_test_endpoint(seam);
    test::TempDir files;
    test::Harness h;
    ASSERT_TRUE(h.call_args("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).ok);
    const Uuid id = Uuid::parse(kId);

    unsetenv("YOUR_GROQ_API_KEY");
    auto a = h.call_args("text_to_sql", text_to_sql_args(kId, "x"));
    EXPECT_EQ(a.payload, "Groq API key not found. Set YOUR_GROQ_API_KEY in .env file");
    // An empty cache shows that the missing key stopped the call before the catalog was read.
    EXPECT_FALSE(h.state->ai_schema_cache->contains(id));

    setenv("YOUR_GROQ_API_KEY", "k\x01y", 1);
    a = h.call_args("text_to_sql", text_to_sql_args(kId, "x"));
    EXPECT_EQ(a.payload, "Failed to call Groq API: builder error");
    // The message is that of a failed request, but the schema is now cached, so the load came
    // first and the control character was refused only when the header was built.
    EXPECT_TRUE(h.state->ai_schema_cache->contains(id));

    // A value that is not valid Unicode counts as no key.
    setenv("YOUR_GROQ_API_KEY", "k\xFFy", 1);
    a = h.call_args("text_to_sql", text_to_sql_args(kId, "x"));
    EXPECT_EQ(a.payload, "Groq API key not found. Set YOUR_GROQ_API_KEY in .env file");

    // An empty key is a key: the request goes out with it.
    standin.script({scripted(401, R"({"error":{"message":"Invalid API Key"}})")});
    setenv("YOUR_GROQ_API_KEY", "", 1);
    a = h.call_args("text_to_sql", text_to_sql_args(kId, ""));
    EXPECT_EQ(a.payload, "AI Error: Invalid API Key");
    auto reqs = standin.requests();
    // One request in total: the missing key, the control character and the invalid byte each
    // stopped their call before anything was sent.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer ");
    EXPECT_NE(reqs[0].body.find(R"({"content":"","role":"user"})"), std::string::npos);
    unsetenv("YOUR_GROQ_API_KEY");
    ai::set_test_endpoint({});
}

// Every answer, error, standard-error line and file the system writes is free of the key.
TEST(AiTextToSql, TheKeyIsNeverWrittenAnywhere) {
    // A value drawn at run time can't occur by chance in a fixed text or a left-over file, so a
    // match in the search below means that this key was written.
    std::random_device rd;
    std::string secret = "gsk_secret_" + std::to_string(rd()) + std::to_string(rd());
    ChatStandIn standin;
    // The four replies echo the key along different paths: as generated SQL, in a JSON error
    // message, in a plain-text error body, and in a success body that is not JSON. The text for
    // the last does not quote the body, which is why three redactions are expected and not four.
    standin.script({sql_reply("SELECT '" + secret + "'"),
                    scripted(401, R"({"error":{"message":"Invalid API Key )" + secret + R"("}})"),
                    scripted(503, "bad key " + secret, "text/plain"), scripted(200, "not json " + secret)});
    test::TempDir files;
    std::vector<std::string> written;
    auto check = [&](HeadlessSession& s) {
        // Ending the session first matters: it drains the remaining output into lines() and lets
        // the child finish its files before they are read.
        s.finish();
        for (const auto& l : s.lines()) written.push_back(l);
        written.push_back(test::slurp(s.stderr_path()));
        for (const auto& e : std::filesystem::recursive_directory_iterator(s.home())) {
            if (e.is_regular_file()) written.push_back(test::slurp(e.path().string()));
        }
    };
    {
        HeadlessSession s(standin.flags(), {{"YOUR_GROQ_API_KEY", secret}});
        ASSERT_TRUE(s.call("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).contains("ok"));
        s.call("execute_query", {{"connectionId", kId}, {"sql", "CREATE TABLE t (id INTEGER)"}});
        for (int i = 0; i < 4; ++i) s.call("text_to_sql", text_to_sql_args(kId, "show t"));
        // Fails at the connection lookup, so it adds an error text to the search without using up
        // a reply or raising the request count checked at the end.
        s.call("text_to_sql", text_to_sql_args(kUnknownId, "show t"));
        check(s);
    }
    {
        // Unreachable service, and a key that cannot form the header.
        HeadlessSession s({"--ai-endpoint", "https://127.0.0.1:" + std::to_string(test::refused_port()) + "/x"},
                          {{"YOUR_GROQ_API_KEY", secret}});
        ASSERT_TRUE(s.call("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).contains("ok"));
        // Only the start is compared because the port differs from run to run.
        EXPECT_EQ(error_of(s.call("text_to_sql", text_to_sql_args(kId, "x"))).rfind("Failed to call Groq API: error sending request for url (https://127.0.0.1:", 0), 0u);
        check(s);
    }
    {
        // The line break would start a second header if it were sent. The key can't form a header,
        // so nothing goes out and the count stays at four. The search still covers this session,
        // since the secret is the first part of the value.
        HeadlessSession s(standin.flags(), {{"YOUR_GROQ_API_KEY", secret + "\r\nX-Injected: 1"}});
        ASSERT_TRUE(s.call("connect", {{"config", test::sqlite_profile(kId, sqlite_file(files))}}).contains("ok"));
        s.call("text_to_sql", text_to_sql_args(kId, "x"));
        check(s);
    }
    // The database files live outside the sessions' home directories and are collected here, after
    // the three sessions have ended.
    for (const auto& e : std::filesystem::recursive_directory_iterator(files.path())) {
        if (e.is_regular_file()) written.push_back(test::slurp(e.path().string()));
    }
    // Guards against an empty success: had nothing been collected, the loop below would pass
    // without having looked at any text.
    ASSERT_GT(written.size(), 10u);
    std::size_t answers_with_redaction = 0;
    for (const auto& w : written) {
        EXPECT_EQ(w.find(secret), std::string::npos) << w.substr(0, 300);
        if (w.find("[redacted]") != std::string::npos) ++answers_with_redaction;
    }
    // The service's three echoes of the key came back redacted; the stand-in did see the key.
    EXPECT_EQ(answers_with_redaction, 3u);
    EXPECT_EQ(standin.requests().size(), 4u);
    // Shows that the real key went out over the wire, so its absence from the collected texts is
    // due to redaction and not to a key that was never used.
    EXPECT_EQ(standin.requests()[0].header("Authorization"), "Bearer " + secret);
}

}  // namespace
}  // namespace tavrino
