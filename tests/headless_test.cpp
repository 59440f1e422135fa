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
