// Applying the data grid's change statements, and creating a database on a server.
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

#include <cctype>

namespace tavrino {

namespace {

// The statements of `text` as split at semicolons outside quotes and comments, each reduced to
// its first three words, upper-cased; a text may hold more than one statement.
std::vector<std::string> leading_words(std::string_view text, DatabaseType kind) {
    constexpr int kWords = 3;
    std::vector<std::string> out;
    std::string words;
    int count = 0;
    bool in_word = false;
    auto end_word = [&] {
        if (in_word) ++count;
        in_word = false;
    };
    auto end_statement = [&] {
        end_word();
        if (!words.empty()) out.push_back(words);
        words.clear();
        count = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            end_word();
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            end_word();
            std::size_t e = text.find("*/", i + 2);
            i = e == std::string_view::npos ? text.size() : e + 1;
        } else if (c == '\'' || c == '"' || c == '`') {
            end_word();
            if (count < kWords) {
                if (!words.empty()) words += ' ';
                words += '?';
                ++count;
            }
            for (++i; i < text.size() && text[i] != c; ++i) {
                if (text[i] == '\\' && c != '"') ++i;
            }
        } else if (c == '$' && kind == DatabaseType::Postgres) {
            // A dollar-quoted text: $tag$ ... $tag$.
            std::size_t close = text.find('$', i + 1);
            std::string_view tag = close == std::string_view::npos ? "" : text.substr(i, close - i + 1);
            bool is_tag = !tag.empty();
            for (char t : tag.substr(1, tag.size() > 1 ? tag.size() - 2 : 0))
                if (!std::isalnum(static_cast<unsigned char>(t)) && t != '_') is_tag = false;
            if (!is_tag) continue;
            end_word();
            std::size_t e = text.find(tag, close + 1);
            i = e == std::string_view::npos ? text.size() : e + tag.size() - 1;
        } else if (c == ';') {
            end_statement();
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@') {
            if (count >= kWords) continue;
            if (!in_word && !words.empty()) words += ' ';
            in_word = true;
            words += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else {
            end_word();
        }
    }
    end_statement();
    return out;
}

bool starts_with_word(const std::string& words, std::string_view w) {
    return words.compare(0, w.size(), w) == 0 && (words.size() == w.size() || words[w.size()] == ' ');
}

// Why a statement cannot run inside the list's one transaction, or nothing.
const char* breaks_the_transaction(const std::string& words, DatabaseType kind) {
    static constexpr std::string_view kControl[] = {"BEGIN",   "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE",
                                                    "END",     "ABORT",  "START TRANSACTION", "XA",
                                                    "PREPARE TRANSACTION"};
    for (auto w : kControl)
        if (starts_with_word(words, w)) return "controls the transaction itself";
    if (starts_with_word(words, "SET") && words.find("AUTOCOMMIT") != std::string::npos)
        return "controls the transaction itself";
    if (kind != DatabaseType::MySql) return nullptr;
    // Temporary tables are the exception the server makes.
    if (starts_with_word(words, "CREATE TEMPORARY") || starts_with_word(words, "DROP TEMPORARY")) return nullptr;
    // The statements the server commits before (and after) running them.
    static constexpr std::string_view kImplicit[] = {
        "ALTER",   "CREATE",   "DROP",    "RENAME",   "TRUNCATE", "LOCK",     "UNLOCK", "ANALYZE",
        "CHECK",   "OPTIMIZE", "REPAIR",  "FLUSH",    "GRANT",    "REVOKE",   "CACHE",  "LOAD INDEX",
        "RESET",   "INSTALL",  "UNINSTALL", "CHANGE", "STOP",     "START",    "PURGE",  "SET PASSWORD",
        "LOAD DATA", "BACKUP", "SHUTDOWN"};
    for (auto w : kImplicit)
        if (starts_with_word(words, w)) return "commits implicitly on MySQL";
    return nullptr;
}

// The list runs as one transaction: a statement that would end it early, or run outside it, is
// refused before anything runs.
void refuse_what_breaks_the_transaction(const std::vector<std::string>& statements, DatabaseType kind) {
    for (const auto& s : statements) {
        for (const auto& words : leading_words(s, kind)) {
            if (const char* why = breaks_the_transaction(words, kind))
                throw Error("The changes were not applied: the statement \"" + s + "\" " + why +
                            ", so the list cannot run as one transaction");
        }
    }
}

}  // namespace

std::uint64_t QueryEngine::execute_mutations(const ConnectionManager& cm, const Uuid& connection_id,
                                             const std::vector<std::string>& statements) {
    PoolHandle pool = cm.find_pool(connection_id);
    if (statements.empty()) return 0;
    refuse_what_breaks_the_transaction(statements, pool.kind);
    // One transaction for the whole list: a failing statement leaves none of the others applied,
    // so a commit of pending changes never lands half-way.
    return run_in_transaction(pool, statements);
}

void QueryEngine::create_database(const ConnectionManager& cm, const Uuid& connection_id, const std::string& db_name) {
    PoolHandle pool = cm.find_pool(connection_id);
    if (pool.kind == DatabaseType::Sqlite) {
        throw Error(
            "Creation of new databases in SQLite is not supported via this command. Please create a new connection "
            "for a different SQLite file.");
    }
    run_statement(pool, dialect::create_database(db_name, dialect::kind_of(pool.kind)));
}

}  // namespace tavrino
