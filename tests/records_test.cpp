// Readers and writers of the bridge records: exact refusal messages, key order, array forms.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records.hpp"

namespace tavrino {
namespace {

using nlohmann::json;

// Feeds JSON to the readers of connection and filter records and of UUIDs, and records to the
// writers, comparing exact text both ways. Refusals are checked through the message of the
// exception thrown, so wording, field order and the choice of which error comes first are part of
// the contract. Writer checks compare whole strings, which fixes key order, nulls and number
// forms. Most tests are tables of cases that run without a database; the connection cases start
// from one minimal object and change a single key.
const char* kMinimal = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"n","db_type":"Postgres","ssl_enabled":false,"ssh_enabled":true})";

// Turns acceptance and refusal into one comparable string. Only ReadError is caught, so the text
// must be valid JSON: a parse error would escape and fail the test.
std::string config_error(const std::string& text) {
    try {
        read_connection_config(json::parse(text));
    } catch (const ReadError& e) {
        return e.what();
    }
    return "<accepted>";
}

// Parses the minimal object afresh on each call, so one case cannot affect the next. It replaces
// the key if present and adds it otherwise.
json with(const char* key, json value) {
    json j = json::parse(kMinimal);
    j[key] = std::move(value);
    return j;
}

// The object holds just the five required fields. The rest are optionals, and the combined check
// asks whether they are present, not what they contain: a port of 0 would make it fail.
TEST(ConnectionConfigReader, MinimalObjectLeavesEveryOtherFieldAbsent) {
    auto c = read_connection_config(json::parse(kMinimal));
    EXPECT_EQ(c.id.to_string(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(c.name, "n");
    EXPECT_EQ(c.db_type, DatabaseType::Postgres);
    EXPECT_FALSE(c.ssl_enabled);
    EXPECT_TRUE(c.ssh_enabled);
    EXPECT_FALSE(c.host || c.port || c.username || c.database || c.ssl_mode || c.ssl_ca_path ||
                 c.ssl_cert_path || c.ssl_key_path || c.ssh_host || c.ssh_port || c.ssh_username ||
                 c.ssh_auth_method || c.ssh_password || c.ssh_private_key_path || c.environment ||
                 c.color_tag);
}

TEST(ConnectionConfigReader, FieldValuesAndRefusals) {
    struct Case {
        const char* key;
        json value;
        const char* error;  // nullptr: accepted
    };
    // In the first case the first nullptr is a JSON null and the second means that no error is
    // expected. Null is fine for the optional port but refused for the required name. Zero is
    // inside the u16 range, 65536 is one past it, and 5.0 is refused for being a float even though
    // its value is whole. An enum is either its name or a map with that one name and null.
    const Case cases[] = {
        {"port", nullptr, nullptr},
        {"port", 65535, nullptr},
        {"port", 0, nullptr},
        {"port", 65536, "invalid value: integer `65536`, expected u16"},
        {"port", -1, "invalid value: integer `-1`, expected u16"},
        {"port", "5432", "invalid type: string \"5432\", expected u16"},
        {"port", 5.5, "invalid type: floating point `5.5`, expected u16"},
        {"port", 5.0, "invalid type: floating point `5.0`, expected u16"},
        {"host", 1, "invalid type: integer `1`, expected a string"},
        {"host", json::array(), "invalid type: sequence, expected a string"},
        {"name", nullptr, "invalid type: null, expected a string"},
        {"ssl_enabled", "yes", "invalid type: string \"yes\", expected a boolean"},
        {"ssl_enabled", json::object(), "invalid type: map, expected a boolean"},
        {"db_type", "Postgres", nullptr},
        {"db_type", json{{"MySql", nullptr}}, nullptr},
        {"db_type", "postgres", "unknown variant `postgres`, expected one of `Postgres`, `MySql`, `Sqlite`"},
        {"db_type", json{{"Sqlite", 1}}, "invalid type: integer `1`, expected unit"},
        {"db_type", json::object(), "invalid value: map, expected map with a single key"},
        {"db_type", json{{"Sqlite", nullptr}, {"MySql", nullptr}}, "invalid value: map, expected map with a single key"},
        {"db_type", 3, "invalid type: integer `3`, expected string or map"},
        {"db_type", true, "invalid type: boolean `true`, expected string or map"},
        {"id", 5, "invalid type: integer `5`, expected a UUID string"},
        {"id", "6F9619FF8B86D011B42D00C04FC964FF", nullptr},
        {"id", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", nullptr},
        {"id", "urn:uuid:6F9619FF-8B86-D011-B42D-00C04FC964FF", nullptr},
        {"password", 17, nullptr},  // not a field: skipped unread
    };
    for (const auto& c : cases) {
        // The object goes through text and back before it is read. A whole float survives this
        // because it is written as 5.0, so it does not turn into an integer.
        std::string got = config_error(with(c.key, c.value).dump());
        EXPECT_EQ(got, c.error ? c.error : "<accepted>") << c.key << " = " << c.value.dump();
    }
}

TEST(ConnectionConfigReader, MissingFieldsReportedInFieldOrderAndBadValuesInKeyOrder) {
    // Both name and ssl_enabled are missing here; the message names the one that comes first in
    // field order.
    EXPECT_EQ(config_error(R"({"id":"6f9619ff8b86d011b42d00c04fc964ff","db_type":"Sqlite","ssh_enabled":false})"),
              "missing field `name`");
    json j = json::parse(kMinimal);
    j.erase("ssh_enabled");
    EXPECT_EQ(config_error(j.dump()), "missing field `ssh_enabled`");
    // Keys are examined in byte order: "host" before "port".
    json bad = json::parse(kMinimal);
    // Both values are wrong, and port is set first. The JSON object keeps its keys sorted, so
    // insertion order has no effect and the error is about host.
    bad["port"] = "x";
    bad["host"] = 1;
    EXPECT_EQ(config_error(bad.dump()), "invalid type: integer `1`, expected a string");
    // A repeated key counts once, with its last value.
    auto c = read_connection_config(json::parse(
        R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"a","name":"b","db_type":"MySql","ssl_enabled":true,"ssh_enabled":false})"));
    // The JSON parser keeps the last of two equal keys, so the reader sees one name.
    EXPECT_EQ(c.name, "b");
    EXPECT_EQ(c.db_type, DatabaseType::MySql);
}

TEST(ConnectionConfigReader, ArrayFormAndOtherValues) {
    // In array form the position stands for the key: 0 is the id, 2 the type, 4 the port, 6 the
    // database and 20 the colour tag. Absent optionals need an explicit null to hold their place,
    // or the later values would shift.
    json arr = json::array({"6f9619ff-8b86-d011-b42d-00c04fc964ff", "n", "Sqlite", "h", 1, nullptr, "/tmp/x.db", true,
                            nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, "local", "blue"});
    auto c = read_connection_config(arr);
    EXPECT_EQ(c.db_type, DatabaseType::Sqlite);
    EXPECT_EQ(*c.port, 1);
    EXPECT_EQ(*c.database, "/tmp/x.db");
    EXPECT_EQ(*c.color_tag, "blue");
    json shorter = arr;
    // Dropping the last element leaves 20. Although that field is optional in an object, the array
    // form must be complete.
    shorter.erase(20);
    EXPECT_EQ(config_error(shorter.dump()), "invalid length 20, expected struct ConnectionConfig with 21 elements");
    json longer = arr;
    longer.push_back(1);
    // Too many elements get another wording than too few, and the length reported is the actual
    // one, 22.
    EXPECT_EQ(config_error(longer.dump()), "invalid length 22, expected fewer elements in array");
    EXPECT_EQ(config_error("7"), "invalid type: integer `7`, expected struct ConnectionConfig");
    EXPECT_EQ(config_error("\"x\""), "invalid type: string \"x\", expected struct ConnectionConfig");
}

TEST(FilterConfigReader, ObjectAndArrayForms) {
    // The array order is id, column, operator, value, enabled. In an object the key is "operator",
    // which fills the member op; keys may come in any order, and the unknown "x" is skipped.
    auto f = read_filter_config(json::parse(R"(["f1","name","equals","x",true])"));
    EXPECT_EQ(f.id, "f1");
    EXPECT_EQ(f.op, "equals");
    EXPECT_TRUE(f.enabled);
    auto g = read_filter_config(json::parse(R"({"value":"v","operator":"contains","column":"c","id":"i","enabled":false,"x":[]})"));
    EXPECT_EQ(g.value, "v");
    EXPECT_FALSE(g.enabled);
    struct Case {
        const char* text;
        const char* error;
    };
    // Wrong lengths are refused on both sides of five. An object must name enabled, as it has no
    // default, and a number is not converted to a string for value.
    const Case cases[] = {
        {R"(["f1","name","equals","x"])", "invalid length 4, expected struct FilterConfig with 5 elements"},
        {R"([])", "invalid length 0, expected struct FilterConfig with 5 elements"},
        {R"(["f1","name","equals","x",true,1])", "invalid length 6, expected fewer elements in array"},
        {R"({"id":"i","column":"c","operator":"o","value":"v"})", "missing field `enabled`"},
        {R"({"id":"i","column":"c","operator":"o","value":3,"enabled":true})", "invalid type: integer `3`, expected a string"},
        {R"(null)", "invalid type: null, expected struct FilterConfig"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            read_filter_config(json::parse(c.text));
            // Reached only if the reader did not throw, so an unexpected acceptance shows up as a
            // text mismatch.
            got = "<accepted>";
        } catch (const ReadError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.error) << c.text;
    }
}

TEST(UuidReader, FormsAndRefusals) {
    Uuid a = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // Digits are accepted in either case, and mixed within one text. The plain form has 32 digits;
    // the braced and urn forms surround the hyphenated one.
    for (const char* form : {"6F9619FF8B86D011B42D00C04FC964FF", "{6F9619FF-8b86-D011-b42d-00C04FC964FF}",
                             "urn:uuid:6f9619ff-8b86-d011-b42d-00c04fc964ff"}) {
        EXPECT_EQ(Uuid::parse(form), a) << form;
    }
    // Whatever form was read, writing gives lower case with hyphens.
    EXPECT_EQ(Uuid::parse("6F9619FF8B86D011B42D00C04FC964FF").to_string(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    struct Case {
        const char* text;
        const char* starts;
    };
    // Each entry breaks one rule: 31 digits, four groups instead of five, a fourth group of three
    // digits, or a letter outside the hex range. The last two show that braces and the urn prefix
    // are refused around digits without hyphens.
    const Case bad[] = {
        {"", "invalid length"},
        {"6f9619ff8b86d011b42d00c04fc964f", "invalid length"},
        {"6f9619ff-8b86-d011-b42d00c04fc964ff", "invalid group count: expected 5, found 4"},
        {"6f9619ff-8b86-d011-b42-d00c04fc964ff", "invalid group length in group 4: expected 4, found 3"},
        {"6f9619ff-8b86-d011-b42d-00c04fc964fz", "invalid character"},
        {"urn:uuid:6f9619ff8b86d011b42d00c04fc964ff", "invalid character"},
        {"{6f9619ff8b86d011b42d00c04fc964ff}", "invalid character"},
    };
    for (const auto& c : bad) {
        try {
            Uuid::parse(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const Error& e) {
            // A search from the end limited to position 0 is a starts-with test, so the rest of
            // the message may vary.
            EXPECT_EQ(std::string(e.what()).rfind(c.starts, 0), 0u) << c.text << ": " << e.what();
        }
    }
}

TEST(RecordWriters, FieldOrderNullsAndNumbers) {
    // An absent value is written as null and its key stays, so a consumer finds the same keys in
    // each record.
    EXPECT_EQ(to_json(TableMetadata{}), R"({"total_size":null,"data_size":null,"index_size":null,"comment":null})");
    EXPECT_EQ(to_json(SidebarItem{"t", SidebarItemType::View, std::nullopt}), R"({"name":"t","item_type":"View","schema":null})");
    QueryResult q;
    q.columns = {"a", "b"};
    // These are the largest unsigned and the smallest signed 64-bit integers; both must keep their
    // digits. The smallest is written as a subtraction because 9223372036854775808 does not fit a
    // signed literal before the minus is applied.
    q.rows = {{Cell{std::uint64_t{18446744073709551615ull}}, Cell{std::int64_t{-9223372036854775807ll - 1}}},
              {Cell{std::monostate{}}, Cell{std::string("é\"\n")}}};
    q.affected_rows = 3;
    q.total_count = 25;
    q.page = 2;
    // Fields that were not set still appear: the time as 0 and page_size as null. The accented
    // letter stays as it is, while the quote and the line break are escaped.
    EXPECT_EQ(to_json(q),
              R"({"columns":["a","b"],"rows":[[18446744073709551615,-9223372036854775808],[null,"é\"\n"]],"affected_rows":3,"execution_time_ms":0,"total_count":25,"page":2,"page_size":null})");
    Uuid id = Uuid::parse("6F9619FF8B86D011B42D00C04FC964FF");
    EXPECT_EQ(to_json(StreamingBatch{id, {}}), R"({"query_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","rows":[]})");
    EXPECT_EQ(to_json(StreamingComplete{id, 12, 2500, 0}),
              R"({"query_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","execution_time_ms":12,"total_rows":2500,"affected_rows":0})");
    EXPECT_EQ(to_json(QueryErrorPayload{"boom", id}), R"({"error":"boom","query_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})");
    TableStructure s;
    s.columns.push_back({"id", "integer", false, std::string("nextval('s')"), true, std::nullopt});
    s.indexes.push_back({"pk", {"id", "x"}, true, "btree"});
    s.constraints.push_back({"pk", "PRIMARY KEY", "PRIMARY KEY (id)"});
    // The raw string needs the delimiter J because the text itself contains a closing bracket
    // followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(to_json(s),
              R"J({"columns":[{"name":"id","data_type":"integer","is_nullable":false,"default_value":"nextval('s')","is_primary_key":true,"comment":null}],"indexes":[{"name":"pk","columns":["id","x"],"is_unique":true,"index_type":"btree"}],"constraints":[{"name":"pk","constraint_type":"PRIMARY KEY","definition":"PRIMARY KEY (id)"}]})J");
}

TEST(RecordWriters, ImportProgressPercentage) {
    struct Case {
        std::optional<float> pct;
        const char* text;
    };
    // JSON has no NaN or infinity, so both become null, just like an absent percentage. The value
    // is written with the shortest digits that identify it as a float: 0.1f gives 0.1, whereas
    // widening it to a double first would give 0.10000000149011612.
    const Case cases[] = {
        {std::nullopt, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
        {100.0f, "100.0"},
        {0.0f, "0.0"},
        {33.333332f, "33.333332"},
        {0.1f, "0.1"},
        {1e-10f, "1e-10"},
    };
    for (const auto& c : cases) {
        ImportProgress p{"imp1", 5, std::uint64_t{5}, c.pct, "complete", std::nullopt};
        EXPECT_EQ(to_json(p), std::string(R"({"import_id":"imp1","rows_processed":5,"total_rows":5,"percentage":)") +
                                  c.text + R"(,"status":"complete","error":null})");
    }
}

TEST(JsonWriter, StringsAreEscapedAndInvalidUtf8Replaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The length is given for the text with a zero byte, since building it from the pointer alone
    // would stop at that byte. Invalid input yields one replacement character (EF BF BD) per byte:
    // two for the overlong pair, three for the surrogate, two for the sequence cut short. Valid
    // multi-byte text passes unchanged.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"tab\tq\"b\\", R"("tab\tq\"b\\")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x1f", R"("\u001f")"},
        {"€ 日本 😀", "\"€ 日本 😀\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},        // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},        // cut short
    };
    for (const auto& c : cases) {
        JsonWriter w;
        w.string(c.in);
        EXPECT_EQ(w.str(), c.out);
        // Whatever went in, the output parses.
        EXPECT_NO_THROW(json::parse(w.str()));
    }
    // Long plain runs are passed over several bytes at a time: a byte that needs care is found
    // wherever it stands in such a run, also as the last byte of the text.
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x7f", "\x7f"},
        {"\xC3\xA9", "\xC3\xA9"}, {"\xff", "\xEF\xBF\xBD"}, {"\xE2\x82\xAC", "\xE2\x82\xAC"}};
    for (const auto& [in, out] : specials) {
        // Moves the special byte through offsets 0 to 17, more than two steps of eight bytes, so
        // it lands on each place within a step and on both sides of the boundaries. DEL and valid
        // multi-byte characters are in the list to show that they pass through unaltered.
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(at);
            JsonWriter w;
            w.string(std::string(at, 'a') + in + std::string(17 - at, 'b'));
            EXPECT_EQ(w.str(), "\"" + std::string(at, 'a') + out + std::string(17 - at, 'b') + "\"");
            JsonWriter last;
            // With nothing after it, the special byte falls into whatever remains after the last
            // full step.
            last.string(std::string(at, 'a') + in);
            EXPECT_EQ(last.str(), "\"" + std::string(at, 'a') + out + "\"");
        }
    }
    JsonWriter w;
    // The calls chain, and the writer puts in the commas. A whole double keeps its .0, so it still
    // reads as a float, and a large exponent is written with a plus sign. Here NaN becomes null,
    // unlike in query results, where it is a quoted text.
    w.begin_array().f64(0.1).f64(1.0).f64(-2.5e300).f64(std::nan("")).i64(-1).u64(0).boolean(true).null().end_array();
    EXPECT_EQ(w.str(), "[0.1,1.0,-2.5e+300,null,-1,0,true,null]");
}

}  // namespace
}  // namespace tavrino
