// The CSV reader shared by the import and the preview, and the preview command.
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "importer/csv_importer.hpp"
#include "importer/csv_reader.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

using nlohmann::json;
using Records = std::vector<std::vector<std::string>>;

// Every data record, or the first refusal as "!" + its text.
Records read_all(const std::string& text, bool has_header = false, char delim = ',',
                 std::vector<std::string>* header = nullptr) {
    // The reader is built outside the try, so anything its constructor threw would escape to the
    // test instead of becoming a "!" entry.
    CsvReader r(text_source(text), delim, has_header);
    Records out;
    try {
        // Reading the header sits inside the try, so a refused header row is reported like a
        // refused record. The throw comes before the assignment, and the caller's vector then
        // keeps its former contents.
        if (header) *header = r.header().texts();
        CsvRecord rec;
        while (r.next(rec)) out.push_back(rec.texts());
    } catch (const CsvError& e) {
        // The refusal becomes a last record of one field behind the records already read, and
        // reading stops there. An Error that is not a CsvError is not turned into a record and
        // fails the calling test.
        out.push_back({std::string("!") + e.what()});
    }
    return out;
}

// Each case runs its text through read_all with a comma and no header row, so the first record
// sets the field count that later ones must match. A refusal ends the list: in "too many fields"
// the valid row 4,5 is not expected, because 1,2,3 stopped the reading before it.
TEST(CsvReader, DialectCases) {
    struct Case {
        const char* name;
        std::string text;
        Records want;
    };
    const Case cases[] = {
        {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"CRLF", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"lone CR", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
        {"byte-order mark", "\xEF\xBB\xBF" "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"quoted delimiter", "\"x,y\",z\n", {{"x,y", "z"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",z\n", {{"say \"hi\"", "z"}}},
        {"line feed in quotes", "\"l1\nl2\",z\r\n\"a\r\nb\",c\r\n", {{"l1\nl2", "z"}, {"a\r\nb", "c"}}},
        {"empty fields", ",\n\"\",x\n", {{"", ""}, {"", "x"}}},
        {"blank lines hold no record", "a,1\n\n\r\nb,2\n\n", {{"a", "1"}, {"b", "2"}}},
        // One column: a blank line is the record of one empty field (how a one-column file
        // writes an empty value); blank lines before the first record are still none.
        {"one column: a blank line is a record", "\na\n\n\r\nb\n\n", {{"a"}, {""}, {""}, {"b"}, {""}}},
        {"one column, lone CR and no final line end", "a\r\rb", {{"a"}, {""}, {"b"}}},
        {"backslash is ordinary", "a\\,b\\\"\n", {{"a\\", "b\\\""}}},
        {"no trimming", " a , b \n", {{" a ", " b "}}},
        {"quote inside a field", "ab\"c,d\n", {{"ab\"c", "d"}}},
        {"text after closing quote", "\"ab\"c,d\n", {{"abc", "d"}}},
        {"utf-8", "é,ü\n", {{"é", "ü"}}},
        {"empty file", "", {}},
        {"too many fields", "a,b\n1,2\n1,2,3\n4,5\n",
         {{"a", "b"}, {"1", "2"}, {"!CSV error: record 3 (line 3): found 3 fields, but the first record has 2"}}},
        {"too few fields", "a,b\n1\n", {{"a", "b"}, {"!CSV error: record 2 (line 2): found 1 fields, but the first record has 2"}}},
        {"invalid utf-8", "a,b\nx,\xC3\x28\n",
         {{"a", "b"}, {"!CSV error: record 2 (line 2): field 2 is not valid UTF-8"}}},
        {"unclosed quote", "a\n\"open\n", {{"a"}, {"!CSV error: record 2 (line 2): a quoted field is not closed before the end of the file"}}},
        {"line counted across quoted line feeds", "a\n\"x\ny\"\nb,c\n",
         {{"a"}, {"x\ny"}, {"!CSV error: record 3 (line 4): found 2 fields, but the first record has 1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.text), c.want) << c.name;
}

TEST(CsvReader, HeaderRowIsNotADataRecordAndSetsTheFieldCount) {
    std::vector<std::string> header;
    EXPECT_EQ(read_all("id,name\n1,x\n2,y,z\n", true, ',', &header),
              (Records{{"1", "x"}, {"!CSV error: record 2 (line 3): found 3 fields, but the header row has 2"}}));
    EXPECT_EQ(header, (std::vector<std::string>{"id", "name"}));
    // Without asking for it, the header row is still read before the first data record.
    EXPECT_EQ(read_all("id;name\n1;x\n", true, ';'), (Records{{"1", "x"}}));
    EXPECT_EQ(read_all("h\xFF\n1\n", true, ',', &header),
              (Records{{"!CSV error: header row (line 1): field 1 is not valid UTF-8"}}));
    // The refused header just before left the vector holding id and name, so finding it empty
    // afterwards shows that an empty file yields an empty header rather than an error.
    EXPECT_EQ(read_all("", true, ',', &header), Records{});
    EXPECT_TRUE(header.empty());
}

// A CsvError concerns one record only: the next call must start at the record after it. The five
// lines alternate between good and refused, once for a missing field and once for invalid UTF-8,
// and the field count of 2 from the first record stays in force.
TEST(CsvReader, ReadingGoesOnAfterARefusedRecord) {
    CsvReader r(text_source("a,b\n1\n2,3\n\xFF,4\n5,6\n"), ',', false);
    CsvRecord rec;
    ASSERT_TRUE(r.next(rec));
    EXPECT_THROW(r.next(rec), CsvError);
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"2", "3"}));
    EXPECT_THROW(r.next(rec), CsvError);
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"5", "6"}));
    EXPECT_FALSE(r.next(rec));
    // Refused records count too: three were returned and two threw, which makes 5. The final call
    // that returned false adds nothing.
    EXPECT_EQ(r.records_read(), 5u);
}

TEST(CsvReader, RecordsLongerThanTheReadBuffer) {
    // One such field cannot fit in the read buffer, so its bytes must be gathered over several
    // reads. The first record holds this string three times, twice inside the quotes with a line
    // feed between.
    std::string big(3 * kReadBufferSize + 17, 'x');
    std::string text = "\"" + big + "\n" + big + "\"," + big + "\r\n1,2\r\n";
    auto recs = read_all(text);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0][0], big + "\n" + big);
    EXPECT_EQ(recs[0][1], big);
    // The short record after the long one shows that no bytes are left over from it and that the
    // CRLF behind it was consumed whole.
    EXPECT_EQ(recs[1], (std::vector<std::string>{"1", "2"}));
}

// Bytes made up as they are read: a long file without it being held in the test.
class EndlessSource final : public ByteSource {
public:
    EndlessSource(char fill, std::size_t total) : fill_(fill), left_(total) {}
    // Hands out at most cap bytes per call and counts them off the total. Once nothing is left it
    // returns 0, which is how the reader learns that the data has ended.
    std::size_t read(char* buf, std::size_t cap) override {
        std::size_t n = std::min(cap, left_);
        std::memset(buf, fill_, n);
        left_ -= n;
        return n;
    }

private:
    char fill_;
    std::size_t left_;
};

// Throws a plain Error on the first read, standing in for a device fault in the middle of reading.
class FailingSource final : public ByteSource {
public:
    std::size_t read(char*, std::size_t) override { throw Error("Failed to read x.csv: Input/output error (os error 5)"); }
};

// Passing the limit must raise an Error that is not a CsvError, since callers treat a CsvError as
// one bad record they may pass over.
TEST(CsvReader, ARecordLongerThanTheLimitEndsTheReadingNamingIt) {
    struct Case {
        const char* name;
        char fill;
        bool header;
        std::string want;
    };
    const Case cases[] = {
        {"one field", 'x', false, "CSV error: record 1 (line 1) is longer than 256 MiB"},
        // Field ends are held too: a line of delimiters cannot grow its list without bound.
        {"only delimiters", ',', false, "CSV error: record 1 (line 1) is longer than 256 MiB"},
        {"header row", 'x', true, "CSV error: the header row (line 1) is longer than 256 MiB"},
    };
    for (const auto& c : cases) {
        // The source offers 1 MiB more than the limit, so the limit is reached before the data
        // ends. The fill holds no line end, which makes all of it a single record.
        CsvReader r(std::make_unique<EndlessSource>(c.fill, kMaxRecordBytes + (1 << 20)), ',', c.header);
        CsvRecord rec;
        try {
            r.next(rec);
            ADD_FAILURE() << c.name << ": read a record";
        } catch (const CsvError& e) {
            // This handler comes first so that only an error which is not a CsvError can reach the
            // next one and have its text compared.
            ADD_FAILURE() << c.name << ": refused as one record to pass over: " << e.what();
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.want) << c.name;
        }
    }
    // Just at the limit, a record is read.
    CsvReader r(std::make_unique<EndlessSource>('y', kMaxRecordBytes - sizeof(std::size_t)), ',', false);
    CsvRecord rec;
    ASSERT_TRUE(r.next(rec));
    EXPECT_EQ(rec[0].size(), kMaxRecordBytes - sizeof(std::size_t));
}

// The read error must come through next() with its text unchanged, without a record or line number
// added. As a header row is asked for, the failure happens while that row is being fetched.
TEST(CsvReader, AFailedReadEndsTheReadingAndIsNoRefusedRecord) {
    CsvReader r(std::make_unique<FailingSource>(), ',', true);
    CsvRecord rec;
    try {
        r.next(rec);
        ADD_FAILURE() << "read a record";
    } catch (const CsvError& e) {
        ADD_FAILURE() << "a refused record: " << e.what();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Failed to read x.csv: Input/output error (os error 5)");
    }
}

TEST(FileSource, OnlyARegularFileIsOpened) {
    test::TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    // The FIFO has no writer, so an open that waited for one would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, want;
    };
    const Case cases[] = {
        {dir.path(), "Cannot read " + dir.path() + ": it is a directory, not a regular file"},
        {"/dev/zero", "Cannot read /dev/zero: it is a character device, not a regular file"},
        // Opening a FIFO nobody writes to would wait for a writer.
        {fifo, "Cannot read " + fifo + ": it is a FIFO, not a regular file"},
        {dir.path() + "/none", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        try {
            open_file_source(c.path);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.want);
        }
    }
    std::string plain = dir.path() + "/plain.csv";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(plain) << "a\n";
    char buf[8];
    EXPECT_EQ(open_file_source(plain)->read(buf, sizeof buf), 2u);
}

// The check goes by bytes: é is one character but two bytes in UTF-8, and the last entry takes
// three, so both are refused just like the empty text and the two commas.
TEST(CsvReader, DelimiterMustBeOneAsciiCharacter) {
    EXPECT_EQ(csv_delimiter_byte("\t"), '\t');
    EXPECT_EQ(csv_delimiter_byte("|"), '|');
    for (const char* bad : {"", ",,", "é", "\xE2\x82\xAC"}) {
        EXPECT_THROW(csv_delimiter_byte(bad), Error) << bad;
    }
}

// Writes small files into a temporary directory and sends them through the preview_csv command, so
// argument reading and the JSON answer are tested along with the reader. The harness is declared
// after the directory and is thus destroyed first, while the files still exist.
class CsvPreview : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        std::string p = dir_.path() + "/" + name;
        // Binary mode keeps the bytes as given, which matters for the cases with CRLF or invalid
        // UTF-8.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    test::Answer preview(const std::string& path, bool header, std::uint32_t skip, const std::string& delim = ",") {
        return h_.call_args("preview_csv",
                            {{"filePath", path}, {"delimiter", delim}, {"hasHeader", header}, {"skipRows", skip}});
    }
    test::TempDir dir_;
    test::Harness h_;
};

// Builds rows of a number and its square, so numbered(2, true) gives the lines n,sq then 1,1 then
// 2,4. A row's content thereby tells its position.
std::string numbered(int n, bool header) {
    std::string s = header ? "n,sq\n" : "";
    for (int i = 1; i <= n; ++i) s += std::to_string(i) + "," + std::to_string(i * i) + "\n";
    return s;
}

TEST_F(CsvPreview, AtMostTenRecordsAfterTheSkippedOnesHeaderNeitherCountedNorReturned) {
    std::string p = file("n.csv", numbered(25, true));
    struct Case {
        bool header;
        std::uint32_t skip;
        int first, count;
    };
    // With 25 data rows, skipping 20 leaves rows 21 to 25, so 5 come back and the first is 21,441.
    // Skipping all 25, or more than there are, gives an empty list and no error.
    const Case cases[] = {{true, 0, 1, 10}, {true, 1, 2, 10}, {true, 20, 21, 5}, {true, 25, 0, 0}, {true, 99, 0, 0}};
    for (const auto& c : cases) {
        auto a = preview(p, c.header, c.skip);
        ASSERT_TRUE(a.ok) << a.payload;
        json v = a.value();
        ASSERT_EQ(v.size(), static_cast<std::size_t>(c.count)) << c.skip;
        if (c.count) {
            // Fields are compared as JSON strings, because the preview returns the text of a field
            // and does not turn it into a number.
            EXPECT_EQ(v[0], json({std::to_string(c.first), std::to_string(c.first * c.first)}));
        }
    }
    // Without a header row the header line is data.
    auto a = preview(p, false, 0);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value()[0], json({"n", "sq"}));
}

TEST_F(CsvPreview, EmptyFilesHeaderOnlyAndQuotedFields) {
    std::string empty = file("e.csv", "");
    for (bool header : {true, false}) {
        auto a = preview(empty, header, 0);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.payload, "[]");
    }
    std::string only = file("h.csv", "a,b\n");
    EXPECT_EQ(preview(only, true, 0).payload, "[]");
    EXPECT_EQ(preview(only, false, 0).payload, R"([["a","b"]])");
    std::string quoted = file("q.csv", "a;b\r\n\"x;y\";\"l1\nl2\"\r\n");
    // The expected payload is a raw literal, so its \n is the two-character JSON escape for the
    // line feed held in the quoted field.
    EXPECT_EQ(preview(quoted, true, 0, ";").payload, R"([["x;y","l1\nl2"]])");
}

// Record 2 has one field where the header has two. Skipping 2 passes over it, and it counts as one
// of the skipped, so the answer starts at 4,5. With no skip it falls among the collected records
// and the whole call fails, without returning the good record 1.
TEST_F(CsvPreview, RefusedRecordsSkippedSilentlyButFailWhenCollected) {
    std::string p = file("bad.csv", "a,b\n1,2\n3\n4,5\n");
    auto skipped = preview(p, true, 2);
    ASSERT_TRUE(skipped.ok) << skipped.payload;
    EXPECT_EQ(skipped.payload, R"([["4","5"]])");
    auto collected = preview(p, true, 0);
    EXPECT_FALSE(collected.ok);
    EXPECT_EQ(collected.payload, "CSV error: record 2 (line 3): found 1 fields, but the header row has 2");
    // The byte E9 opens a multi-byte sequence in UTF-8, but a line feed follows it, so the field
    // is invalid.
    std::string latin1 = file("l.csv", "name\ncaf\xE9\n");
    auto a = preview(latin1, true, 0);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "CSV error: record 1 (line 2): field 1 is not valid UTF-8");
}

TEST_F(CsvPreview, ArgumentAndFileErrors) {
    std::string p = file("n.csv", numbered(3, true));
    auto missing = preview(dir_.path() + "/nope.csv", true, 0);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.payload, "No such file or directory (os error 2)");
    auto two = preview(p, true, 0, ",,");
    EXPECT_EQ(two.payload,
              "invalid argument `delimiter` for command `preview_csv`: invalid value: string \",,\", expected a character");
    // One non-ASCII character passes the argument reading, which asks only for a single character,
    // and is refused by the later ASCII check. That is why its message differs from the one for
    // two commas.
    auto non_ascii = preview(p, true, 0, "é");
    EXPECT_FALSE(non_ascii.ok);
    EXPECT_EQ(non_ascii.payload, "The delimiter must be exactly one ASCII character");
    // The arguments are written out as text because the preview helper takes skipRows as an
    // unsigned integer and could not carry 1.0. The file x need not exist, as the argument error
    // comes first.
    auto frac = h_.call("preview_csv", R"({"filePath":"x","delimiter":",","hasHeader":true,"skipRows":1.0})");
    EXPECT_EQ(frac.payload,
              "invalid argument `skipRows` for command `preview_csv`: invalid type: floating point `1.0`, expected u32");
}

}  // namespace
}  // namespace tavrino
