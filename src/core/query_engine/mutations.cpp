// Applying the data grid's change statements, and creating a database on a server.
#include "core/query_engine/query_engine.hpp"
#include "core/query_engine/runner.hpp"

#include <cctype>

namespace tavrino {

namespace {

// What the guard reads of one statement (words upper-cased; a quoted text or identifier counts
// as the word "?").
struct StatementWords {
    // The first three words, every MySQL executable comment read as the text it holds.
    std::string first;
    // Every word that can begin the statement as the server reads it. A versioned executable
    // comment runs only on servers of that version or later, and /*M! only on MariaDB, so the
    // first word of each one before the statement's first plain word may begin it, and so may
    // that plain word. MariaDB's SET STATEMENT ... FOR adds the statement after FOR.
    std::vector<std::string> heads;
    bool mentions_autocommit = false;  // some word holds AUTOCOMMIT
    bool mentions_password = false;    // some word is PASSWORD
    bool has_executable_comment = false;
};

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'; }

// The statements of `text` as split at semicolons outside quotes and comments; a text may hold
// more than one statement. On MySQL an executable comment (/*! ... */, /*!NNNNN ... */,
// /*M! ... */, /*M!NNNNN ... */) is read as statement text, "#" begins a comment to the end of
// the line and "--" does only when a space or control character follows, as the server reads them.
std::vector<StatementWords> read_statements(std::string_view text, DatabaseType kind) {
    constexpr int kWords = 3;
    const bool my = kind == DatabaseType::MySql;
    std::vector<StatementWords> out;
    StatementWords st;
    int count = 0;
    std::string word;          // the word being read
    bool in_exec = false;      // inside an executable comment
    bool exec_fresh = false;   // no word read yet in the current executable comment
    bool plain_seen = false;   // a word outside executable comments was read
    bool after_for = false;    // SET STATEMENT ... FOR: the next word begins a statement
    auto add_first = [&](const std::string& w) {
        if (count >= kWords) return;
        if (!st.first.empty()) st.first += ' ';
        st.first += w;
        ++count;
    };
    // A word (or a quoted "?") was read.
    auto take = [&](const std::string& w) {
        if (!plain_seen && (!in_exec || exec_fresh)) st.heads.push_back(w);
        if (!in_exec) plain_seen = true;
        exec_fresh = false;
        if (after_for) {
            st.heads.push_back(w);
            after_for = false;
        }
        add_first(w);
        if (w.find("AUTOCOMMIT") != std::string::npos) st.mentions_autocommit = true;
        if (w == "PASSWORD") st.mentions_password = true;
        if (w == "FOR" && st.first.rfind("SET STATEMENT", 0) == 0) after_for = true;
    };
    auto end_word = [&] {
        if (word.empty()) return;
        take(word);
        word.clear();
    };
    auto end_statement = [&] {
        end_word();
        if (!st.first.empty()) out.push_back(std::move(st));
        st = StatementWords{};
        count = 0;
        plain_seen = after_for = false;
    };
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        const char next = at(i + 1);
        const bool dash_comment = c == '-' && next == '-' &&
                                  (!my || i + 2 >= text.size() || static_cast<unsigned char>(text[i + 2]) <= ' ');
        if (dash_comment || (my && c == '#')) {
            end_word();
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '/' && next == '*') {
            end_word();
            std::size_t body = i + 2;
            bool exec = false;
            if (my && !in_exec) {
                if (at(body) == '!') {
                    exec = true;
                    body += 1;
                } else if ((at(body) == 'M' || at(body) == 'm') && at(body + 1) == '!') {
                    exec = true;
                    body += 2;
                }
            }
            if (exec) {
                // The version digits are not statement text.
                while (body < text.size() && std::isdigit(static_cast<unsigned char>(text[body]))) ++body;
                in_exec = exec_fresh = true;
                st.has_executable_comment = true;
                i = body - 1;
                continue;
            }
            std::size_t e = text.find("*/", i + 2);
            i = e == std::string_view::npos ? text.size() : e + 1;
        } else if (in_exec && c == '*' && next == '/') {
            end_word();
            in_exec = exec_fresh = false;
            ++i;
        } else if (c == '\'' || c == '"' || c == '`') {
            end_word();
            take("?");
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
        } else if (is_word_char(c) || (my && c == '$')) {
            word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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

// Why a statement whose words begin with `words` cannot run inside the list's one transaction,
// or nothing. `st` gives what the whole statement mentions.
const char* breaks_the_transaction(const std::string& words, const StatementWords& st, DatabaseType kind) {
    static constexpr std::string_view kControl[] = {"BEGIN",   "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE",
                                                    "END",     "ABORT",  "START TRANSACTION", "XA",
                                                    "PREPARE TRANSACTION"};
    for (auto w : kControl)
        if (starts_with_word(words, w)) return "controls the transaction itself";
    if (starts_with_word(words, "SET") && st.mentions_autocommit) return "controls the transaction itself";
    if (kind != DatabaseType::MySql) return nullptr;
    if (starts_with_word(words, "CALL")) return "calls a procedure, which may commit on MySQL";
    // Temporary tables are the exception the server makes; read through an executable comment
    // the word TEMPORARY may not be there on every server, so no exception is made then.
    if (!st.has_executable_comment &&
        (starts_with_word(words, "CREATE TEMPORARY") || starts_with_word(words, "DROP TEMPORARY")))
        return nullptr;
    if (starts_with_word(words, "SET") && st.mentions_password) return "commits implicitly on MySQL";
    // The statements the server commits before (and after) running them.
    static constexpr std::string_view kImplicit[] = {
        "ALTER",   "CREATE",   "DROP",    "RENAME",   "TRUNCATE", "LOCK",     "UNLOCK", "ANALYZE",
        "CHECK",   "OPTIMIZE", "REPAIR",  "FLUSH",    "GRANT",    "REVOKE",   "CACHE",  "LOAD",
        "RESET",   "INSTALL",  "UNINSTALL", "CHANGE", "STOP",     "START",    "PURGE",  "BACKUP",
        "SHUTDOWN"};
    for (auto w : kImplicit)
        if (starts_with_word(words, w)) return "commits implicitly on MySQL";
    return nullptr;
}

const char* breaks_the_transaction(const StatementWords& st, DatabaseType kind) {
    if (const char* why = breaks_the_transaction(st.first, st, kind)) return why;
    // The first head begins `first` too, with the words that follow it.
    for (std::size_t i = 1; i < st.heads.size(); ++i)
        if (const char* why = breaks_the_transaction(st.heads[i], st, kind)) return why;
    return nullptr;
}

// The list runs as one transaction: a statement that would end it early, or run outside it, is
// refused before anything runs.
void refuse_what_breaks_the_transaction(const std::vector<std::string>& statements, DatabaseType kind) {
    for (const auto& s : statements) {
        for (const auto& words : read_statements(s, kind)) {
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
