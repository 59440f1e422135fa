// The export's file writers: CSV records, the buffered and the replacing file, the per-table
// CSV / JSON / SQL writers, the file names of multi-table exports, the table-view writers and
// the export records.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "exporter/csv_writer.hpp"
#include "exporter/export_claims.hpp"
#include "exporter/export_records.hpp"
#include "exporter/file_sink.hpp"
#include "exporter/table_writers.hpp"
#include "exporter/view_export.hpp"
#include "support/test_support.hpp"

namespace tavrino::exporter {
namespace {

// The sinks buffer what they are given, so call this only after the sink has been closed or
// destroyed; before that, the end of the file may be missing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// SQLite-shaped rows (storage classes decide), built by hand.
class Rows final : public RawRow {
public:
    // Sets only the name of each column and leaves the other members at their defaults, so these
    // rows carry no real type information from a database.
    explicit Rows(std::vector<std::string> names) {
        for (auto& n : names) columns_.push_back(RawColumn{std::move(n)});
    }
    // Must be called before cell(), with one entry per column, because cell() indexes texts_
    // without a check. nullopt stands for NULL.
    void set(std::vector<std::optional<std::string>> texts) { texts_ = std::move(texts); }
    std::size_t size() const override { return columns_.size(); }
    const RawColumn& column(std::size_t i) const override { return columns_[i]; }
    // The cell points into texts_ and does not own its bytes, so it is valid only until the next
    // set(). For nullopt the default cell is returned, which the writers treat as NULL.
    RawCell cell(std::size_t i) const override {
        RawCell c;
        if (texts_[i]) {
            c.storage = RawCell::Storage::Text;
            c.data = texts_[i]->data();
            c.size = texts_[i]->size();
        }
        return c;
    }

private:
    std::vector<RawColumn> columns_;
    // The current row, parallel to columns_: entry i belongs to column i.
    std::vector<std::optional<std::string>> texts_;
};

TEST(ExportWritersTest, CsvRecords) {
    struct Case {
        std::vector<std::string> fields;
        std::string want;
    };
    // A comma, a double quote, a line feed or a carriage return forces quotes; backslashes and
    // blanks do not. A lone empty field becomes two double quotes, since a bare line end would
    // look like an empty line. Two empty fields need no quotes because the comma shows them. A
    // record without fields is written like a lone empty one.
    const Case cases[] = {
        {{"a", "b"}, "a,b\n"},
        {{"a,b", "c"}, "\"a,b\",c\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
        {{"line\nfeed", "cr\r"}, "\"line\nfeed\",\"cr\r\"\n"},
        {{"C:\\temp", " pad "}, "C:\\temp, pad \n"},
        {{""}, "\"\"\n"},
        {{}, "\"\"\n"},
        {{"", ""}, ",\n"},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.path() + "/r.csv";
        {
            FileSink sink(path);
            // Each case needs its own writer, because the first record fixes the number of fields
            // for those that follow.
            CsvWriter w(sink);
            for (const auto& f : c.fields) w.field(f);
            w.end_record();
            sink.close();
        }
        EXPECT_EQ(slurp(path), c.want);
    }
}

TEST(ExportWritersTest, CsvRecordsKeepTheFirstRecordsFieldCount) {
    test::TempDir dir;
    FileSink sink(dir.path() + "/r.csv");
    CsvWriter w(sink);
    w.field("a");
    w.field("b");
    w.end_record();
    w.field("x");
    try {
        // The count is checked when the record ends, since only then is it known that no further
        // field is coming. Two fields were set by the first record, and this one has one.
        w.end_record();
        FAIL() << "a short record was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "found record with 1 fields, but the previous record has 2 fields");
    }
}

TEST(ExportWritersTest, FileSinkWritesEverythingAndReportsTheSystemsMessage) {
    test::TempDir dir;
    std::string path = dir.path() + "/big.txt";
    std::string want;
    {
        FileSink sink(path);
        // Mixes empty, short and long pieces: the letters run from 0 to 96 per piece, and every
        // third piece gets 9000 more. Piece 0 is just 9000 times 'z', piece 1 is a single 'b'.
        // Small writes and large ones thus alternate, and any lost or swapped part shows in the
        // comparison.
        for (int i = 0; i < 5000; ++i) {
            std::string piece(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
            piece += std::string(i % 3 == 0 ? 9000 : 0, 'z');
            want += piece;
            sink.write(piece);
        }
        // The destructor writes out what is left.
    }
    EXPECT_EQ(slurp(path), want);

    // An existing file is emptied.
    { FileSink sink(path); }
    // Nothing was written through that sink, so it is opening the file that empties it, not the
    // first write.
    EXPECT_EQ(slurp(path), "");

    try {
        // The file is opened in the constructor, so a missing folder is reported there, as the
        // path followed by the system's message.
        FileSink sink(dir.path() + "/missing/x.csv");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), dir.path() + "/missing/x.csv: No such file or directory");
    }
}

TEST(ExportWritersTest, ReplacingFileTouchesTheTargetOnlyWhenCommitted) {
    test::TempDir dir;
    std::string target = dir.path() + "/out.json";
    {
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before it is used again.
        std::ofstream(target) << "old";
    }
    ::chmod(target.c_str(), 0640);
    {
        ReplacingFile f(target);
        f.sink().write("half");
        // Not committed: the target keeps its content and the temporary file goes.
    }
    EXPECT_EQ(slurp(target), "old");
    {
        ReplacingFile f(target);
        f.sink().write("new");
        // Only this call puts the new content in place of the old; leaving the scope without it
        // discards the content, as the block above shows.
        f.commit();
    }
    EXPECT_EQ(slurp(target), "new");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The replaced file keeps the mode 0640 that the target had before. The mask removes the
    // file-type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing else is left in the folder.
    int entries = 0;
    // Counts what both the abandoned and the committed file left behind; a forgotten temporary
    // file would make it 2 or more.
    for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(ExportWritersTest, TableFilePaths) {
    struct Case {
        std::string table;
        std::size_t count;
        std::string want;
    };
    // Up to one table, the path is used as given; from two on, "_<table>.csv" is appended. Slashes
    // and control characters, 0x7f included, become underscores, while dots and UTF-8 letters
    // stay, so "../x" turns into ".._x" and cannot leave the folder. The name with the NUL is
    // built with its length of 6, since a plain C string would end at the NUL; n, NUL, l and three
    // more control bytes give "n_l___".
    const Case cases[] = {
        {"users", 1, "/d/out.csv"},
        {"users", 0, "/d/out.csv"},
        {"users", 2, "/d/out.csv_users.csv"},
        {"a/b", 2, "/d/out.csv_a_b.csv"},
        {"../x", 3, "/d/out.csv_.._x.csv"},
        {std::string("n\0l\x01\n\x7f", 6), 2, "/d/out.csv_n_l___.csv"},
        {"naïve", 2, "/d/out.csv_naïve.csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(table_file_path("/d/out.csv", c.table, c.count, "csv"), c.want) << c.table;
}

TEST(ExportWritersTest, TableWritersLayOutTheirFiles) {
    test::TempDir dir;
    const std::string path = dir.path() + "/t";
    // Writes one table to the shared path and returns the file. Each call opens the path anew,
    // which empties it. finish() has to come before close(), because it still writes the closing
    // text through the sink.
    auto write_table = [&](const char* format, std::vector<std::vector<std::optional<std::string>>> rows) {
        FileSink sink(path);
        std::unique_ptr<TableWriter> w;
        if (std::string(format) == "csv") w = std::make_unique<CsvTableWriter>(sink, DatabaseType::Sqlite);
        if (std::string(format) == "json") w = std::make_unique<JsonTableWriter>(sink, DatabaseType::Sqlite);
        if (std::string(format) == "sql") w = std::make_unique<SqlTableWriter>(sink, DatabaseType::Sqlite, "t");
        // The names are deliberately out of order, so that the JSON cases show sorting while CSV
        // and SQL show the order of the columns.
        Rows r({"name", "id", "Age"});
        for (auto& row : rows) {
            r.set(row);
            w->row(r);
        }
        w->finish();
        sink.close();
        return slurp(path);
    };
    // The header is written along with the first row, so a table without rows leaves the file
    // empty. The view writer differs: it writes its header even then.
    EXPECT_EQ(write_table("csv", {}), "");
    EXPECT_EQ(write_table("csv", {{"a,b", std::nullopt, "3"}}), "name,id,Age\n\"a,b\",,3\n");
    EXPECT_EQ(write_table("json", {}), "[\n\n]");
    // Keys are sorted by byte value, so the capital in "Age" puts it before "id" and "name".
    // Objects are separated by a comma and a line feed, with none after the last.
    EXPECT_EQ(write_table("json", {{"x", "1", std::nullopt}, {"y\n", "2", "3"}}),
              "[\n{\"Age\":null,\"id\":\"1\",\"name\":\"x\"},\n{\"Age\":\"3\",\"id\":\"2\",\"name\":\"y\\n\"}\n]");
    // The empty line that ends a table's part of the script is written even when there were no
    // rows.
    EXPECT_EQ(write_table("sql", {}), "\n");
    EXPECT_EQ(write_table("sql", {{"o'k", "1", std::nullopt}}),
              "INSERT INTO \"t\" (\"name\", \"id\", \"Age\") VALUES ('o''k', '1', NULL);\n\n");

    // One column whose first value is NULL: the record is two double quotes.
    FileSink sink(path);
    CsvTableWriter w(sink, DatabaseType::Sqlite);
    Rows r({"only"});
    r.set({std::nullopt});
    w.row(r);
    sink.close();
    EXPECT_EQ(slurp(path), "only\n\"\"\n");
}

TEST(ExportWritersTest, AFileOrAnIdIsHeldByOneExportAtATime) {
    test::TempDir dir;
    const std::string a = dir.path() + "/a.sql";
    // Returns the message of a refusal, or "" when the claim was granted. A granted claim is not
    // kept: it is destroyed at once, so the id and the paths are free again for the next check.
    auto refused = [](const std::optional<std::string>& id, const std::vector<std::string>& paths) {
        try {
            ExportClaim::take(id, paths);
            return std::string();
        } catch (const Error& e) {
            return std::string(e.what());
        }
    };
    // Held in a variable so that the id and both files stay taken during the refusals below.
    auto held = ExportClaim::take(std::string("e1"), {a, dir.path() + "/b.csv"});
    // The same file however it is spelled; the path is named as given.
    EXPECT_EQ(refused(std::string("e2"), {dir.path() + "/./a.sql"}), dir.path() + "/./a.sql is being written by another export");
    // A claim without an id is still checked by its paths. Folder x does not exist, yet the path
    // is recognised as b.csv.
    EXPECT_EQ(refused(std::nullopt, {dir.path() + "/x/../b.csv"}), dir.path() + "/x/../b.csv is being written by another export");
    // The file c.sql is free here; the id alone is the reason for the refusal.
    EXPECT_EQ(refused(std::string("e1"), {dir.path() + "/c.sql"}), "An export with the id e1 is still running");
    // A refused claim takes nothing: c.sql is free.
    EXPECT_EQ(refused(std::string("e3"), {dir.path() + "/c.sql"}), "");
    held->release();
    // A second release must do nothing, so an owner may release early and still let the claim be
    // destroyed later.
    held->release();
    // The id e1 is available again after the release, and a path listed twice in one claim does
    // not collide with itself.
    EXPECT_EQ(refused(std::string("e1"), {a, a}), "");
    {
        auto again = ExportClaim::take(std::string("e4"), {a});
    }
    // Destroyed: given back.
    EXPECT_EQ(refused(std::string("e4"), {a}), "");
    // Lists the files that an export would write. CSV and JSON give one file per table once there
    // are several, SQL always a single script. A format that is not matched exactly, such as
    // "CSV", gives no files.
    EXPECT_EQ(export_targets({"t1", "t2"}, "/o", "csv"), (std::vector<std::string>{"/o_t1.csv", "/o_t2.csv"}));
    EXPECT_EQ(export_targets({"t1"}, "/o", "json"), (std::vector<std::string>{"/o"}));
    EXPECT_EQ(export_targets({"t1", "t2"}, "/o", "sql"), (std::vector<std::string>{"/o"}));
    EXPECT_TRUE(export_targets({"t1"}, "/o", "CSV").empty());
}

TEST(ExportWritersTest, ObjectMembersAreSortedAndTheLaterOfTwoNamesWins) {
    auto m = object_members({"b", "a", "ID", "id", "a", "id2"});
    // Each pair holds a column index and its name, in byte order of the names. "a" occurs at 1 and
    // 4, and the later index wins. "ID" and "id" differ in case and both stay.
    std::vector<std::pair<std::size_t, std::string>> want = {{2, "ID"}, {4, "a"}, {0, "b"}, {3, "id"}, {5, "id2"}};
    EXPECT_EQ(m, want);
}

TEST(ExportWritersTest, ViewCellConverters) {
    struct Case {
        Cell cell;
        std::string csv;
    };
    // The converter yields plain text and adds no CSV quotes; that is left to the CSV writer. NULL
    // becomes an empty text, the largest unsigned 64-bit number must not turn negative, and a
    // whole double keeps its ".0".
    const Case cases[] = {
        {std::monostate{}, ""},
        {true, "true"},
        {std::int64_t{-3}, "-3"},
        {std::uint64_t{18446744073709551615ULL}, "18446744073709551615"},
        {3.0, "3.0"},
        {1e16, "1e+16"},
        {std::string("O'Brien"), "O'Brien"},
        {std::string("C:\\temp"), "C:\\temp"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_cell_to_csv_field(c.cell), c.csv);
}

TEST(ExportWritersTest, ViewWritersLayOutTheirFiles) {
    test::TempDir dir;
    const std::string path = dir.path() + "/v";
    // Follows the order of calls used for every view writer: columns once, then the rows, then
    // finish, and only then the sink's close. The insert target is passed for CSV and JSON too,
    // although it does not show in their output.
    auto write_view = [&](ViewFormat f, DatabaseType kind, std::vector<std::string> cols, std::vector<Row> rows) {
        FileSink sink(path);
        auto w = make_view_writer(f, sink, kind, InsertTarget{"\"t\"\"x\"", {}, {}});
        w->columns(cols);
        for (const auto& r : rows) w->row(r);
        w->finish();
        sink.close();
        return slurp(path);
    };
    const std::vector<std::string> cols = {"b", "a"};
    const std::vector<Row> rows = {{std::int64_t{1}, std::string("x,y")}, {std::monostate{}, 2.5}};
    EXPECT_EQ(write_view(ViewFormat::Csv, DatabaseType::Postgres, cols, {}), "b,a\n");
    // With no columns the header is a record without fields, which CSV writes as two double
    // quotes.
    EXPECT_EQ(write_view(ViewFormat::Csv, DatabaseType::Postgres, {}, {}), "\"\"\n");
    EXPECT_EQ(write_view(ViewFormat::Csv, DatabaseType::Postgres, cols, rows), "b,a\n1,\"x,y\"\n,2.5\n");
    EXPECT_EQ(write_view(ViewFormat::Json, DatabaseType::Postgres, cols, {}), "[]");
    // The keys appear as "a", "b" although the columns come as b, a; each value must still follow
    // its own column.
    EXPECT_EQ(write_view(ViewFormat::Json, DatabaseType::Postgres, cols, rows),
              "[\n  {\n    \"a\": \"x,y\",\n    \"b\": 1\n  },\n  {\n    \"a\": 2.5,\n    \"b\": null\n  }\n]");
    // The pretty JSON reads back as the same rows.
    auto parsed = nlohmann::json::parse(write_view(ViewFormat::Json, DatabaseType::Postgres, cols, rows));
    EXPECT_EQ(parsed[1]["a"], 2.5);

    // SQL: the rows as delivered, through the script export's INSERT writer; generated columns
    // left out, a MySQL script opened with its character set.
    auto write_sql = [&](DatabaseType kind, InsertTarget target, std::vector<std::vector<std::optional<std::string>>> rs) {
        FileSink sink(path);
        auto w = make_view_writer(ViewFormat::Sql, sink, kind, std::move(target));
        // Tells the caller to deliver rows through raw_row instead of row. The SQL text is made
        // from the values as the database gave them.
        EXPECT_TRUE(w->wants_raw());
        w->columns({"name", "id", "Age"});
        Rows r({"name", "id", "Age"});
        for (auto& row : rs) {
            r.set(row);
            w->raw_row(r);
        }
        w->finish();
        sink.close();
        return slurp(path);
    };
    // Without rows the script is empty, and it has no empty line at its end, unlike the per-table
    // SQL writer.
    EXPECT_EQ(write_sql(DatabaseType::Sqlite, {"\"t\"", {}, {}}, {}), "");
    // The second member of the target lists columns to leave out. "Age" is dropped from the names
    // and from every row's values alike, so the remaining values stay with their columns.
    EXPECT_EQ(write_sql(DatabaseType::Sqlite, {"\"s\".\"t\"", {"Age"}, {}}, {{"o'k", "1", "2"}, {std::nullopt, "x", std::nullopt}}),
              "INSERT INTO \"s\".\"t\" (\"name\", \"id\") VALUES ('o''k', '1');\n"
              "INSERT INTO \"s\".\"t\" (\"name\", \"id\") VALUES (NULL, 'x');\n");
    EXPECT_EQ(write_sql(DatabaseType::MySql, {"`t`", {}, {}}, {}), "");
    // (Hand-made MySQL columns are of type code 0, DECIMAL: a decimal text goes bare.)
    EXPECT_EQ(write_sql(DatabaseType::MySql, {"`t`", {"id"}, {}}, {{"a\\b", "1", "2"}, {"c", "1", "2"}}),
              "SET NAMES utf8mb4;\nINSERT INTO `t` (`name`, `Age`) VALUES ('a\\\\b', 2);\n"
              "INSERT INTO `t` (`name`, `Age`) VALUES ('c', 2);\n");
    // The third member lists identity columns that are always generated. As "id" is among the
    // columns written, the statement needs its override.
    EXPECT_EQ(write_sql(DatabaseType::Postgres, {"\"t\"", {"Age"}, {"id"}}, {{"a", "1", "2"}}),
              "INSERT INTO \"t\" (\"name\", \"id\") OVERRIDING SYSTEM VALUE VALUES ('a', '1');\n");
    // An always-identity column that the statement does not list needs no override.
    EXPECT_EQ(write_sql(DatabaseType::Postgres, {"\"t\"", {"id"}, {"id"}}, {{"a", "1", "2"}}),
              "INSERT INTO \"t\" (\"name\", \"Age\") VALUES ('a', '2');\n");
}

TEST(ExportWritersTest, ViewFormatIsComparedExactly) {
    EXPECT_EQ(parse_view_format("csv"), ViewFormat::Csv);
    EXPECT_EQ(parse_view_format("json"), ViewFormat::Json);
    EXPECT_EQ(parse_view_format("sql"), ViewFormat::Sql);
    // Nothing is trimmed or folded: another case, a blank before or after, and the empty text are
    // all refused.
    for (const char* bad : {"CSV", "XML", " csv", "", "json "}) {
        try {
            parse_view_format(bad);
            FAIL() << bad;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "Unsupported export format");
        }
    }
}

TEST(ExportWritersTest, ExportOptionsReader) {
    struct Case {
        const char* json;
        const char* error;  // nullptr: accepted
    };
    // Options may come as an object or as an array in field order. Unknown keys are ignored, and
    // the format is not checked here, so "x" passes. When several fields are missing, the first in
    // field order is named: tables, although format and include_schema are absent too. A wrong
    // type is reported before missing fields, and an array must have exactly 5 elements.
    const Case cases[] = {
        {R"({"tables":["a"],"output_path":"/o","format":"csv","include_schema":false,"include_data":true})", nullptr},
        {R"({"tables":[],"output_path":"/o","format":"x","include_schema":true,"include_data":true,"extra":1})", nullptr},
        {R"([["a","b"],"/o","sql",true,false])", nullptr},
        {R"({"tables":["a"],"output_path":"/o","format":"csv","include_schema":false})", "missing field `include_data`"},
        {R"({"output_path":"/o","include_data":true})", "missing field `tables`"},
        {R"({"tables":"a","output_path":"/o","format":"csv","include_schema":false,"include_data":true})",
         "invalid type: string \"a\", expected a sequence"},
        {R"({"tables":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"include_schema":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"([["a"],"/o","csv",true])", "invalid length 4, expected struct ExportOptions with 5 elements"},
        {R"([["a"],"/o","csv",true,true,1])", "invalid length 6, expected fewer elements in array"},
        {R"("csv")", "invalid type: string \"csv\", expected struct ExportOptions"},
    };
    for (const auto& c : cases) {
        try {
            ExportOptions o = read_export_options(nlohmann::json::parse(c.json));
            // Reached only when the reader accepted the input, so a case that expects an error
            // fails here.
            EXPECT_EQ(c.error, nullptr) << c.json;
            // Of the array cases only the one with valid content gets this far. Its values are
            // checked because an array has no keys, so each value is assigned by position alone.
            if (std::string(c.json)[0] == '[') {
                EXPECT_EQ(o.tables, (std::vector<std::string>{"a", "b"}));
                EXPECT_EQ(o.format, "sql");
                EXPECT_TRUE(o.include_schema);
                EXPECT_FALSE(o.include_data);
            }
        } catch (const ReadError& e) {
            // Stops the test with the unexpected message before the null pointer would be compared
            // as a text.
            ASSERT_NE(c.error, nullptr) << c.json << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.json;
        }
    }
}

TEST(ExportWritersTest, ExportProgressKeysInOrder) {
    // Compared as text, since the order of the keys is part of what is checked; parsing it would
    // lose that order. Without an error the key is still there, with null.
    EXPECT_EQ(to_json(ExportProgress{"e1", "users", 1000, "processing", std::nullopt}),
              R"({"export_id":"e1","current_table":"users","rows_exported":1000,"status":"processing","error":null})");
    EXPECT_EQ(to_json(ExportProgress{"e1", "", 0, "error", "Connection not found"}),
              R"({"export_id":"e1","current_table":"","rows_exported":0,"status":"error","error":"Connection not found"})");
}

}  // namespace
}  // namespace tavrino::exporter
