// Tests of the shell's parts that need no display: the embedded assets against ui/dist, the
// application context, the grants and the bridge's text protocol.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/bridge_message.hpp"
#include "shell/operation_table.hpp"
#include "shell/permissions.hpp"

namespace fs = std::filesystem;
using namespace tavrino::shell;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_source(const std::string& data) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
    unsigned char b64[64];
    int len = EVP_EncodeBlock(b64, d, static_cast<int>(n));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

const std::map<std::string, std::string> kTypeOf = {
    {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"},
    {".png", "image/png"},  {".woff2", "font/woff2"},
};

// What the embedder must make of a build: every file served with the bytes on disk and the
// content type of its extension, and a digest for every script that matches its bytes.
void expect_embedded_as_built(const fs::path& dist, const UiBuildOutput& build) {
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
    }
    UiAssetTable table(build);
    auto ctx = build_app_context(table, build);
    std::set<std::string> embedded;
    std::size_t scripts = 0;
    for (const auto& a : table.all()) {
        embedded.insert(a.path);
        ASSERT_TRUE(on_disk.count(a.path)) << a.path << " is embedded but not in " << dist;
        std::string plain = decompress(a);
        EXPECT_EQ(plain, read_file(dist / std::string(a.path).substr(1))) << a.path;
        EXPECT_LT(a.compressed_size, a.size + 16) << a.path;
        EXPECT_EQ(table.find(a.path), &a);
        std::string_view ext = std::string_view(a.path).substr(std::string_view(a.path).rfind('.'));
        EXPECT_EQ(a.content_type, kTypeOf.at(std::string(ext))) << a.path;
        const ScriptDigest* digest = ctx->content_security.find(a.path);
        if (ext == ".js") {
            ++scripts;
            ASSERT_NE(digest, nullptr) << a.path << " has no digest";
            EXPECT_EQ(digest->sha256, sha256_source(plain)) << a.path;
            EXPECT_EQ(digest->sha256.size(), 53u);
            EXPECT_TRUE(digest->sha256.starts_with("'sha256-") && digest->sha256.ends_with("='"));
        } else {
            EXPECT_EQ(digest, nullptr) << a.path << " is no script";
        }
    }
    EXPECT_EQ(embedded, on_disk);
    ASSERT_EQ(ctx->content_security.scripts.size(), scripts);
    EXPECT_EQ(ctx->content_security.scripts.front().path, build.main_module) << "the main module comes first";
    EXPECT_TRUE(ctx->content_security.policy.empty());
}

// The lazily loaded modules of a build: the scripts the page itself does not name (it names its
// main module, and may preload chunks the main module imports). Each is named by another script.
std::vector<std::string> lazy_modules(const UiBuildOutput& build) {
    UiAssetTable table(build);
    std::string html = decompress(*table.find("/index.html"));
    std::vector<std::string> lazy;
    for (std::size_t i = 1; i < build.script_count; ++i) {
        std::string path = build.scripts[i].path;
        std::string name = path.substr(path.rfind('/') + 1);
        if (html.find(name) != std::string::npos) continue;
        bool named = false;
        for (std::size_t j = 0; j < build.script_count; ++j) {
            if (j != i && decompress(*table.find(build.scripts[j].path)).find(name) != std::string::npos) named = true;
        }
        EXPECT_TRUE(named) << "no script loads " << path;
        lazy.push_back(path);
    }
    return lazy;
}

}  // namespace

namespace tavrino::shell::test_page {
extern const UiBuildOutput kUiBuild;
}

TEST(EmbeddedAssets, EveryFileOfTheBuildOutputIsServedAsBuilt) {
    expect_embedded_as_built(TAVRINO_UI_DIST, generated::kUiBuild);
}

TEST(EmbeddedAssets, TheTableHasThePagesShape) {
    const auto& build = generated::kUiBuild;
    const auto& table = UiAssetTable::embedded();
    // The page, the main module, a style sheet, the lazily loaded URL parser, the favicon and
    // the further SVG image; a split build adds modules and style sheets beside them.
    ASSERT_NE(table.find("/index.html"), nullptr);
    EXPECT_TRUE(std::string_view(build.main_module).starts_with("/assets/index-"));
    EXPECT_NE(table.find("/favicon.svg"), nullptr);
    EXPECT_NE(table.find("/mark.svg"), nullptr);
    int sheets = 0;
    for (const auto& a : table.all()) sheets += std::string_view(a.path).ends_with(".css");
    EXPECT_GE(sheets, 1);
    auto lazy = lazy_modules(build);
    EXPECT_EQ(std::count_if(lazy.begin(), lazy.end(), [](const std::string& p) { return p.starts_with("/assets/urlParser-"); }),
              1);
}

TEST(EmbeddedAssets, ASplitPageServesBothLazilyLoadedModulesWithTheirTypesAndDigests) {
    const auto& build = test_page::kUiBuild;
    expect_embedded_as_built(TAVRINO_TEST_PAGE_DIST, build);
    auto lazy = lazy_modules(build);
    ASSERT_EQ(lazy.size(), 2u);
    UiAssetTable table(build);
    auto ctx = build_app_context(table, build);
    std::set<std::string> names;
    for (const auto& path : lazy) {
        const UiAsset* asset = table.find(path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_STREQ(asset->content_type, "text/javascript");
        std::string plain = decompress(*asset);
        EXPECT_EQ(ctx->content_security.find(path)->sha256, sha256_source(plain));
        names.insert(plain.find("first module") != std::string::npos    ? "first"
                     : plain.find("second module") != std::string::npos ? "second"
                                                                        : path);
    }
    EXPECT_EQ(names, (std::set<std::string>{"first", "second"}));
    EXPECT_NE(ctx->content_security.scripts[0].sha256, ctx->content_security.scripts[1].sha256);
    // The second module's style sheet is a file of its own, loaded with it.
    int sheets = 0;
    for (const auto& a : table.all()) {
        if (!std::string_view(a.path).ends_with(".css")) continue;
        ++sheets;
        EXPECT_STREQ(a.content_type, "text/css");
        EXPECT_NE(decompress(a).find("#123456"), std::string::npos);
    }
    EXPECT_EQ(sheets, 1);
}

TEST(EmbeddedAssets, LookupsIgnoreQueriesAndFindNothingOutsideTheTable) {
    const auto& table = UiAssetTable::embedded();
    ASSERT_NE(table.find("/index.html"), nullptr);
    EXPECT_STREQ(table.find("/index.html")->content_type, "text/html");
    EXPECT_EQ(table.find("/"), table.find("/index.html"));
    EXPECT_EQ(table.find("/index.html?x=1#y"), table.find("/index.html"));
    EXPECT_EQ(table.find("/missing.js"), nullptr);
    EXPECT_EQ(table.find("/../index.html"), nullptr);
}

TEST(EmbeddedAssets, AStreamThatIsDamagedIsRefused) {
    const UiAsset& good = *UiAssetTable::embedded().find("/index.html");
    std::vector<unsigned char> bytes(good.data, good.data + good.compressed_size);
    bytes.resize(bytes.size() / 2);
    UiAsset cut = good;
    cut.data = bytes.data();
    cut.compressed_size = bytes.size();
    EXPECT_THROW(decompress(cut), std::runtime_error);
}

TEST(EmbeddedAssets, IndexLoadsTheMainModuleAndTheStyleSheetButNoLazyModule) {
    std::string html = decompress(*UiAssetTable::embedded().find("/index.html"));
    EXPECT_NE(html.find(generated::kUiBuild.main_module), std::string::npos);
    EXPECT_NE(html.find("id=\"root\""), std::string::npos);
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("rel=\"stylesheet\""), std::string::npos);
    EXPECT_NE(html.find("image/svg+xml"), std::string::npos);
    EXPECT_EQ(html.find("urlParser"), std::string::npos);
    EXPECT_FALSE(lazy_modules(generated::kUiBuild).empty());
}

TEST(AppContext, DescribesThePackageAndTheOneWindow) {
    auto ctx = build_app_context();
    EXPECT_EQ(ctx->package.product_name, "Tavrino");
    EXPECT_EQ(ctx->package.version_text, "0.4.1");
    EXPECT_EQ(ctx->package.version.major, 0u);
    EXPECT_EQ(ctx->package.version.minor, 4u);
    EXPECT_EQ(ctx->package.version.patch, 1u);
    EXPECT_EQ(ctx->package.description, "Tavrino \xe2\x80\x94 A native database client");
    EXPECT_EQ(ctx->package.package_name, "tavrino-db");
    EXPECT_EQ(ctx->package.authors, std::vector<std::string>{"you"});
    EXPECT_FALSE(ctx->package.identifier.empty());
    ASSERT_EQ(ctx->windows.size(), 1u);
    const auto& w = ctx->window("main");
    EXPECT_EQ(w.title, "Tavrino");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_EQ(ctx->build.dev_url.port, 1420);
    EXPECT_EQ(ctx->build.frontend_dist, "../dist");
    EXPECT_EQ(ctx->bundle_icons.size(), 5u);
    EXPECT_EQ(ctx->bundle_icons.front(), "icons/32x32.png");
    EXPECT_THROW(ctx->window("other"), std::runtime_error);
}

TEST(AppContext, WindowIconIsADarkRoundedSquareWithTheWordmarksThreeAccentBars) {
    WindowIcon icon = draw_window_icon();
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0) << "curved corner";
    EXPECT_EQ(px(31, 0)[3], 0);
    EXPECT_EQ(px(0, 31)[3], 0);
    EXPECT_EQ(px(31, 31)[3], 0);
    const unsigned char dark[4] = {0x1e, 0x1e, 0x1e, 255};
    EXPECT_TRUE(std::equal(dark, dark + 4, px(16, 28))) << "background";
    EXPECT_TRUE(std::equal(dark, dark + 4, px(16, 1)));
    EXPECT_TRUE(std::equal(dark, dark + 4, px(1, 16)));
    // The wordmark's bars: the accent colour, all three the same width, each 6 high with 3
    // between them (here 4 and 2 pixels), the mark centred in the square.
    const unsigned char accent[4] = {0x00, 0x7a, 0xcc, 255};
    auto is_accent = [&](int x, int y) { return std::equal(accent, accent + 4, px(x, y)); };
    std::vector<std::pair<int, int>> rows;  // first and last row of each bar, down the middle
    for (int y = 0; y < 32; ++y) {
        if (!is_accent(16, y)) continue;
        if (!rows.empty() && rows.back().second == y - 1) {
            rows.back().second = y;
        } else {
            rows.push_back({y, y});
        }
    }
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].second - rows[i].first + 1, 4) << "bar " << i;
    EXPECT_EQ(rows[1].first - rows[0].second - 1, 2);
    EXPECT_EQ(rows[2].first - rows[1].second - 1, 2);
    EXPECT_EQ(rows[0].first, 31 - rows[2].second) << "centred from top to bottom";
    std::vector<int> widths;
    for (const auto& [top, bottom] : rows) {
        int y = (top + bottom) / 2, first = -1, last = -1;
        for (int x = 0; x < 32; ++x) {
            if (is_accent(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        }
        EXPECT_EQ(first, 31 - last) << "centred from side to side";
        widths.push_back(last - first + 1);
    }
    EXPECT_EQ(widths[0], widths[1]);
    EXPECT_EQ(widths[1], widths[2]);
    EXPECT_GE(widths[0], 20);
    for (int i = 0; i < 32 * 32; ++i) {
        const std::uint8_t* p = &icon.rgba[i * 4];
        EXPECT_FALSE(p[0] == 0x3b && p[1] == 0x82 && p[2] == 0xf6) << "no pixel of another blue";
    }
}

TEST(AppContext, MalformedConfigurationValuesAreRefused) {
    EXPECT_THROW(parse_semver("0.4"), std::runtime_error);
    EXPECT_THROW(parse_semver("0.04.1"), std::runtime_error);
    EXPECT_THROW(parse_semver("a.b.c"), std::runtime_error);
    EXPECT_EQ(parse_semver("1.2.3-beta.1+7").pre_release, "beta.1");
    EXPECT_THROW(parse_http_address("localhost:1420"), std::runtime_error);
    EXPECT_THROW(parse_http_address("http://localhost:99999"), std::runtime_error);
    EXPECT_EQ(parse_http_address("http://localhost:1420").host, "localhost");
    EXPECT_THROW(WindowPattern(""), std::runtime_error);
}

TEST(Permissions, MainWindowIsGrantedExactlyTheNinetyFiveOperations) {
    auto perms = application_permissions();
    auto granted = perms.granted_operations("main");
    EXPECT_EQ(granted.size(), 95u);
    std::map<std::string, int> per_service;
    for (const auto& op : granted) per_service[op.substr(0, op.find('.'))]++;
    EXPECT_EQ(per_service, (std::map<std::string, int>{{"app", 7}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                      {"path", 8}, {"resources", 1}, {"tray", 11}, {"webview", 4},
                                                      {"window", 26}, {"dialog", 5}, {"opener", 2}}));
    for (const char* op : {"dialog.open", "dialog.save", "event.listen", "event.unlisten", "opener.open_url"}) {
        EXPECT_TRUE(perms.allows(op, "main")) << op;
    }
    EXPECT_FALSE(perms.allows("opener.open_path", "main"));
    EXPECT_TRUE(perms.catalogue.knows_operation("opener.open_path"));
    EXPECT_FALSE(perms.allows("window.close", "main"));
    EXPECT_FALSE(perms.allows("dialog.open", "other")) << "grants apply to the window labelled main only";
    EXPECT_TRUE(perms.granted_operations("mainx").empty());
}

TEST(Permissions, EveryOperationHasAnAllowAndADenyPermission) {
    auto perms = application_permissions();
    for (const auto& p : perms.catalogue.permissions) {
        if (p.operations.size() != 1 || !p.id.ends_with(".allow")) continue;
        std::string deny = p.operations[0] + ".deny";
        const Permission* d = perms.catalogue.find(deny);
        ASSERT_NE(d, nullptr) << deny;
        EXPECT_TRUE(d->deny);
    }
    // A denial wins over the default set.
    perms.capabilities[0].permissions.push_back("dialog.save.deny");
    EXPECT_FALSE(perms.allows("dialog.save", "main"));
    EXPECT_TRUE(perms.allows("dialog.open", "main"));
}

TEST(Permissions, OpenerScopeAllowsOnlyMailTelAndWebAddresses) {
    auto perms = application_permissions();
    for (const char* ok : {"mailto:a@b.c", "tel:+123", "http://x.org/", "https://x.org/a?b"}) {
        EXPECT_TRUE(perms.url_in_opener_scope(ok)) << ok;
    }
    for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTP//x", " https://x", "smb://x"}) {
        EXPECT_FALSE(perms.url_in_opener_scope(no)) << no;
    }
}

TEST(Glob, MatchesStarAndQuestionMark) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("*", ""));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
}

TEST(BridgeMessage, ReadsCommandsAndShellOperations) {
    auto m = parse_bridge_message(R"({"cmd":"get_tables","args":{"connectionId":"x","n":18446744073709551615}})");
    EXPECT_EQ(m.kind, BridgeMessage::Kind::Command);
    EXPECT_EQ(m.name, "get_tables");
    auto args = nlohmann::json::parse(m.args_json);
    EXPECT_EQ(args["connectionId"], "x");
    EXPECT_EQ(args["n"].get<std::uint64_t>(), 18446744073709551615ull);
    auto op = parse_bridge_message(R"({"op":"dialog.open"})");
    EXPECT_EQ(op.kind, BridgeMessage::Kind::ShellOperation);
    EXPECT_EQ(op.args_json, "{}");
    for (const char* bad : {"", "[]", "{\"args\":{}}", "{\"cmd\":1}", "{\"cmd\":\"a\",\"op\":\"b\"}",
                            "{\"cmd\":\"a\",\"args\":[1]}", "not json"}) {
        EXPECT_THROW(parse_bridge_message(bad), std::invalid_argument) << bad;
    }
}

TEST(BridgeMessage, OnlyTheAppsOwnOriginMayCall) {
    EXPECT_TRUE(is_app_origin("tavrino://localhost/index.html"));
    EXPECT_TRUE(is_app_origin("tavrino://localhost/"));
    EXPECT_FALSE(is_app_origin("tavrino://localhost.evil.org/index.html"));
    EXPECT_FALSE(is_app_origin("tavrino://localhost"));
    EXPECT_FALSE(is_app_origin("https://localhost/"));
    EXPECT_FALSE(is_app_origin("about:blank"));
    EXPECT_FALSE(is_app_origin(""));
    EXPECT_TRUE(is_on_origin("http://localhost:1420/index.html", "http://localhost:1420"));
    EXPECT_FALSE(is_on_origin("http://localhost:14200/index.html", "http://localhost:1420"));
    EXPECT_FALSE(is_on_origin("http://localhost:1420@evil.org/", "http://localhost:1420"));
}

TEST(BridgeMessage, EventTextsBecomeSafeScriptLiterals) {
    EXPECT_EQ(js_string_literal("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(js_string_literal("x\ny\r\t\x01"), R"("x\ny\r\t\x01")");
    EXPECT_EQ(js_string_literal("\xe2\x80\xa8|\xe2\x80\xa9"), R"("\u2028|\u2029")");
    EXPECT_EQ(js_string_literal("</script>"), R"("\x3c/script>")");
    EXPECT_EQ(js_string_literal("\xc3\xa9\xe2\x80\x94"), "\"\xc3\xa9\xe2\x80\x94\"") << "other text stays";
    std::string js = event_delivery_script({{"query-batch", R"({"rows":[["a\"b"]]})"}, {"query-complete", "{}"}});
    EXPECT_EQ(js,
              R"js((function(d){if(typeof d!=='function')return;d("query-batch","{\"rows\":[[\"a\\\"b\"]]}");d("query-complete","{}");})(globalThis.__tavrinoDeliver);)js");
    EXPECT_EQ(event_delivery_script({}), "");
}

TEST(BridgeMessage, BytesThatAreNotUtf8BecomeTheReplacementCharacterInEventScripts) {
    const std::string r = "\\ufffd";
    EXPECT_EQ(js_string_literal("a\xff" "b"), "\"a" + r + "b\"");
    EXPECT_EQ(js_string_literal("\xe2\x80"), "\"" + r + r + "\"") << "cut short at the end";
    EXPECT_EQ(js_string_literal("\xc0\xaf"), "\"" + r + r + "\"") << "overlong";
    EXPECT_EQ(js_string_literal("\xed\xa0\x80"), "\"" + r + r + r + "\"") << "surrogate";
    EXPECT_EQ(js_string_literal("\xf4\x90\x80\x80"), "\"" + r + r + r + r + "\"") << "above U+10FFFF";
    EXPECT_EQ(js_string_literal("\x80q"), "\"" + r + "q\"") << "stray continuation byte";
    EXPECT_EQ(js_string_literal("\xf0\x9f\x98\x80\xc3\xa9"), "\"\xf0\x9f\x98\x80\xc3\xa9\"") << "valid text stays";
    // One bad payload must not cost its neighbours their delivery: the whole script is UTF-8.
    std::string js = event_delivery_script({{"e", "{\"t\":\"\xfe\"}"}, {"e", "{}"}});
    EXPECT_EQ(js.find('\xfe'), std::string::npos);
    EXPECT_NE(js.find("d(\"e\",\"{\\\"t\\\":\\\"" + r + "\\\"}\");d(\"e\",\"{}\");"), std::string::npos) << js;
}

TEST(BridgeMessage, AnswerTextsAreMadeFitForThePage) {
    std::string bad = std::string("no\xff", 3) + std::string(1, '\0') + "end";
    make_page_text(bad);
    EXPECT_EQ(bad, "no\xef\xbf\xbd\xef\xbf\xbd" "end") << "not UTF-8, and NUL, which would cut the text";
    std::string good = "Failed: caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80";
    std::string copy = good;
    make_page_text(copy);
    EXPECT_EQ(copy, good);
    std::string latin1 = "Passwort-Authentifizierung f\xfcr Benutzer";
    make_page_text(latin1);
    EXPECT_EQ(latin1, "Passwort-Authentifizierung f\xef\xbf\xbdr Benutzer");
}

TEST(OrderedEventQueue, KeepsTheOrderOfEachThreadAndSchedulesOncePerBusySpell) {
    std::atomic<int> scheduled{0};
    OrderedEventQueue q([&] { ++scheduled; });
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> threads;
    std::vector<PageEvent> got;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (true) {
            auto batch = q.take();
            got.insert(got.end(), batch.begin(), batch.end());
            if (done && batch.empty()) {
                auto last = q.take();
                got.insert(got.end(), last.begin(), last.end());
                break;
            }
        }
    });
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) q.push({"e" + std::to_string(t), std::to_string(i)});
        });
    }
    for (auto& t : threads) t.join();
    done = true;
    consumer.join();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kEach));
    std::map<std::string, int> next;
    for (const auto& e : got) {
        EXPECT_EQ(std::stoi(e.payload_json), next[e.name]) << e.name;
        next[e.name]++;
    }
    EXPECT_GE(scheduled.load(), 1);
    // Idle again: the next push schedules exactly once more.
    int before = scheduled;
    q.push({"x", "1"});
    q.push({"x", "2"});
    EXPECT_EQ(scheduled, before + 1);
    EXPECT_EQ(q.take().size(), 2u);
}

TEST(ShellOperations, OneCheckDecidesWhetherTheWindowMayCall) {
    auto perms = application_permissions();
    const RegisteredServices both{true, true}, none{false, false};
    struct Case {
        const char* op;
        const char* window;
        RegisteredServices services;
        bool implemented;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"dialog.open", "main", both, true, std::nullopt},
        {"event.listen", "main", none, true, std::nullopt},
        {"no.such_op", "main", both, true, "shell operation no.such_op not found"},
        {"automation.served", "main", both, true, "shell operation automation.served not found"},
        {"window.close", "main", both, true, "shell operation window.close is not allowed in window main"},
        {"opener.open_path", "main", both, true, "shell operation opener.open_path is not allowed in window main"},
        {"dialog.open", "other", both, true, "shell operation dialog.open is not allowed in window other"},
        {"dialog.save", "main", {false, true}, true, "the dialog service is not registered"},
        {"opener.open_url", "main", {true, false}, true, "the opener service is not registered"},
        {"tray.new", "main", both, false, "shell operation tray.new is not available in this shell"},
        // A grant is checked before the service and the implementation.
        {"window.close", "main", none, false, "shell operation window.close is not allowed in window main"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(perms, c.window, c.services, c.op, c.implemented), c.refusal) << c.op << " in " << c.window;
    }
}

TEST(ShellOperations, TheTableFindsItsHandlersByExactName) {
    struct Host {
        std::string called;
    };
    static constexpr ShellOperation<Host> table[] = {
        {"a.one", [](Host& h, const nlohmann::json&, const tavrino::runtime::Reply&) { h.called = "one"; }},
        {"a.two", [](Host& h, const nlohmann::json&, const tavrino::runtime::Reply&) { h.called = "two"; }},
    };
    Host host;
    const auto* two = find_operation<Host>(table, "a.two");
    ASSERT_NE(two, nullptr);
    two->run(host, nlohmann::json::object(), tavrino::runtime::Reply());
    EXPECT_EQ(host.called, "two");
    EXPECT_EQ(find_operation<Host>(table, "a.tw"), nullptr);
    EXPECT_EQ(find_operation<Host>(table, "A.two"), nullptr);
}

TEST(BridgeMessage, TooDeepOrTooLongIsRefusedNamingTheLimit) {
    auto nested = [](const std::string& kind, std::size_t depth, const std::string& open = "{\"a\":",
                     const std::string& close = "}") {
        std::string args;
        for (std::size_t i = 0; i < depth; ++i) args += open;
        args += "1";
        for (std::size_t i = 0; i < depth; ++i) args += close;
        return "{\"" + kind + "\":\"x\",\"args\":" + args + "}";
    };
    auto refused_with = [](const std::string& text) {
        try {
            parse_bridge_message(text);
        } catch (const std::invalid_argument& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    const std::string too_deep = "the bridge message is nested deeper than 512 levels";
    // The message object is the first level: its arguments may nest 511 more.
    EXPECT_NO_THROW(parse_bridge_message(nested("cmd", 511)));
    std::string inside = nested("op", 511);
    EXPECT_EQ(parse_bridge_message(inside).args_json, inside.substr(17, inside.size() - 18));
    EXPECT_EQ(refused_with(nested("cmd", 512)), too_deep);
    EXPECT_EQ(refused_with(nested("op", 100000)), too_deep);
    EXPECT_EQ(refused_with(nested("cmd", 1000000)), too_deep);
    EXPECT_EQ(refused_with(nested("cmd", 100000, "[", "]")), too_deep);
    EXPECT_EQ(refused_with(nested("cmd", 100000, "[", "")), too_deep) << "unclosed";
    EXPECT_EQ(refused_with("{\"cmd\":" + nested("cmd", 600) + "}"), too_deep) << "deep in the name";
    // Brackets inside texts are not nesting, escaped quotes do not end a text.
    std::string brackets(100000, '[');
    EXPECT_NO_THROW(parse_bridge_message("{\"cmd\":\"x\",\"args\":{\"t\":\"" + brackets + "\\\"" + brackets + "\"}}"));
    // Longer than 256 MiB: refused before it is read.
    std::string huge = "{\"cmd\":\"x\",\"args\":{\"t\":\"";
    huge.resize(kMaxBridgeBytes + 1 - 3, 'x');
    huge += "\"}}";
    ASSERT_EQ(huge.size(), kMaxBridgeBytes + 1);
    EXPECT_EQ(refused_with(huge), "the bridge message is longer than 256 MiB");
    huge.assign(kMaxBridgeBytes, 'x');
    EXPECT_EQ(refused_with(huge), "the bridge message is not JSON") << "256 MiB itself is read";
}
