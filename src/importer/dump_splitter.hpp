// Splits an SQL dump into the statements the database runs, one at a time, as each kind's own
// dump tool writes them and its own client reads them:
// - quotes of every kind ('', "", `` and [] where the kind has them), MySQL backslash escapes,
//   PostgreSQL dollar quotes and E'' strings; comments count only outside literals and are left
//   out of the statement text (a literal's line that begins with "--" is data);
// - SQLite: a statement ends at a ";" that sqlite3_complete accepts (trigger bodies hold ";");
// - MySQL: /*! ... */ comments stay in the text (the server runs their content) and DELIMITER
//   lines change the statement end;
// - PostgreSQL: psql's \restrict and \unrestrict lines are skipped, any other backslash command
//   is refused by name; COPY ... FROM stdin is followed by its data lines up to "\.".
// The file is read as a stream of lines; only the current statement is held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/records.hpp"
#include "importer/byte_source.hpp"

namespace tavrino {

struct DumpStatement {
    std::string text;        // without its delimiter, trimmed
    std::uint64_t line = 0;  // line of the file where it begins
    bool copy_from_stdin = false;  // data lines follow: read them with next_copy_line
    bool at_end_of_file = false;   // ended by the end of the file, not by a delimiter
};

class DumpSplitter {
public:
    DumpSplitter(std::unique_ptr<ByteSource> source, DatabaseType kind);

    // The next statement; false at the end of the file. Throws Error (a refused backslash
    // command, a SQLite dump that is not UTF-8, a failed read).
    bool next(DumpStatement& out);
    // After a statement with copy_from_stdin: the next data line with its line feed into
    // `out`; false at the "\." line or the end of the file. Data that the caller does not read
    // is skipped by the next call of next().
    bool next_copy_line(std::string& out);

private:
    enum class State { Normal, Single, EString, Double, Backtick, Bracket, Dollar, LineComment, BlockComment };

    bool read_line();
    bool line_directive();
    bool scan(DumpStatement& out);
    bool finish(DumpStatement& out, bool at_end_of_file);
    bool at_delimiter(std::size_t i) const;
    bool ends_statement();

    LineReader lines_;
    DatabaseType kind_;
    std::string line_;
    std::size_t pos_ = 0;
    bool have_line_ = false;
    bool line_had_newline_ = false;
    bool eof_ = false;
    bool in_copy_ = false;

    std::string buf_;
    std::uint64_t start_line_ = 0;
    State state_ = State::Normal;
    bool escape_ = false;         // MySQL: the previous character was a backslash in a literal
    int comment_depth_ = 0;       // PostgreSQL block comments nest
    bool in_exec_comment_ = false;  // MySQL /*! ... */
    std::string dollar_tag_;
    std::string delimiter_ = ";";
};

}  // namespace tavrino
