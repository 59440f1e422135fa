// The dispatcher: command names, argument reading and errors, exactly one answer per call.
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tavrino {
namespace {

using test::Harness;

const char* kId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// The near misses differ from real names by case, a trailing space or a missing last letter, so a
// lookup that trimmed, folded case or matched prefixes would fail here. An unknown name sent
// through the harness gets an error answer, not an exception.
TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
    for (const char* name : {"get_table", "Connect", "connect ", "execute_query_streamin", "", "GET_TABLES"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
    // A command that is renamed or dropped from the lookup fails here under its own name. A newly
    // added command is not noticed until it is put in this list.
    const char* names[] = {"connect", "test_connection", "switch_database", "get_databases", "get_tables",
                           "get_sidebar_items", "get_table_structure", "get_table_metadata", "get_table_data",
                           "get_table_count", "execute_query", "execute_query_streaming", "cancel_query",
                           "execute_mutations", "create_database", "export_data", "export_table_data",
                           "preview_csv", "import_csv", "import_sql_dump", "text_to_sql", "disconnect"};
    for (const char* name : names) EXPECT_NE(find_command(name), nullptr) << name;
    EXPECT_NE(find_command("execute_query"), find_command("execute_query_streaming"));
    Harness h;
    auto a = h.call("get_table", "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "not found");
}

// Arguments are read one after another and the first failure is the whole answer. No connection
// has to exist for these calls, because they fail before any work that would need one.
TEST(Dispatcher, ArgumentErrorsNameKeyAndCommandAndEndWithTheReaderMessage) {
    Harness h;
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    // A std::string is needed here, since two character pointers cannot be joined with + to build
    // the argument texts below.
    std::string id = kId;
    // An array in place of the object counts as having no keys, so it gives the missing-key error.
    // The limit 4294967296 is one more than the largest u32, 4294967295, and is reported as an
    // invalid value rather than an invalid type. A filter given as an array must have all 5
    // elements.
    const Case cases[] = {
        {"get_tables", "{}", "invalid argument `connectionId` for command `get_tables`: missing required key `connectionId`"},
        {"get_tables", R"({"connectionId":null})", "invalid argument `connectionId` for command `get_tables`: invalid type: null, expected a UUID string"},
        {"get_tables", "[1,2]", "invalid argument `connectionId` for command `get_tables`: missing required key `connectionId`"},
        // First failing argument in reading order: tableName before limit.
        {"get_table_data", R"({"connectionId":")" + id + R"(","tableName":5,"limit":"x","offset":0})",
         "invalid argument `tableName` for command `get_table_data`: invalid type: integer `5`, expected a string"},
        {"get_table_data", R"({"connectionId":")" + id + R"(","tableName":"t","limit":4294967296,"offset":0})",
         "invalid argument `limit` for command `get_table_data`: invalid value: integer `4294967296`, expected u32"},
        {"get_table_data", R"({"connectionId":")" + id + R"(","tableName":"t","limit":1,"offset":0,"filters":[["a","b","c","d"]]})",
         "invalid argument `filters` for command `get_table_data`: invalid length 4, expected struct FilterConfig with 5 elements"},
        {"connect", R"({"config":{"id":")" + id + R"(","name":"n","db_type":"Sqlite","ssh_enabled":false}})",
         "invalid argument `config` for command `connect`: missing field `ssl_enabled`"},
        {"connect", R"({"config":{"id":")" + id + R"(","name":"n","db_type":"postgres","ssl_enabled":false,"ssh_enabled":false}})",
         "invalid argument `config` for command `connect`: unknown variant `postgres`, expected one of `Postgres`, `MySql`, `Sqlite`"},
        {"execute_mutations", R"({"connectionId":")" + id + R"(","statements":"x"})",
         "invalid argument `statements` for command `execute_mutations`: invalid type: string \"x\", expected a sequence"},
        {"cancel_query", R"({"queryId":"abcd"})", "invalid argument `queryId` for command `cancel_query`: invalid length: expected length 32 for simple format, found 4"},
        {"get_tables", "not json", ""},  // checked by prefix below
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args;
        if (c.error.empty()) {
            // For text that is not JSON the parser's own wording is left open, and the error only
            // has to contain the command name somewhere.
            EXPECT_NE(a.payload.find("get_tables"), std::string::npos) << a.payload;
        } else {
            EXPECT_EQ(a.payload, c.error) << c.command << " " << c.args;
        }
    }
}

// The first argument text leaves the optional keys out, the second sets them to null and adds an
// unknown key. Whether the call succeeds is not checked, only that its answer is no argument
// error.
TEST(Dispatcher, OptionalArgumentsAbsentOrNullAndExtraKeysIgnored) {
    Harness h;
    std::string base = std::string(R"({"connectionId":")") + kId + R"(","tableName":"t","limit":1,"offset":0)";
    // Both reach the command's work (not an argument error).
    for (std::string args : {base + "}", base + R"(,"filters":null,"sortColumn":null,"sortDirection":null,"extra":[1]})"}) {
        auto a = h.call("get_table_data", args);
        EXPECT_EQ(a.payload.find("invalid argument"), std::string::npos) << a.payload;
    }
}

// Cancelling a query that is not registered, for instance one that has already ended, counts as
// success and answers null. The ids are given in other spellings to show that the argument reading
// accepts them.
TEST(Dispatcher, CancelQueryOfAnUnknownIdAnswersNullAndCancelsAKnownOne) {
    Harness h;
    for (const char* form : {"urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF", "6f9619ff8b86d011b42d00c04fc964ff"}) {
        auto a = h.call("cancel_query", std::string(R"({"queryId":")") + form + "\"}");
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.payload, "null");
    }
    runtime::CancellationToken token;
    // The token is registered under the parsed id, while the call below names it in the braced
    // form. Both must lead to the same entry for the cancellation to arrive.
    h.state->running_queries->put(Uuid::parse(kId), token);
    auto a = h.call("cancel_query", std::string(R"({"queryId":"{)") + kId + "}\"}");
    EXPECT_TRUE(a.ok);
    // The flag is read from the local token, so cancelling through the registry must reach the
    // token that the caller holds.
    EXPECT_TRUE(token.is_cancelled());
    // Cancelling also takes the entry out, so a second cancel of this id would be the unknown-id
    // case above.
    EXPECT_FALSE(h.state->running_queries->contains(Uuid::parse(kId)));
}

TEST(Dispatcher, ConnectionIdFormsAddressTheSameConnection) {
    Harness h;
    for (const char* form : {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                             "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
        // Comparison is between parsed values, so upper case, braces and the urn:uuid: prefix make
        // no difference to which connection is meant.
        EXPECT_EQ(read_uuid(nlohmann::json(form)), Uuid::parse(kId)) << form;
    }
}

}  // namespace
}  // namespace tavrino
