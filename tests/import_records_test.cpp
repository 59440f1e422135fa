// The import argument records: field order, object and array forms, exact refusal texts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "importer/import_records.hpp"

namespace tavrino {
namespace {

using nlohmann::json;

// Checks how JSON import options are read, how progress is written, and how the import commands
// refuse bad options. The reader tests start from one valid record, change a copy and compare the
// exact refusal text, so wording and the order in which faults are reported are both fixed. The
// last test sends bad records through the commands themselves and expects the reader's text inside
// the command's own message, with no import event sent.
json full_csv_options() {
    return json::parse(R"({"file_path":"/tmp/a.csv","table_name":"t","create_table_if_missing":true,
        "column_mapping":{"email":"contact","0":"id"},"has_header":true,"delimiter":";","skip_rows":2,"batch_size":1000})");
}

// Turns the outcome into one string, so accepted and refused records can be compared the same way.
// Only ReadError is caught; another exception escapes and fails the test.
std::string csv_error(const json& v) {
    try {
        read_csv_import_options(v);
    } catch (const ReadError& e) {
        return e.what();
    }
    return "<accepted>";
}

TEST(CsvImportOptionsReader, ReadsEveryFieldOfTheObjectForm) {
    auto o = read_csv_import_options(full_csv_options());
    EXPECT_EQ(o.file_path, "/tmp/a.csv");
    EXPECT_EQ(o.table_name, "t");
    EXPECT_TRUE(o.create_table_if_missing);
    ASSERT_EQ(o.column_mapping.size(), 2u);
    // The JSON text has "email" before "0", but nlohmann's default object keeps its keys sorted,
    // so "0" comes out first.
    EXPECT_EQ(o.column_mapping[0], (std::pair<std::string, std::string>{"0", "id"}));
    EXPECT_EQ(o.column_mapping[1], (std::pair<std::string, std::string>{"email", "contact"}));
    EXPECT_TRUE(o.has_header);
    EXPECT_EQ(o.delimiter, ";");
    EXPECT_EQ(o.skip_rows, 2u);
    EXPECT_EQ(o.batch_size, 1000u);
}

TEST(CsvImportOptionsReader, ArrayFormInFieldOrder) {
    // Elements are taken by position: the third is create_table_if_missing, the sixth the
    // delimiter, the last batch_size. A batch size of 0 is accepted by the reader.
    auto o = read_csv_import_options(json::parse(R"(["f","t",false,{},false,"\t",0,0])"));
    EXPECT_EQ(o.file_path, "f");
    EXPECT_EQ(o.delimiter, "\t");
    EXPECT_EQ(o.batch_size, 0u);
    // The three elements given are well formed, so the refusal is about the length and names how
    // many there were.
    EXPECT_EQ(csv_error(json::parse(R"(["f","t",false])")),
              "invalid length 3, expected struct CsvImportOptions with 8 elements");
    EXPECT_EQ(csv_error(json::parse(R"(["f","t",false,{},false,",",0,0,1])")),
              "invalid length 9, expected fewer elements in array");
    // A malformed element is reported before the shortage after it.
    EXPECT_EQ(csv_error(json::parse(R"(["f",1])")), "invalid type: integer `1`, expected a string");
}

TEST(CsvImportOptionsReader, RefusalsInKeyThenFieldOrder) {
    struct Case {
        const char* key;
        json value;
        const char* error;  // nullptr: accepted
    };
    // Each row replaces or adds one key. The numeric rows sit at the edges of the type: 4294967296
    // is 2^32, one more than a u32 holds, and 1.0 is refused as a floating point number although
    // its value is whole.
    const Case cases[] = {
        {"delimiter", "\t", nullptr},
        {"delimiter", "é", nullptr},  // one character, refused later as not ASCII
        {"delimiter", "", "invalid value: string \"\", expected a character"},
        {"delimiter", ",,", "invalid value: string \",,\", expected a character"},
        {"delimiter", 44, "invalid type: integer `44`, expected a character"},
        {"skip_rows", -1, "invalid value: integer `-1`, expected u32"},
        {"skip_rows", 4294967296ULL, "invalid value: integer `4294967296`, expected u32"},
        {"skip_rows", 1.0, "invalid type: floating point `1.0`, expected u32"},
        {"batch_size", 0, nullptr},
        {"batch_size", -5, "invalid value: integer `-5`, expected u64"},
        {"column_mapping", json::object(), nullptr},
        {"column_mapping", json::array(), "invalid type: sequence, expected a map"},
        {"column_mapping", json({{"a", 1}}), "invalid type: integer `1`, expected a string"},
        {"has_header", "yes", "invalid type: string \"yes\", expected a boolean"},
        {"File_Path", "x", nullptr},  // ignored: another key
    };
    // Every case starts from a fresh valid record, so a refusal can only come from the one key
    // that was changed.
    for (const auto& c : cases) {
        json v = full_csv_options();
        v[c.key] = c.value;
        EXPECT_EQ(csv_error(v), c.error ? c.error : "<accepted>") << c.key << " " << c.value.dump();
    }
    // Among missing fields the first in field order is named: file_path for an empty object, and
    // create_table_if_missing once the two before it are present.
    EXPECT_EQ(csv_error(json::object()), "missing field `file_path`");
    EXPECT_EQ(csv_error(json({{"file_path", "f"}, {"table_name", "t"}})), "missing field `create_table_if_missing`");
    json v = full_csv_options();
    v.erase("file_path");
    // Keys match by exact case, so this one does not stand in for the erased file_path.
    v["File_Path"] = "f";
    EXPECT_EQ(csv_error(v), "missing field `file_path`");
    // batch_size sorts before table_name; a malformed value before a missing field.
    v = full_csv_options();
    v["batch_size"] = "x";
    v["table_name"] = 1;
    EXPECT_EQ(csv_error(v), "invalid type: string \"x\", expected u64");
    v = full_csv_options();
    v["table_name"] = 1;
    v.erase("has_header");
    EXPECT_EQ(csv_error(v), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(csv_error(json("x")), "invalid type: string \"x\", expected struct CsvImportOptions");
}

TEST(SqlImportOptionsReader, StopOnErrorIsOptionalAndDefaultsToTrue) {
    struct Case {
        const char* text;
        bool stop;
        const char* error;
    };
    // A missing or null stop_on_error reads as true, in the object form and in a one-element array
    // alike. Only an empty array is too short, though the refusal speaks of 2 elements. In the
    // refused rows the stop value is not checked.
    const Case cases[] = {
        {R"({"file_path":"d.sql"})", true, nullptr},
        {R"({"file_path":"d.sql","stop_on_error":false})", false, nullptr},
        {R"({"file_path":"d.sql","stop_on_error":null})", true, nullptr},
        {R"({"file_path":"d.sql","execute_in_transaction":true,"other":[1]})", true, nullptr},
        {R"(["d.sql",false])", false, nullptr},
        {R"(["d.sql"])", true, nullptr},
        {R"({})", true, "missing field `file_path`"},
        {R"({"stop_on_error":false})", true, "missing field `file_path`"},
        {R"({"file_path":"d","stop_on_error":"no"})", true, "invalid type: string \"no\", expected a boolean"},
        {R"([])", true, "invalid length 0, expected struct SqlImportOptions with 2 elements"},
        {R"(["d",true,1])", true, "invalid length 3, expected fewer elements in array"},
        {R"(5)", true, "invalid type: integer `5`, expected struct SqlImportOptions"},
    };
    for (const auto& c : cases) {
        try {
            auto o = read_sql_import_options(json::parse(c.text));
            // Reached only when the reader accepted the text, so a row that expects a refusal
            // fails here.
            EXPECT_EQ(c.error, nullptr) << c.text;
            EXPECT_EQ(o.file_path.substr(0, 1), "d");
            EXPECT_EQ(o.stop_on_error, c.stop) << c.text;
        } catch (const ReadError& e) {
            // ASSERT leaves the test here if a row expected to be accepted is refused; going on
            // would compare a string with a null pointer.
            ASSERT_NE(c.error, nullptr) << c.text << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.error) << c.text;
        }
    }
}

// The whole text is compared, so key order, explicit nulls and number form all count: a percentage
// of 100 must be written as 100.0.
TEST(ImportProgressWriter, KeysInOrderAndNullsWritten) {
    ImportProgress p{"abc", 1000, std::nullopt, std::nullopt, "processing", std::nullopt};
    EXPECT_EQ(to_json(p),
              R"({"import_id":"abc","rows_processed":1000,"total_rows":null,"percentage":null,"status":"processing","error":null})");
    p = {"abc", 2500, 2500, 100.0f, "complete", std::nullopt};
    EXPECT_EQ(to_json(p),
              R"({"import_id":"abc","rows_processed":2500,"total_rows":2500,"percentage":100.0,"status":"complete","error":null})");
    // JSON has no NaN, so such a percentage is written as null, just like an absent one.
    p = {"abc", 0, std::nullopt, std::numeric_limits<float>::quiet_NaN(), "error", "boom"};
    EXPECT_EQ(to_json(p),
              R"({"import_id":"abc","rows_processed":0,"total_rows":null,"percentage":null,"status":"error","error":"boom"})");
}

}  // namespace
}  // namespace tavrino

#include "support/test_support.hpp"

namespace tavrino {
namespace {

TEST(ImportCommands, AnOptionsRecordThatCannotBeReadRejectsTheCallAndStartsNothing) {
    test::Harness h;
    // A random id that belongs to no connection. The refusals below are still about the arguments,
    // so those are read before the connection matters.
    const std::string id = Uuid::random_v4().to_string();
    json csv = full_csv_options();
    csv.erase("batch_size");
    auto a = h.call_args("import_csv", {{"connectionId", id}, {"importId", "i"}, {"options", csv}});
    EXPECT_EQ(a.payload, "invalid argument `options` for command `import_csv`: missing field `batch_size`");
    // The array form reaches the reader through the command too: the second element is
    // stop_on_error, and 1 is not taken for a boolean.
    a = h.call_args("import_sql_dump", {{"connectionId", id}, {"importId", "i"}, {"options", json::array({"f", 1})}});
    EXPECT_EQ(a.payload,
              "invalid argument `options` for command `import_sql_dump`: invalid type: integer `1`, expected a boolean");
    a = h.call_args("import_csv", {{"connectionId", id}, {"options", full_csv_options()}});
    EXPECT_EQ(a.payload, "invalid argument `importId` for command `import_csv`: missing required key `importId`");
    // Background work must be finished first, or an event sent late would be missed by the check
    // for none.
    runtime::wait_idle();
    EXPECT_TRUE(h.sink->events().empty());
}

}  // namespace
}  // namespace tavrino
