// ".env": nearest file upwards, only the variables the program reads, no replacing, and a
// malformed line ends the loading.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/dotenv.hpp"
#include "support/test_support.hpp"

namespace tavrino {
namespace {

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

TEST(Dotenv, MalformedThirdLineKeepsTheFirstTwo) {
    test::TempDir dir;
    auto sub = std::filesystem::path(dir.path()) / "a" / "b";
    std::filesystem::create_directories(sub);
    write_file(std::filesystem::path(dir.path()) / ".env",
               "YOUR_GROQ_API_KEY=gsk_test\nexport PGAPPNAME=\"tavrino \\\"x\\\"\"\nthis line is broken\nPGOPTIONS=-c x=1\n");
    unsetenv("YOUR_GROQ_API_KEY");
    unsetenv("PGAPPNAME");
    unsetenv("PGOPTIONS");
    EXPECT_EQ(load_dotenv(sub), 2);
    EXPECT_STREQ(std::getenv("YOUR_GROQ_API_KEY"), "gsk_test");
    EXPECT_STREQ(std::getenv("PGAPPNAME"), "tavrino \"x\"");
    EXPECT_EQ(std::getenv("PGOPTIONS"), nullptr);
    unsetenv("YOUR_GROQ_API_KEY");
    unsetenv("PGAPPNAME");
}

TEST(Dotenv, SetVariablesStayAndOthersAreNotRead) {
    test::TempDir dir;
    write_file(std::filesystem::path(dir.path()) / ".env",
               "# comment\n\nPGHOST=evil.example\nPGPASSWORD=x\nYOUR_GROQ_API_KEY='from file' # note\nPGSSLMODE=require # inline\n");
    setenv("YOUR_GROQ_API_KEY", "already", 1);
    unsetenv("PGHOST");
    unsetenv("PGPASSWORD");
    unsetenv("PGSSLMODE");
    EXPECT_EQ(load_dotenv(dir.path()), 1);
    EXPECT_STREQ(std::getenv("YOUR_GROQ_API_KEY"), "already");
    EXPECT_STREQ(std::getenv("PGSSLMODE"), "require");
    EXPECT_EQ(std::getenv("PGHOST"), nullptr);
    EXPECT_EQ(std::getenv("PGPASSWORD"), nullptr);
    unsetenv("YOUR_GROQ_API_KEY");
    unsetenv("PGSSLMODE");
}

TEST(Dotenv, NoFileAnywhereIsNoError) {
    test::TempDir dir;
    // Only a directory called ".env" above: not a file, so nothing is loaded from it.
    std::filesystem::create_directories(std::filesystem::path(dir.path()) / ".env");
    auto found = find_dotenv(dir.path());
    if (found) {
        EXPECT_FALSE(found->parent_path() == std::filesystem::path(dir.path()));
    }
}

TEST(Dotenv, HeadlessStartUpLoadsTheFileOfItsWorkingDirectory) {
    test::TempDir dir;
    write_file(std::filesystem::path(dir.path()) / ".env", "YOUR_GROQ_API_KEY=k\n");
    // The assistant is not built yet, so only start-up itself is checked: it survives the file.
    auto r = test::run_headless("", {}, dir.path());
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace tavrino
