/*
 * Fills the process environment from the nearest .env file, looking in the start directory and
 * then upwards. Lines are parsed one by one, and a variable is set when its name is on a fixed
 * list and the environment does not have it yet. Reading ends at the first malformed line, with
 * the variables set before it kept. Since setenv changes state shared by the whole process,
 * loading belongs before other threads read the environment.
 */
#include "lib/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tavrino {
namespace {

bool is_name_char(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    // Digits and dots count from the second character on, so a line starting with 1A has no name
    // and is malformed.
    return !first && ((c >= '0' && c <= '9') || c == '.');
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Parses one line. Returns false when the line is malformed; `name` stays empty for a blank or
// comment line.
bool parse_line(std::string_view line, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    line = trim(line);
    if (line.empty() || line.front() == '#') return true;
    // The blank is part of the test, so export=1 still defines a variable called export.
    if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
    std::size_t i = 0;
    while (i < line.size() && is_name_char(line[i], i == 0)) ++i;
    if (i == 0) return false;
    std::string_view n = line.substr(0, i);
    std::string_view rest = trim(line.substr(i));
    if (rest.empty() || rest.front() != '=') return false;
    rest = trim(rest.substr(1));
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        char q = rest.front();
        std::size_t j = 1;
        std::string v;
        bool closed = false;
        for (; j < rest.size(); ++j) {
            char c = rest[j];
            if (c == q) {
                closed = true;
                break;
            }
            // Escapes apply inside double quotes; between single quotes a backslash is an ordinary
            // character.
            if (q == '"' && c == '\\' && j + 1 < rest.size()) {
                char e = rest[++j];
                switch (e) {
                    case 'n': v.push_back('\n'); break;
                    case 't': v.push_back('\t'); break;
                    case 'r': v.push_back('\r'); break;
                    default: v.push_back(e);
                }
                continue;
            }
            v.push_back(c);
        }
        // A quoted value has to close on its own line, as the parser sees one line at a time.
        if (!closed) return false;
        std::string_view after = trim(rest.substr(j + 1));
        if (!after.empty() && after.front() != '#') return false;
        value = std::move(v);
    } else {
        // Unquoted: up to an inline comment (" #"), trailing blanks removed.
        std::size_t hash = rest.find(" #");
        // The blank before the hash is required: a#b #c gives a#b.
        if (hash != std::string_view::npos) rest = trim(rest.substr(0, hash));
        value = std::string(rest);
    }
    name = std::string(n);
    return true;
}

}  // namespace

bool dotenv_variable_is_read(const std::string& name) {
    static const char* const kNames[] = {"YOUR_GROQ_API_KEY", "PGSSLMODE", "PGSSLROOTCERT", "PGSSLCERT",
                                         "PGSSLKEY", "PGAPPNAME", "PGOPTIONS"};
    for (const char* n : kNames) {
        if (name == n) return true;
    }
    return false;
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
    std::error_code ec;
    // Made absolute first, so that a relative start has parents to climb.
    std::filesystem::path dir = std::filesystem::absolute(start, ec);
    if (ec) return std::nullopt;
    for (;;) {
        auto candidate = dir / ".env";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        // The root is its own parent, which ends the climb.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
        dir = dir.parent_path();
    }
}

int load_dotenv(const std::filesystem::path& start) {
    auto path = find_dotenv(start);
    if (!path) return 0;
    std::ifstream in(*path);
    if (!in) return 0;
    int set = 0;
    std::string line, name, value;
    while (std::getline(in, line)) {
        if (!parse_line(line, name, value)) break;
        if (name.empty() || !dotenv_variable_is_read(name)) continue;
        // An existing variable wins, even an empty one, and so does the first of two lines with
        // the same name.
        if (std::getenv(name.c_str()) != nullptr) continue;
        // With overwrite 0, setenv also reports success for an existing variable; the test above
        // keeps those out of the count.
        if (::setenv(name.c_str(), value.c_str(), 0) == 0) ++set;
    }
    return set;
}

}  // namespace tavrino
