/*
 * Turns a stream of lines into statements with a character scanner whose state outlives the line.
 * next() loads a line, lets line_directive() take it if no statement is under way, and otherwise
 * hands it to scan(), which gathers the statement in buf_ and drops comments. At a delimiter, or
 * at the end of the input, finish() copies buf_ into the result and resets the scanner. After a
 * COPY from stdin, next_copy_line() reads raw lines past the scanner until the data ends, and
 * next() first drains whatever is left of them.
 */
#include "importer/dump_splitter.hpp"

#include <sqlite3.h>

#include "core/error.hpp"

namespace tavrino {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_blank(std::string_view s) {
    for (char c : s) {
        if (!is_space(c)) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Letters, digits, "_", "$" and bytes of non-ASCII characters: what PostgreSQL identifiers hold.
bool is_ident_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
           u >= 0x80;
}

// Only `s` is folded to upper case, so `prefix` must be given in upper case.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != prefix[i]) return false;
    }
    return true;
}

// COPY ... FROM stdin: psql sends the lines that follow as the statement's data.
bool is_copy_from_stdin(std::string_view text) {
    if (!iequals_prefix(text, "COPY") || text.size() < 5 || !is_space(text[4])) return false;
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::size_t at = 0;
    // Tries each FROM in turn, since a name may hold the word: in "COPY from_log FROM stdin" the
    // first hit is followed by "_", so q equals p and the search goes on after it to the second.
    while ((at = upper.find("FROM", at)) != std::string::npos) {
        std::size_t p = at + 4;
        bool before = at > 0 && is_space(upper[at - 1]);
        std::size_t q = p;
        while (q < upper.size() && is_space(upper[q])) ++q;
        if (before && q > p && upper.compare(q, 5, "STDIN") == 0 &&
            (q + 5 == upper.size() || is_space(upper[q + 5]) || upper[q + 5] == ';' || upper[q + 5] == '(')) {
            return true;
        }
        at = p;
    }
    return false;
}

// The dollar-quote tag ("$$" or "$name$") that starts at `s[i]`, or empty.
std::string dollar_tag_at(std::string_view s, std::size_t i) {
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '$') return "$$";
    // A digit cannot begin a tag, so the parameter in "$1" is not taken for a quote.
    if (j >= s.size() || (s[j] >= '0' && s[j] <= '9') || !is_ident_char(s[j]) || s[j] == '$') return {};
    while (j < s.size() && is_ident_char(s[j]) && s[j] != '$') ++j;
    if (j < s.size() && s[j] == '$') return std::string(s.substr(i, j - i + 1));
    return {};
}

}  // namespace

DumpSplitter::DumpSplitter(std::unique_ptr<ByteSource> source, DatabaseType kind)
    : lines_(std::move(source)), kind_(kind) {}

bool DumpSplitter::read_line() {
    if (eof_ || !lines_.next(line_, &line_had_newline_)) {
        eof_ = true;
        return false;
    }
    // SQLite keeps texts as they come: a dump that is not UTF-8 would store broken text. The
    // servers check the text themselves, in the encoding the dump sets.
    if (kind_ == DatabaseType::Sqlite && !is_valid_utf8(line_)) {
        throw Error("The dump is not valid UTF-8 (line " + std::to_string(lines_.line_number()) + ")");
    }
    // LineComment ends only at a line feed, so every line must carry one. It also means that a
    // doubled quote or an escaped character is never split between two lines.
    line_.push_back('\n');
    pos_ = 0;
    have_line_ = true;
    return true;
}

// Lines that the kind's own client reads as commands to itself, not as SQL.
bool DumpSplitter::line_directive() {
    std::string_view t = trim(line_);
    if (kind_ == DatabaseType::MySql && iequals_prefix(t, "DELIMITER") && (t.size() == 9 || is_space(t[9]))) {
        std::string_view rest = trim(t.substr(9));
        std::size_t end = 0;
        while (end < rest.size() && !is_space(rest[end])) ++end;
        if (end == 0) throw Error("DELIMITER without a delimiter (line " + std::to_string(lines_.line_number()) + ")");
        // Only the first word counts: "DELIMITER // x" sets "//". It is never empty, which
        // at_delimiter() and the advance in scan() depend on.
        delimiter_ = std::string(rest.substr(0, end));
        return true;
    }
    if (kind_ == DatabaseType::Postgres && !t.empty() && t.front() == '\\') {
        std::size_t end = 1;
        while (end < t.size() && !is_space(t[end])) ++end;
        std::string_view name = t.substr(0, end);
        // pg_dump's guard lines against a hostile server; a restore through a plain
        // connection has no use for them.
        if (name == "\\restrict" || name == "\\unrestrict") return true;
        throw Error("The dump uses the psql command " + std::string(name) + " (line " +
                    std::to_string(lines_.line_number()) + "), which only psql can run");
    }
    return false;
}

bool DumpSplitter::at_delimiter(std::size_t i) const {
    if (delimiter_.size() == 1) return line_[i] == delimiter_[0];
    // Near the line's end compare() takes the shorter rest, which then differs, so a delimiter
    // must stand whole on one line.
    return line_.compare(i, delimiter_.size(), delimiter_) == 0;
}

// Called at a delimiter outside literals and comments; for SQLite only where the engine itself
// says the text so far is a complete statement.
bool DumpSplitter::ends_statement() {
    if (kind_ != DatabaseType::Sqlite) return true;
    // sqlite3_complete() wants the closing ";", which buf_ lacks, so it is put in for the question
    // and taken out again. Inside a trigger body, after "BEGIN DELETE FROM a", the answer is no,
    // and scan() then adds the delimiter as text.
    buf_.push_back(';');
    bool complete = sqlite3_complete(buf_.c_str()) != 0;
    buf_.pop_back();
    return complete;
}

bool DumpSplitter::finish(DumpStatement& out, bool at_end_of_file) {
    std::string_view t = trim(buf_);
    if (t.empty()) {
        buf_.clear();
        return false;
    }
    // `t` points into buf_, so it must be copied before buf_ is cleared.
    out.text.assign(t);
    out.line = start_line_;
    out.at_end_of_file = at_end_of_file;
    out.copy_from_stdin = kind_ == DatabaseType::Postgres && is_copy_from_stdin(out.text);
    buf_.clear();
    // Matters at the end of the input, where a literal or comment may still be open; at a
    // delimiter both already hold these values.
    state_ = State::Normal;
    in_exec_comment_ = false;
    if (out.copy_from_stdin) {
        // The data begins on the next line.
        in_copy_ = true;
        have_line_ = false;
    }
    return true;
}

bool DumpSplitter::scan(DumpStatement& out) {
    const bool my = kind_ == DatabaseType::MySql;
    const bool pg = kind_ == DatabaseType::Postgres;
    const bool lite = kind_ == DatabaseType::Sqlite;
    const std::size_t n = line_.size();
    std::size_t i = pos_;
    auto next_is = [&](std::size_t k, char c) { return k < n && line_[k] == c; };
    while (i < n) {
        char c = line_[i];
        switch (state_) {
            case State::Normal:
                if (!in_exec_comment_ && at_delimiter(i)) {
                    if (ends_statement()) {
                        // pos_ is set before finish() because a true return leaves the loop, and
                        // the next scan() resumes from it on the same line.
                        pos_ = i + delimiter_.size();
                        if (finish(out, false)) return true;
                        i = pos_;
                        continue;
                    }
                    buf_.append(delimiter_);
                    i += delimiter_.size();
                    continue;
                }
                if (!is_space(c) && is_blank(buf_)) start_line_ = lines_.line_number();
                // MySQL takes "--" as a comment only before a space or control character: "5--3"
                // there is 5 minus -3.
                if (c == '-' && next_is(i + 1, '-') &&
                    (!my || i + 2 >= n || static_cast<unsigned char>(line_[i + 2]) <= ' ')) {
                    state_ = State::LineComment;
                    i += 2;
                    continue;
                }
                if (c == '#' && my) {
                    state_ = State::LineComment;
                    ++i;
                    continue;
                }
                if (c == '/' && next_is(i + 1, '*')) {
                    if (my && (next_is(i + 2, '!') || (next_is(i + 2, 'M') && next_is(i + 3, '!')))) {
                        in_exec_comment_ = true;
                        buf_.append("/*");
                    } else {
                        state_ = State::BlockComment;
                        comment_depth_ = 1;
                        buf_.push_back(' ');
                    }
                    i += 2;
                    continue;
                }
                if (c == '*' && in_exec_comment_ && next_is(i + 1, '/')) {
                    in_exec_comment_ = false;
                    buf_.append("*/");
                    i += 2;
                    continue;
                }
                if (c == '\'') {
                    // The E counts only as a word of its own: E'a\'b' has escapes, while in
                    // nameE'...' the letter ends an identifier.
                    bool e_prefix = pg && !buf_.empty() && (buf_.back() == 'E' || buf_.back() == 'e') &&
                                    (buf_.size() < 2 || !is_ident_char(buf_[buf_.size() - 2]));
                    state_ = e_prefix ? State::EString : State::Single;
                } else if (c == '"') {
                    state_ = State::Double;
                } else if (c == '`' && (my || lite)) {
                    state_ = State::Backtick;
                } else if (c == '[' && lite) {
                    state_ = State::Bracket;
                } else if (c == '$' && pg && (buf_.empty() || !is_ident_char(buf_.back()))) {
                    // A "$" after an identifier character belongs to that name, so "a$b$c" never
                    // gets here. With an empty tag the "$" goes in as an ordinary character.
                    dollar_tag_ = dollar_tag_at(line_, i);
                    if (!dollar_tag_.empty()) {
                        buf_.append(dollar_tag_);
                        i += dollar_tag_.size();
                        state_ = State::Dollar;
                        continue;
                    }
                }
                buf_.push_back(c);
                ++i;
                break;
            case State::Single:
            case State::Double:
            case State::EString: {
                const char quote = state_ == State::Double ? '"' : '\'';
                // In PostgreSQL's plain and double-quoted literals, and in SQLite, a backslash is
                // data, so 'a\' is complete there.
                const bool backslashes = my || state_ == State::EString;
                if (escape_) {
                    escape_ = false;
                    buf_.push_back(c);
                    ++i;
                    break;
                }
                if (c == '\\' && backslashes) {
                    escape_ = true;
                    buf_.push_back(c);
                    ++i;
                    break;
                }
                if (c == quote) {
                    // A quote written twice stays inside the literal.
                    buf_.push_back(c);
                    ++i;
                    if (next_is(i, quote)) {
                        buf_.push_back(quote);
                        ++i;
                    } else {
                        state_ = State::Normal;
                    }
                    break;
                }
                // The run up to the next character that matters goes in at once.
                std::size_t j = i + 1;
                while (j < n && line_[j] != quote && line_[j] != '\\') ++j;
                buf_.append(line_, i, j - i);
                i = j;
                break;
            }
            case State::Backtick:
            case State::Bracket:
                buf_.push_back(c);
                ++i;
                if (c == (state_ == State::Backtick ? '`' : ']')) state_ = State::Normal;
                break;
            case State::Dollar:
                if (c == '$' && line_.compare(i, dollar_tag_.size(), dollar_tag_) == 0) {
                    buf_.append(dollar_tag_);
                    i += dollar_tag_.size();
                    state_ = State::Normal;
                } else {
                    // With the tag "$a$" and the text "$b$a$", the "$" at 0 does not match, the
                    // run stops at 2, and there the tag closes the literal.
                    std::size_t j = line_.find('$', i + 1);
                    if (j == std::string::npos) j = n;
                    buf_.append(line_, i, j - i);
                    i = j;
                }
                break;
            case State::LineComment:
                if (c == '\n') {
                    buf_.push_back('\n');
                    state_ = State::Normal;
                }
                ++i;
                break;
            case State::BlockComment:
                if (c == '*' && next_is(i + 1, '/')) {
                    i += 2;
                    if (--comment_depth_ == 0) state_ = State::Normal;
                } else if (pg && c == '/' && next_is(i + 1, '*')) {
                    ++comment_depth_;
                    i += 2;
                } else {
                    ++i;
                }
                break;
        }
    }
    pos_ = n;
    have_line_ = false;
    return false;
}

bool DumpSplitter::next(DumpStatement& out) {
    if (in_copy_) {
        std::string skipped;
        while (next_copy_line(skipped)) {
        }
    }
    for (;;) {
        if (!have_line_) {
            if (!read_line()) return finish(out, true);
            // Directives are looked for only between statements; within a literal or a half-read
            // statement the same line is data.
            if (state_ == State::Normal && !in_exec_comment_ && is_blank(buf_) && line_directive()) {
                have_line_ = false;
                continue;
            }
        }
        if (scan(out)) return true;
        // Measured after each line that leaves the statement open, so an unclosed quote stops here
        // instead of gathering the rest of a large file.
        if (buf_.size() > kMaxRecordBytes) {
            throw Error("The statement that begins on line " + std::to_string(start_line_) + " is longer than " +
                        kMaxRecordText);
        }
    }
}

bool DumpSplitter::next_copy_line(std::string& out) {
    if (!in_copy_) return false;
    if (!lines_.next(out)) {
        // The end of the file ends the data too, as it does for psql.
        in_copy_ = false;
        eof_ = true;
        return false;
    }
    // Compared before the line feed is added, and only as a whole line: a data line that merely
    // contains "\." passes through.
    if (out == "\\.") {
        in_copy_ = false;
        return false;
    }
    out.push_back('\n');
    return true;
}

}  // namespace tavrino
