// CSV import on every kind: batches and their events, table creation, column mapping, typed
// columns, failures that keep the batches before them.
#include <gtest/gtest.h>

#include "import_fixture.hpp"
#include <sys/stat.h>

#include "importer/batch_insert.hpp"
#include "support/headless_process.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using test::csv_options;
using test::summary;
using V = std::vector<std::string>;

// Builds n records without a header, with ids counting up from `from`: records(10, 2601) gives ids
// 2601 to 2610. With n = 0 the text is empty, so a file made of header plus records(0) holds the
// header alone.
std::string records(int n, int from = 1) {
    std::string s;
    for (int i = from; i < from + n; ++i) s += std::to_string(i) + ",name " + std::to_string(i) + "\n";
    return s;
}

TEST(BatchInsertStatement, ColumnSelectionAndStatementText) {
    CsvRecord header;
    for (const char* f : {"id", "name", "email"}) {
        header.append(f);
        header.end_field();
    }
    // Only mapped fields are selected, under their target names. Positions count from zero, so
    // email, the third header field, is at 2.
    auto sel = select_columns(header, {{"email", "contact"}});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].column, "contact");
    EXPECT_EQ(sel[0].position, 2u);
    // An empty mapping selects the whole header under its own names. The dot in the table name
    // stays inside the quotes, so it does not split into schema and table.
    EXPECT_EQ(insert_statement("my.table", select_columns(header, {}), "postgres"),
              R"(INSERT INTO "my.table" ("id", "name", "email") VALUES ($1, $2, $3))");
    EXPECT_EQ(insert_statement("a`b", select_columns(header, {}), "mysql"),
              "INSERT INTO `a``b` (`id`, `name`, `email`) VALUES (?, ?, ?)");
    // A quote character inside a name is doubled, in the table and column names alike. The
    // position in the selection does not appear in the statement.
    EXPECT_EQ(insert_statement("q\"t", {{"c\"d", 0}}, "sqlite"), R"(INSERT INTO "q""t" ("c""d") VALUES (?))");
    // A header field wins over a position of the same text.
    CsvRecord numeric;
    for (const char* f : {"2", "b", "c"}) {
        numeric.append(f);
        numeric.end_field();
    }
    // The text "2" could mean the field named 2, at position 0, or the third field, at position 2.
    // Getting 0 shows that the name is looked up first.
    sel = select_columns(numeric, {{"2", "x"}});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].position, 0u);
    // No header field of that text: positions, or passed over.
    CsvRecord none;
    // With an empty header, each key can only be a position. One leading plus sign and leading
    // zeros are accepted, so all three keys mean position 1.
    for (const char* key : {"+1", "01", "1"}) {
        sel = select_columns(none, {{key, "x"}});
        ASSERT_EQ(sel.size(), 1u) << key;
        EXPECT_EQ(sel[0].position, 1u) << key;
    }
    // These keys are not plain unsigned 64-bit numbers, so the column is dropped without an error.
    // 18446744073709551616 is one more than the largest value that fits; the check after the loop
    // shows that the largest itself still parses.
    for (const char* key : {"-1", "+", "", " 1", "1.0", "1e2", "18446744073709551616", "++1"}) {
        EXPECT_TRUE(select_columns(none, {{key, "x"}}).empty()) << key;
    }
    EXPECT_EQ(parse_position("18446744073709551615"), std::optional<std::uint64_t>(18446744073709551615ULL));
}

TEST(BatchInsertStatement, CopyStatementAndDataQuoteOnlyWhatCopyWouldReadOtherwise) {
    // Column "far" points at position 7 while the records below have two fields. It is written as
    // an empty last field, which is why each expected line ends in a comma before its line feed.
    std::vector<SelectedColumn> cols = {{"a", 0}, {"b\"c", 1}, {"far", 7}};
    EXPECT_EQ(copy_statement("my.t", cols),
              R"(COPY "my.t" ("a", "b""c", "far") FROM STDIN (FORMAT csv, FORCE_NOT_NULL ("a", "b""c", "far")))");
    struct Case {
        std::vector<std::string> fields;
        std::string want;
    };
    // Commas, quotes and line breaks force quoting, because COPY would take them for structure. A
    // backslash or a tab inside a field means nothing special in CSV format and goes out bare.
    // Quotes within a quoted field are doubled.
    const Case cases[] = {
        {{"plain", "text"}, "plain,text,\n"},
        {{"", ""}, ",,\n"},  // unquoted empty: the empty text under FORCE_NOT_NULL
        {{"a,b", "say \"hi\""}, "\"a,b\",\"say \"\"hi\"\"\",\n"},
        {{"l1\nl2", "cr\rx"}, "\"l1\nl2\",\"cr\rx\",\n"},
        {{"\\.", "\\N"}, "\"\\.\",\"\\N\",\n"},  // a lone \. would end the data
        {{"a\\b", "tab\there"}, "a\\b,tab\there,\n"},
    };
    for (const auto& c : cases) {
        // A record is built field by field: append adds text to the current field and end_field
        // closes it. An empty text therefore still makes a field of its own.
        CsvRecord rec;
        for (const auto& f : c.fields) {
            rec.append(f);
            rec.end_field();
        }
        std::string out;
        append_copy_data(out, std::span<const CsvRecord>(&rec, 1), cols);
        EXPECT_EQ(out, c.want) << c.fields[0];
    }
}

class CsvImport : public ::testing::TestWithParam<DatabaseType> {
protected:
    void SetUp() override {
        TAVRINO_REQUIRE_KIND(GetParam());
        conn = f.add(GetParam());
    }
    // Quotes a name for the kind under test. Quote characters inside the name are not doubled, so
    // it suits only names without them; the test of odd table names does its own doubling.
    std::string q(const std::string& name) const {
        return GetParam() == DatabaseType::MySql ? "`" + name + "`" : "\"" + name + "\"";
    }
    test::ImportFixture f;
    std::string conn;
};

// Each expected line is one event in short form: status, rows processed and, for the last event,
// total and percentage. An event follows a full batch only: 2500 records in batches of 1000 give
// events at 1000 and 2000, and the last 500 show up only in the completion. With exactly 2000
// records no extra event comes for an empty third batch. A batch size of 0 works like 1, and a
// file with just a header still completes and leaves an empty table.
TEST_P(CsvImport, BatchesOfBatchSizeWithAnEventAfterEachFullOne) {
    struct Case {
        int records;
        std::uint64_t batch;
        V want;
    };
    const Case cases[] = {
        {2500, 1000, {"processing 1000", "processing 2000", "complete 2500 2500 100.0"}},
        {2000, 1000, {"processing 1000", "processing 2000", "complete 2000 2000 100.0"}},
        {3, 0, {"processing 1", "processing 2", "processing 3", "complete 3 3 100.0"}},
        {2, 1, {"processing 1", "processing 2", "complete 2 2 100.0"}},
        {0, 1000, {"complete 0 0 100.0"}},
    };
    for (const auto& c : cases) {
        // A new table for each case, so that the count below sees this case's rows alone.
        std::string table = test::unique_table("csv");
        std::string path = f.file(table + ".csv", "id,name\n" + records(c.records));
        EXPECT_EQ(summary(f.csv(conn, csv_options(path, table, true, c.batch))), c.want) << c.records;
        EXPECT_EQ(f.count(conn, table), c.records);
    }
}

TEST_P(CsvImport, CreatedTableHasTextColumnsNamedByTheHeaderAndKeepsValuesAsText) {
    std::string table = test::unique_table("csv");
    // The input starts with a UTF-8 byte order mark, which must not become part of the first
    // column's name. The space before Name is kept as part of that name.
    std::string path = f.file("t.csv", "\xEF\xBB\xBFId, Name,note\r\n007,\"a,b\",\r\n1.50,\"x\ny\",\"q\"\"q\"\r\n");
    EXPECT_EQ(summary(f.csv(conn, csv_options(path, table))), V{"complete 2 2 100.0"});
    // The mixed-case names need quoting because PostgreSQL folds unquoted ones to lower case. The
    // expected 007 and 1.50 would lose their zeros if the columns were numeric.
    auto v = f.must(conn, "SELECT " + q("Id") + ", " + q(" Name") + ", note FROM " + table + " ORDER BY " + q("Id"));
    EXPECT_EQ(v["rows"], json::parse(R"([["007","a,b",""],["1.50","x\ny","q\"q"]])"));
}

TEST_P(CsvImport, FailuresAndTheirTexts) {
    std::string table = test::unique_table("csv");
    struct Case {
        const char* name;
        std::string text;
        json options;
        V want;
    };
    // Lays a case's changes over the default options, key by key. Only the path of c.csv goes into
    // the options, so the cases can be built before the file is written.
    auto opts = [&](json changes) {
        json o = csv_options(f.dir.path() + "/c.csv", table);
        for (auto it = changes.begin(); it != changes.end(); ++it) o[it.key()] = it.value();
        return o;
    };
    // The outcome for an empty file depends on table creation: with it there is no header to take
    // columns from, which is an error; without it there is nothing to insert and the import
    // completes, even though the table does not exist.
    const Case cases[] = {
        {"empty file", "", opts({}), {"error 0 Could not determine columns for table creation"}},
        {"no header, no mapping", "1,2\n", opts({{"has_header", false}}),
         {"error 0 Cannot create table without headers or column mapping"}},
        {"extra selected", "1,2\n", opts({{"has_header", false}, {"create_table_if_missing", false}}),
         {"error 0 No valid columns found for mapping"}},
        {"delimiter beyond ASCII", "a\n1\n", opts({{"delimiter", "é"}}),
         {"error 0 The delimiter must be exactly one ASCII character"}},
        {"missing file", "", opts({{"file_path", f.dir.path() + "/none.csv"}}),
         {"error 0 No such file or directory (os error 2)"}},
        {"empty file without creation", "", opts({{"create_table_if_missing", false}}), {"complete 0 0 100.0"}},
    };
    for (const auto& c : cases) {
        // The cases share one file, rewritten before each import. The missing-file case ignores
        // it, since its options name another path.
        test::write_file(f.dir.path() + "/c.csv", c.text);
        EXPECT_EQ(summary(f.csv(conn, c.options)), c.want) << c.name;
    }
    // Nothing was created by any of them.
    EXPECT_FALSE(f.query(conn, "SELECT COUNT(*) FROM " + table).ok);
    // A missing file is reported before a connection that is not open.
    std::string other = Uuid::random_v4().to_string();
    EXPECT_EQ(summary(f.csv(other, opts({{"file_path", "/nonexistent/x.csv"}}))),
              V{"error 0 No such file or directory (os error 2)"});
    // Now the file exists, so the same unknown connection id gets past the file check and is
    // itself reported.
    test::write_file(f.dir.path() + "/c.csv", "a\n1\n");
    EXPECT_EQ(summary(f.csv(other, opts({}))), V{"error 0 Connection not found"});
}

TEST_P(CsvImport, ARefusedRecordKeepsTheCommittedBatchesAndNamesTheRecord) {
    std::string table = test::unique_table("csv");
    std::string text = "id,name\n" + records(2599) + "2600,too,many\n" + records(10, 2601);
    std::string path = f.file("bad.csv", text);
    EXPECT_EQ(summary(f.csv(conn, csv_options(path, table))),
              (V{"processing 1000", "processing 2000",
                 "error 0 CSV error: record 2600 (line 2601): found 3 fields, but the header row has 2"}));
    EXPECT_EQ(f.count(conn, table), 2000);
}

TEST_P(CsvImport, AConstraintViolationRollsBackItsWholeBatchOnly) {
    std::string table = test::unique_table("csv");
    f.must(conn, "CREATE TABLE " + table + " (id VARCHAR(20) PRIMARY KEY, name VARCHAR(40))");
    // Id 7 is already committed with the first batch when it comes again as record 1501. That is
    // the 501st record of the second batch, so a number counted within the batch would read 501.
    std::string path = f.file("dup.csv", "id,name\n" + records(1500) + "7,again\n" + records(100, 1501));
    auto events = summary(f.csv(conn, csv_options(path, table, false)));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "processing 1000");
    // Named by its place in the file, not in its batch.
    EXPECT_EQ(events[1].rfind("error 0 record 1501 (line 1502): ", 0), 0u) << events[1];
    // The 500 good records ahead of the duplicate in the second batch are rolled back too.
    EXPECT_EQ(f.count(conn, table), 1000);
}

TEST_P(CsvImport, MappingByNameOrPositionIntoAnExistingTable) {
    std::string table = test::unique_table("csv");
    f.must(conn, "CREATE TABLE " + table + " (contact VARCHAR(40), idx VARCHAR(40), extra VARCHAR(40))");
    std::string path = f.file("m.csv", "id,name,email\n1,ann,a@x\n2,bob,\n");
    json o = csv_options(path, table, true);
    // The library reads a list made up of two-element pairs with text first as an object, so this
    // is a map from source to column. "email" matches the header; "0" and "9" match no header
    // field and are taken as positions; "missing" is neither and is passed over, so column x,
    // which the table lacks, never reaches the insert.
    o["column_mapping"] = {{"email", "contact"}, {"0", "idx"}, {"9", "extra"}, {"missing", "x"}};
    EXPECT_EQ(summary(f.csv(conn, o)), V{"complete 2 2 100.0"});
    auto v = f.must(conn, "SELECT contact, idx, extra FROM " + table + " ORDER BY idx");
    // An empty field and a position past the record's end are empty texts, not NULL.
    EXPECT_EQ(v["rows"], json::parse(R"([["a@x","1",""],["","2",""]])"));
}

TEST_P(CsvImport, TableCreatedFromTheMappingHasItsColumnsOnly) {
    std::string table = test::unique_table("csv");
    std::string path = f.file("cm.csv", "id,name,email\n1,ann,a@x\n");
    json o = csv_options(path, table, true);
    o["column_mapping"] = {{"email", "contact"}, {"id", "ident"}};
    EXPECT_EQ(summary(f.csv(conn, o)), V{"complete 1 1 100.0"});
    auto v = f.must(conn, "SELECT * FROM " + table);
    // The columns follow the order of the mapping's keys, email before id, and not the order of
    // the file, where id comes first.
    EXPECT_EQ(v["columns"], json({"contact", "ident"}));
    EXPECT_EQ(v["rows"], json::parse(R"([["a@x","1"]])"));
}

TEST_P(CsvImport, SkipRowsPassesOverDataRecordsAfterTheHeader) {
    std::string table = test::unique_table("csv");
    // The header is not counted in skip_rows, so records 1 and 2 are passed over. The second is
    // one field short, and the import still completes.
    std::string path = f.file("s.csv", "id,name\n1,a\n2\n3,c\n4,d\n");
    json o = csv_options(path, table);
    o["skip_rows"] = 2;
    EXPECT_EQ(summary(f.csv(conn, o)), V{"complete 2 2 100.0"});
    EXPECT_EQ(f.must(conn, "SELECT id FROM " + table + " ORDER BY id")["rows"], json::parse(R"([["3"],["4"]])"));
}

TEST_P(CsvImport, TableNamesAreOneQuotedIdentifier) {
    std::string table = test::unique_table("my.t") + (GetParam() == DatabaseType::MySql ? "`x" : "\"x");
    std::string path = f.file("n.csv", "a\n1\n");
    EXPECT_EQ(summary(f.csv(conn, csv_options(path, table))), V{"complete 1 1 100.0"});
    char qc = GetParam() == DatabaseType::MySql ? '`' : '"';
    std::string name;
    // count puts its argument into SQL as it stands, so the name is quoted here by hand: each
    // quote character in it is doubled and the whole is wrapped in a pair.
    for (char c : table) {
        name.push_back(c);
        if (c == qc) name.push_back(c);
    }
    EXPECT_EQ(f.count(conn, std::string(1, qc) + name + std::string(1, qc)), 1);
}

// Runs each CsvImport test once for every database kind. The lambda puts the kind's name into the
// test name in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Kinds, CsvImport, ::testing::ValuesIn(test::all_kinds()),
                         [](const auto& info) { return test::kind_name(info.param); });

TEST(CsvImportPostgres, TypedColumnsOfAnExistingTableTakeTheirTexts) {
    TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
    test::ImportFixture f;
    std::string conn = f.add(DatabaseType::Postgres);
    std::string table = test::unique_table("typed");
    f.must(conn, "CREATE TABLE " + table + " (n integer, d numeric(12,3), day date, t text)");
    std::string path = f.file("typed.csv", "n,d,day,t\n1,2.500,2024-02-29,\"a, b\"\n-7,0.001,1999-12-31,\"l1\nl2\"\n");
    EXPECT_EQ(summary(f.csv(conn, test::csv_options(path, table, false))), V{"complete 2 2 100.0"});
    // The casts to text let the comparison see the exact digits: numeric(12,3) keeps the scale, so
    // 2.500 stays 2.500. Column n is not cast and arrives as a JSON number, which also makes -7
    // sort before 1.
    auto v = f.must(conn, "SELECT n, d::text, day::text, t FROM " + table + " ORDER BY n");
    EXPECT_EQ(v["rows"], json::parse(R"([[-7,"0.001","1999-12-31","l1\nl2"],[1,"2.500","2024-02-29","a, b"]])"));
}

}  // namespace
}  // namespace tavrino

namespace tavrino {
namespace {

// ---- through the headless front door, beside psql's \copy ----

class HeadlessCsv : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRINO_REQUIRE_KIND(DatabaseType::Postgres);
        conn = Uuid::random_v4().to_string();
        json a = hl.call("connect", {{"config", test::config_for(DatabaseType::Postgres, conn, "")},
                                     {"password", *test::env("TAVRINO_PG_PASSWORD")}});
        ASSERT_TRUE(a.contains("ok")) << a.dump();
    }
    // Starts an import and blocks until it has ended, then returns the payloads of its progress
    // events. The call's own answer is just null; success or failure is told by the last event, so
    // callers must look at its status.
    std::vector<json> import(const std::string& path, const std::string& table, bool create) {
        // Each import gets its own id, so events of an earlier import in the same test are not
        // mistaken for this one's. The fixture is built anew for each test, so the first id is
        // csv1, which one test compares literally.
        std::string id = "csv" + std::to_string(++n_);
        json a = hl.call("import_csv", {{"connectionId", conn}, {"importId", id},
                                        {"options", test::csv_options(path, table, create)}});
        EXPECT_EQ(a.value("ok", json("not null")), json(nullptr)) << a.dump();
        // Any status other than "processing" ends the wait, so a failed import ends it as well as
        // a complete one. Lines without an "event" key are tested first and skipped, since they
        // need not have a payload.
        EXPECT_TRUE(hl.wait([&](const std::vector<json>& lines) {
            for (const auto& l : lines) {
                if (l.contains("event") && l["payload"].value("import_id", "") == id &&
                    l["payload"]["status"] != "processing") {
                    return true;
                }
            }
            return false;
        }));
        std::vector<json> out;
        for (const auto& l : hl.events_where("import_id", id)) {
            EXPECT_EQ(l["event"], "import-progress");
            out.push_back(l["payload"]);
        }
        return out;
    }
    std::string psql(const std::string& sql) { return test::psql(*test::env("TAVRINO_PG_DB"), sql); }

    // Members are destroyed in reverse order, so the process object goes before the directory
    // holding the files it was given.
    test::TempDir dir;
    test::HeadlessProcess hl;
    std::string conn;
    int n_ = 0;
};

// 2,500 records without empty fields: quoted commas, embedded line feeds, CRLF line ends.
std::string awkward_csv(int n, int extra_field_at = 0) {
    std::string s = "id,label,body,tail\r\n";
    for (int i = 1; i <= n; ++i) {
        std::string k = std::to_string(i);
        // Record 7 has the fields 7, "label, 7", a body of two lines with a quoted 7 in the
        // second, and t7. The line feed in the body makes each record take two lines of the file,
        // which matters for line numbers in error texts.
        s += k + ",\"label, " + k + "\",\"first " + k + "\nsecond \"\"" + k + "\"\"\"," + "t" + k;
        // Records count from 1, so the default of 0 adds the extra field to none of them.
        if (i == extra_field_at) s += ",extra";
        s += "\r\n";
    }
    return s;
}

TEST_F(HeadlessCsv, EqualsWhatPsqlCopyLoadsIntoTextColumns) {
    std::string path = dir.path() + "/awkward.csv";
    test::write_file(path, awkward_csv(2500));
    // Gives other accounts the right to enter the directory, which psql needs if it runs under one
    // of them: \copy reads the file on the client side.
    chmod(dir.path().c_str(), 0755);
    std::string table = test::unique_table("hlcsv"), ref = table + "_ref";
    auto events = import(path, table, true);
    ASSERT_EQ(events.size(), 3u);
    // Compares the whole serialized payload, so that the null fields are pinned too: the total and
    // the percentage are not known while rows are still being read.
    EXPECT_EQ(events[0].dump(), R"({"error":null,"import_id":"csv1","percentage":null,"rows_processed":1000,"status":"processing","total_rows":null})");
    EXPECT_EQ(events[1]["rows_processed"], 2000);
    EXPECT_EQ(events[2]["status"], "complete");
    EXPECT_EQ(events[2]["rows_processed"], 2500);
    EXPECT_EQ(events[2]["total_rows"], 2500);
    // The library treats 100 and 100.0 as equal numbers, so only the serialized text shows that
    // the percentage is sent as a floating-point value.
    EXPECT_EQ(events[2]["percentage"].dump(), "100.0");
    psql("CREATE TABLE " + ref + " (id text, label text, body text, tail text)");
    std::string out = psql("\\copy " + ref + " FROM " + test::shell_quote(path) + " csv header");
    // Reduces a table to its row count and one hash over its rows as text. Sorting the rows first
    // makes the result independent of the order in which they were inserted.
    auto digest = [&](const std::string& t) {
        return psql("SELECT count(*), md5(string_agg(x::text, E'\\n' ORDER BY x::text)) FROM " + t + " x");
    };
    // Checked before the two digests are compared, because two loads that failed alike would also
    // give equal results.
    EXPECT_EQ(digest(ref).substr(0, 5), "2500|") << out;
    EXPECT_EQ(digest(table), digest(ref));
    EXPECT_EQ(psql("SELECT body FROM " + table + " WHERE id = '7'"), "first 7\nsecond \"7\"\n");
    psql("DROP TABLE " + ref + "; DROP TABLE " + table);
}

TEST_F(HeadlessCsv, TypedColumnsOfAnExistingTable) {
    std::string path = dir.path() + "/typed.csv";
    test::write_file(path, "n,d,day,t\n1,12.345,2024-02-29,\"a, b\"\n-20,0,1970-01-01,\"x\ny\"\n300,-1.5,2000-12-31,z\n");
    std::string table = test::unique_table("typed");
    psql("CREATE TABLE " + table + " (n integer, d numeric, day date, t text)");
    auto events = import(path, table, false);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"], "complete") << events[0].dump();
    EXPECT_EQ(psql("SELECT n, d, day, t FROM " + table + " ORDER BY n"),
              "-20|0|1970-01-01|x\ny\n1|12.345|2024-02-29|a, b\n300|-1.5|2000-12-31|z\n");
    // The sums work only on real numeric columns: 1 - 20 + 300 = 281 and 12.345 + 0 - 1.5 =
    // 10.845.
    EXPECT_EQ(psql("SELECT sum(n), sum(d) FROM " + table), "281|10.845\n");
    psql("DROP TABLE " + table);
}

TEST_F(HeadlessCsv, ARecordWithOneFieldTooManyKeepsTheTwoCommittedBatches) {
    std::string path = dir.path() + "/bad.csv";
    test::write_file(path, awkward_csv(3000, 2600));
    std::string table = test::unique_table("bad");
    auto events = import(path, table, true);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["rows_processed"], 1000);
    EXPECT_EQ(events[1]["rows_processed"], 2000);
    EXPECT_EQ(events[2]["status"], "error");
    EXPECT_EQ(events[2]["rows_processed"], 0);
    EXPECT_EQ(events[2]["error"], "CSV error: record 2600 (line 5200): found 5 fields, but the header row has 4");
    // The created table has text columns, so the ids are cast to compare as numbers; as text the
    // largest would be 999. The result shows that exactly records 1 to 2000 were kept.
    EXPECT_EQ(psql("SELECT count(*), min(id::int), max(id::int) FROM " + table), "2000|1|2000\n");
    psql("DROP TABLE " + table);
}

}  // namespace
}  // namespace tavrino
