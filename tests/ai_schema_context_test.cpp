// The assistant's schema text: tokens, search terms, relevance scores, ranking, limits and layout.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/ai_service/schema_context.hpp"
#include "core/ai_service/unicode_text.hpp"

namespace tavrino {
namespace {

// A column written as "name type [pk] [null]".
TableColumnStructure col(const std::string& spec) {
    // Reading is by white space, so a type has to be a single word: "id integer pk" gives name
    // "id", type "integer" and one flag, while the second word of a two-word type would be taken
    // for an unknown flag and dropped.
    std::istringstream in(spec);
    TableColumnStructure c;
    in >> c.name >> c.data_type;
    std::string flag;
    // Flags may stand in either order and both may be set, as in "key text pk null", which gives a
    // nullable primary key. A spec without flags leaves both fields as the struct initialises
    // them.
    while (in >> flag) {
        if (flag == "pk") c.is_primary_key = true;
        if (flag == "null") c.is_nullable = true;
    }
    return c;
}

// Builds one table from the column specs read by col(). A schema of std::nullopt and a schema of
// "" are different inputs: the relevance test below depends on the empty string being scored as a
// schema, while an absent one scores nothing.
AiSchemaTable table(std::optional<std::string> schema, std::string name, std::vector<std::string> cols,
                    bool view = false) {
    AiSchemaTable t;
    t.name = std::move(name);
    t.schema = std::move(schema);
    t.is_view = view;
    for (const auto& c : cols) t.columns.push_back(col(c));
    return t;
}

// Forty tables and views in the loader's order ("schema.name" in byte order, so "Public"
// comes first), in four schemas.
std::vector<AiSchemaTable> forty_tables() {
    // The count comes to 40: one table in "Public", three in analytics, 29 from the list below,
    // wide_table, and six in sales. The golden test asserts this number, so adding a table here
    // means changing the assertion and regenerating the golden texts.
    std::vector<AiSchemaTable> t;
    t.push_back(table("Public", "Legacy", {"id integer pk", "payload text null"}));
    t.push_back(table("analytics", "daily_sales", {"day date pk", "total numeric null", "order_count bigint null"}));
    t.push_back(table("analytics", "monthly_sales", {"month date null", "total numeric null"}, true));
    t.push_back(table("analytics", "sales_summary", {"region_id integer pk", "total numeric null"}));
    const char* pub[][2] = {
        {"accounts", "id integer pk|owner_id integer|balance numeric"},
        {"addresses", "id integer pk|customer_id integer|street text|city text|zip text null"},
        {"audit_log", "id bigint pk|happened_at timestamp|actor text null|action text"},
        {"categories", "id integer pk|name text|parent_id integer null"},
        {"customer_notes", "customer_id integer pk|note_no integer pk|body text"},
        {"customers", "id integer pk|name text|email text null|region_id integer null|created_at timestamp"},
        {"employees", "id integer pk|name text|manager_id integer null"},
        {"events", "id bigint pk|kind text|payload jsonb null"},
        {"inventory", "product_id integer pk|warehouse_id integer pk|quantity integer"},
        {"invoice_lines", "invoice_id integer pk|line_no integer pk|amount numeric"},
        {"invoices", "id integer pk|order_id integer|issued_on date|total numeric"},
        {"logs", "id bigint pk|line text"},
        {"order_items", "order_id integer pk|product_id integer pk|quantity integer|price numeric"},
        {"orders", "id integer pk|customer_id integer|ordered_at timestamp|status text|total numeric null"},
        {"payments", "id integer pk|invoice_id integer|paid_at timestamp null|amount numeric"},
        {"product_tags", "product_id integer pk|tag_id integer pk"},
        {"products", "id integer pk|name text|category_id integer null|price numeric"},
        {"refunds", "id integer pk|payment_id integer|amount numeric"},
        {"regions", "id integer pk|name text"},
        {"sessions", "id uuid pk|user_id integer|started_at timestamp"},
        {"settings", "key text pk null|value text null"},
        {"shipments", "id integer pk|order_id integer|shipped_at timestamp null|address_id integer"},
        {"suppliers", "id integer pk|name text|country text null"},
        {"tags", "id integer pk|label text"},
        {"user_roles", "user_id integer pk|role text pk"},
        {"users", "id integer pk|email text|name text null|address_id integer null"},
        {"v_active_users", "id integer null|email text null"},
        {"v_order_totals", "order_id integer null|total numeric null"},
        {"warehouses", "id integer pk|city text"},
    };
    for (const auto& p : pub) {
        std::vector<std::string> cols;
        std::string all = p[1];
        // Splits at the bars. The condition is <= so that the last piece, which has no bar after
        // it, is still taken. For "id bigint pk|line text" the first pass has e = 12 and takes 12
        // characters, the second starts at 13, finds no bar, sets e to the size 22, and s = 23
        // then ends the loop.
        for (std::size_t s = 0, e; s <= all.size(); s = e + 1) {
            e = all.find('|', s);
            if (e == std::string::npos) e = all.size();
            cols.push_back(all.substr(s, e - s));
        }
        std::string name = p[0];
        // rfind with position 0 can match only at the start, so this is a prefix test:
        // v_active_users and v_order_totals become views and the other names in the list become
        // tables.
        t.push_back(table("public", name, cols, name.rfind("v_", 0) == 0));
    }
    // 30 columns: only the first 24 count for relevance, all 30 are listed.
    std::vector<std::string> wide;
    for (int i = 1; i <= 30; ++i) wide.push_back("c" + std::to_string(i) + " text null");
    // Index 26 lies beyond the 24 columns that count, so the golden request that mentions zip
    // codes gains wide_table no points from this column, although the column is still printed if
    // the table is detailed.
    wide[26] = "zip_code text null";  // the 27th column
    t.push_back(table("public", "wide_table", wide));
    t.push_back(table("sales", "commissions", {"rep_id integer pk", "month date pk", "amount numeric"}));
    // customers, orders and regions exist in public as well, so these entries differ from the
    // earlier ones by schema and need it in their display name to be told apart.
    t.push_back(table("sales", "customers", {"id integer pk", "account_name text"}));
    t.push_back(table("sales", "orders", {"id integer pk", "customer_id integer", "total numeric"}));
    t.push_back(table("sales", "regions", {"id integer pk", "name text", "manager text null"}));
    t.push_back(table("sales", "reps", {"id integer pk", "name text", "region_id integer"}));
    t.push_back(table("sales", "targets", {"rep_id integer pk", "year integer pk", "goal numeric"}));
    return t;
}

// Binary mode keeps line ends as they are, which matters because the golden texts are compared
// byte for byte. A file that can't be opened gives an empty string, so a missing golden file shows
// up as a failed comparison and not as an exception.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AiSchemaContext, GoldenTextsForFortyTables) {
    const auto tables = forty_tables();
    ASSERT_EQ(tables.size(), 40u);
    const std::pair<const char*, const char*> cases[] = {
        {"Show total sales per customer for last month's orders", "ai_context_sales.txt"},
        {"", "ai_context_empty.txt"},
        {"list every user's address with zip codes in Sales.Regions", "ai_context_users.txt"},
    };
    for (const auto& [prompt, file] : cases) {
        std::string path = std::string(TAVRINO_SOURCE_DIR) + "/tests/golden/" + file;
        std::string got = build_schema_context(tables, prompt);
        // With the variable set, the golden file is rewritten before it is compared, so the
        // comparison below then checks the new text against itself. The temporary stream is
        // destroyed at the end of this statement, which flushes the file before read_file opens
        // it.
        if (std::getenv("TAVRINO_WRITE_GOLDEN")) std::ofstream(path, std::ios::binary) << got;
        EXPECT_EQ(got, read_file(path)) << "prompt: " << prompt;
    }
}

TEST(AiSchemaContext, EmptyListHasItsOwnText) {
    EXPECT_EQ(build_schema_context({}, "anything"), "No schema metadata was available for this connection.");
}

TEST(AiSchemaContext, NameListStopsAtTwoHundred) {
    // The three sizes sit at and just above the limit: 200 names are listed in full, 201 leaves
    // one over and 205 leaves five, so the "and N more" count is checked for more than one value.
    for (std::size_t n : {200u, 201u, 205u}) {
        std::vector<AiSchemaTable> tables;
        for (std::size_t i = 0; i < n; ++i) tables.push_back(table(std::nullopt, "t" + std::to_string(i), {}));
        std::string text = build_schema_context(tables, "");
        // The name list ends at the first blank line. Cutting the text there keeps the searches
        // below from matching a table name in the detail section.
        std::string first = text.substr(0, text.find("\n\n"));
        EXPECT_EQ(first.rfind("AVAILABLE TABLES/VIEWS (" + std::to_string(n) + " total):\nt0, t1, ", 0), 0u);
        if (n == 200) {
            EXPECT_EQ(first.substr(first.size() - 6), ", t199");
        } else {
            EXPECT_NE(first.find(", t199, ... and " + std::to_string(n - 200) + " more"), std::string::npos) << first;
            EXPECT_EQ(first.find("t200"), std::string::npos);
        }
        // No table scores: the first 12 of the input are detailed.
        EXPECT_NE(text.find("MOST RELEVANT SCHEMA DETAILS (12 items):\nTABLE t0:\n\n\nTABLE t1:\n"), std::string::npos);
    }
}

TEST(AiSchemaContext, TokensAndSearchTerms) {
    // Only ASCII letters and digits make up a token, so the hyphen, the underscore and the
    // accented letters all separate: "Ünïcode" falls apart into "n" and "code". The result is
    // lower-cased and keeps the order of the text.
    EXPECT_EQ(tokenize_search_terms("Top-10 users_by e-mail, Ünïcode x"),
              (std::vector<std::string>{"top", "10", "users", "by", "e", "mail", "n", "code", "x"}));
    // Duplicates survive here and disappear only when search_terms_of gathers the words into a
    // set. The score of a table name relies on that, since a word repeated in the name counts each
    // time.
    EXPECT_EQ(tokenize_search_terms("a a"), (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(tokenize_search_terms("").empty());

    struct Case {
        const char* request;
        std::vector<std::string> terms;
    };
    // A word of at least two letters brings a second form with it. One that ends in "s" and has
    // four letters or more loses its whole run of final s, so "address" gives "addre" and "ssss"
    // gives the empty string. Other words gain an "s", including the short "bus" and "is".
    // One-letter words give nothing.
    const Case cases[] = {
        {"users", {"users", "user"}},
        {"user", {"user", "users"}},
        {"address", {"address", "addre"}},
        {"bus", {"bus", "buss"}},
        {"ssss", {"ssss", ""}},
        {"a b c", {}},
        {"is", {"is", "iss"}},
        {"!!", {}},
    };
    for (const auto& c : cases) {
        auto got = search_terms_of(c.request);
        EXPECT_EQ(got, std::unordered_set<std::string>(c.terms.begin(), c.terms.end())) << c.request;
    }
}

TEST(AiSchemaContext, RelevanceScores) {
    struct Case {
        AiSchemaTable t;
        const char* request;
        std::uint64_t score;
    };
    std::vector<std::string> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back("col" + std::to_string(i) + " text");
    // Index 25 is the 26th column, past the 24 that are scored. The request is exactly this
    // column's name, so the expected 0 would become a positive score if the limit were lifted.
    thirty[25] = "zebra text";
    // Worked example: "order" does not contain the whole name "order_order", so the 10 points are
    // missed, but the name's two tokens each match for 4, giving 8. For "when created at" the
    // column created_at is no substring because of its underscore, and its two tokens give 1 each.
    const Case cases[] = {
        // name contained (10) + token "users" (4); column "id" is not in the request
        {table("public", "users", {"id int pk"}), "all users", 14},
        // schema "public" is contained too (3)
        {table("public", "users", {"id int pk"}), "public users", 17},
        // inside a longer word still counts, a one-letter name matches any request with it
        {table(std::nullopt, "x", {}), "maximum", 10},
        // repeated words of the name score each time
        {table(std::nullopt, "order_order", {}), "order", 8},
        // an empty schema is contained in every request
        {table("", "zz", {}), "anything", 3},
        // columns: substring (2) and tokens (1 each); beyond the 24th column nothing counts
        {table(std::nullopt, "t", thirty), "zebra", 0},
        {table(std::nullopt, "t1", {"created_at timestamp"}), "when created at", 2},
        // lower-casing is Unicode's: the Kelvin sign becomes the letter k
        {table(std::nullopt, "KELVIN", {}), "\xE2\x84\xAA" "elvin", 14},
    };
    for (const auto& c : cases) {
        // table_relevance_score expects a request that is already lower-cased, along with terms
        // taken from that same text. Passing the raw request would make the Kelvin sign case miss
        // its match.
        std::string lowered = ai::unicode_lower(c.request);
        EXPECT_EQ(table_relevance_score(c.t, lowered, search_terms_of(lowered)), c.score)
            << c.t.name << " / " << c.request;
    }
}

TEST(AiSchemaContext, RankingOrderAndLayout) {
    std::vector<AiSchemaTable> tables = {
        table("public", "b_items", {"id int pk null"}),
        table("Public", "a_items", {}),
        table("public", "B_items", {"x text"}, true),
    };
    // All score 4 (token "items"); ties by display name in byte order: "B_items", "Public.a_items", "b_items".
    std::string text = build_schema_context(tables, "items?");
    // The name list keeps the input order while the details follow the ranking. The schema
    // "public" is left out of the display name but "Public" is kept, so the comparison is
    // case-sensitive. A key column that is also nullable prints both marks.
    EXPECT_EQ(text,
              "AVAILABLE TABLES/VIEWS (3 total):\nb_items, Public.a_items, B_items\n\n"
              "MOST RELEVANT SCHEMA DETAILS (3 items):\n"
              "VIEW B_items:\n  x text NOT NULL\n\n"
              "TABLE Public.a_items:\n\n\n"
              "TABLE b_items:\n  id int PRIMARY KEY NULL");
    // One block: the word stays "items".
    std::vector<AiSchemaTable> two = {table(std::nullopt, "alpha", {}), table(std::nullopt, "beta", {})};
    // "beta" scores 0 and is left out because another table scored. The fallback to the first
    // tables of the input applies only when no table scores at all.
    EXPECT_NE(build_schema_context(two, "alpha").find("(1 items):\nTABLE alpha:\n"), std::string::npos);
}

TEST(AiSchemaContext, AtMostTwelveDetailed) {
    std::vector<AiSchemaTable> tables;
    // Starting at 100 gives names of equal width, so byte order agrees with numeric order. Each
    // scores 4 through the term "order", while "orders", added last, scores 14 and moves to the
    // front. Eleven places remain, order_100 to order_110.
    for (int i = 0; i < 20; ++i) tables.push_back(table(std::nullopt, "order_" + std::to_string(100 + i), {}));
    tables.push_back(table(std::nullopt, "orders", {}));
    std::string text = build_schema_context(tables, "orders");
    EXPECT_NE(text.find("(12 items):\nTABLE orders:\n\n\nTABLE order_100:"), std::string::npos) << text;
    EXPECT_NE(text.find("TABLE order_110:"), std::string::npos);
    EXPECT_EQ(text.find("TABLE order_111:"), std::string::npos);
}

TEST(AiUnicode, LowerCaseAndWhiteSpace) {
    EXPECT_EQ(ai::unicode_lower("ÀBÇ İ ΣΑΣ Σ"), "àbç i\xCC\x87 σας σ");
    EXPECT_EQ(ai::trim_white_space("\xE3\x80\x80 \t x y\xC2\xA0\n"), "x y");
    EXPECT_EQ(ai::trim_white_space("\xE3\x80\x80"), "");
    // A sequence cut short gives one replacement character for its two bytes, and the "z" that
    // interrupts it is kept. The stray byte 0xFF gives another.
    EXPECT_EQ(ai::encode_utf8(ai::decode_utf8("a\xE2\x82z\xFF")), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavrino
