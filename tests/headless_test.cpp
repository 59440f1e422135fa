// The headless front door: one JSON line per answer and per event, bad lines answered, exit 0.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace tavrino {
namespace {

using nlohmann::json;

TEST(Headless, AnswersEveryLineOnce) {
    std::string input =
        R"({"id":1,"cmd":"get_table","args":{}})" "\n"
        R"({"id":2,"cmd":"get_tables","args":{}})" "\n"
        R"({"id":3,"cmd":"cancel_query","args":{"queryId":"urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF"}})" "\n"
        "not json\n"
        R"({"id":{"k":[1,"x"]},"cmd":"cancel_query","args":{"queryId":"6f9619ff8b86d011b42d00c04fc964ff"}})" "\n"
        R"({"id":18446744073709551615,"cmd":"get_tables"})" "\n";
    auto r = test::run_headless(input);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 6u);
    std::map<std::string, json> by_id;
    int null_ids = 0;
    for (const auto& line : r.lines) {
        json j = json::parse(line);
        ASSERT_TRUE(j.contains("id")) << line;
        if (j["id"].is_null()) {
            ++null_ids;
            EXPECT_TRUE(j["err"].is_string());
        } else {
            by_id[j["id"].dump()] = j;
        }
    }
    EXPECT_EQ(null_ids, 1);
    EXPECT_NE(by_id["1"]["err"].get<std::string>().find("not found"), std::string::npos);
    auto e2 = by_id["2"]["err"].get<std::string>();
    EXPECT_NE(e2.find("connectionId"), std::string::npos);
    EXPECT_NE(e2.find("get_tables"), std::string::npos);
    EXPECT_TRUE(by_id["3"].contains("ok"));
    EXPECT_TRUE(by_id["3"]["ok"].is_null());
    EXPECT_TRUE(by_id[R"({"k":[1,"x"]})"]["ok"].is_null());
    // A 64-bit id comes back exactly.
    bool exact = false;
    for (const auto& line : r.lines) exact |= line.rfind(R"({"id":18446744073709551615,"err":)", 0) == 0;
    EXPECT_TRUE(exact);
}

}  // namespace
}  // namespace tavrino

namespace tavrino {
namespace {

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Nothing a caller sends is read, handled or written back with unbounded recursion: a call
// nested too deep, or a line too long, is answered with an error naming the limit, and the
// process goes on serving.
TEST(Headless, CallsBeyondTheLimitsAreAnsweredAndServingGoesOn) {
    struct Case {
        const char* name;
        std::string line;
        std::string id;  // as answered
        const char* error;
    };
    const std::vector<Case> cases = {
        {"args 100,000 deep", R"({"id":1,"cmd":"get_tables","args":{"x":)" + nested(100000) + "}}", "1",
         kCallTooDeepMessage},
        {"args 1,000,000 deep", R"({"id":2,"cmd":"get_tables","args":{"x":)" + nested(1000000) + "}}", "2",
         kCallTooDeepMessage},
        {"id 100,000 deep", R"({"id":)" + nested(100000) + R"(,"cmd":"get_tables","args":{}})", "null",
         kCallTooDeepMessage},
        {"id 1,000,000 deep", R"({"id":)" + nested(1000000) + R"(,"cmd":"get_tables","args":{}})", "null",
         kCallTooDeepMessage},
        {"unclosed, deep", R"({"id":"u","cmd":"get_tables","args":)" + std::string(100000, '{'), "\"u\"",
         kCallTooDeepMessage},
        {"513 levels", R"({"id":3,"cmd":"get_tables","args":{"x":)" + nested(511) + "}}", "3", kCallTooDeepMessage},
        {"longer than 256 MiB", R"({"id":4,"cmd":"get_tables","args":{"x":")" + std::string(kMaxCallBytes, 'a') + "\"}}",
         "null", kCallTooLongMessage},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    // 512 levels are read and reach the command, which answers about its arguments.
    input += R"({"id":5,"cmd":"get_tables","args":{"x":)" + nested(510) + "}}\n";
    input += R"({"id":6,"cmd":"get_tables","args":{}})" "\n";
    auto r = test::run_headless(input);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), cases.size() + 2);
    std::vector<json> answers;
    for (const auto& l : r.lines) answers.push_back(json::parse(l));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const json& a = answers[i];  // answered in order: none of these reaches a task
        EXPECT_EQ(a["id"].dump(), cases[i].id);
        EXPECT_EQ(a.value("err", ""), cases[i].error);
    }
    std::map<std::string, json> last;
    for (std::size_t i = cases.size(); i < answers.size(); ++i) last[answers[i]["id"].dump()] = answers[i];
    EXPECT_NE(last["5"].value("err", "").find("connectionId"), std::string::npos) << last["5"].dump();
    EXPECT_NE(last["6"].value("err", "").find("connectionId"), std::string::npos) << last["6"].dump();
}

TEST(Dispatcher, ArgumentsBeyondTheDepthLimitAreRefused) {
    test::Harness h;
    auto a = h.call("get_tables", R"({"x":)" + nested(100000) + "}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, kCallTooDeepMessage);
}

TEST(CallLimits, DepthIgnoresBracketsInStrings) {
    EXPECT_EQ(json_depth(R"({"a":"[[[[{{{{","b":[1,[2]]})"), 3u);
    EXPECT_EQ(json_depth(R"("\"[[[")"), 0u);
    EXPECT_EQ(json_depth("[[[", 2), 3u);  // stops once past the limit
    EXPECT_EQ(shallow_call_id(R"({"x":[[1]],"id":{"k":"}"},"id":7,"args":)" + nested(1000)), "7");
    EXPECT_EQ(shallow_call_id(R"({"id":)" + nested(600) + "}"), "null");
    EXPECT_EQ(shallow_call_id(R"([1,2])"), "null");
}

// An id goes back as its JSON text was written, whatever the value: reading it as a number would
// round one past 64 bits.
TEST(CallLimits, AnIdIsItsTextAsWritten) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":-9223372036854775809,"cmd":"x"})", "-9223372036854775809"},
        {R"({"id": 12345678901234567890123 , "cmd":"x"})", "12345678901234567890123"},
        {R"({"cmd":"x","id":1.50})", "1.50"},
        {R"({"cmd":"x","id":"é"})", R"("é")"},
        {R"({"id":[1, 2.0 ,3]})", "[1, 2.0 ,3]"},
        {"{\"id\"\t:\t-0\r\n}", "-0"},
        {R"({"id":1,"id":"last"})", R"("last")"},
        {R"({"cmd":"x"})", "null"},
        {R"({"id":01})", "null"},  // not JSON: nothing of it is echoed
    };
    for (const auto& [line, id] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(shallow_call_id(line), id);
    }
}

}  // namespace
}  // namespace tavrino
