// Real dumps for the dump tests: source databases with what makes dumps hard to split, written
// by the databases' own tools (pg_dump, mysqldump, sqlite3 .dump) into files, fresh empty target
// databases, and the tools' own views of a database to compare source and target with.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "support/test_support.hpp"

namespace tavrino::test {

// Runs a shell command line; returns its standard output, and its exit status in `status`.
inline std::string run_tool(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 65536> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    return out + "'";
}

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string unique_db(const std::string& stem) {
    return "td_" + stem + "_" + Uuid::random_v4().to_string().substr(0, 8);
}

// ---- PostgreSQL ----

inline std::string pg_conn_args(const std::string& db) {
    return "PGPASSWORD=" + shell_quote(*env("TAVRINO_PG_PASSWORD")) + " PGSSLMODE=disable -h " +
           *env("TAVRINO_PG_HOST") + " -p " + *env("TAVRINO_PG_PORT") + " -U " + *env("TAVRINO_PG_USER") + " -d " + db;
}

// psql on `db`, stopping at the first error; returns its output.
inline std::string psql(const std::string& db, const std::string& sql, int* status = nullptr) {
    std::string args = pg_conn_args(db);
    std::string vars = args.substr(0, args.find(" -h "));
    return run_tool(vars + " psql -X -q -v ON_ERROR_STOP=1 -At" + args.substr(args.find(" -h ")) + " -c " +
                        shell_quote(sql) + " 2>&1",
                    status);
}

inline std::string pg_tool(const std::string& tool, const std::string& db, const std::string& options,
                           int* status = nullptr) {
    std::string args = pg_conn_args(db);
    std::size_t h = args.find(" -h ");
    return run_tool(args.substr(0, h) + " " + tool + " " + options + args.substr(h) + " 2>/dev/null", status);
}

inline void pg_create_database(const std::string& db) { psql(*env("TAVRINO_PG_DB"), "CREATE DATABASE " + db); }
inline void pg_drop_database(const std::string& db) {
    psql(*env("TAVRINO_PG_DB"), "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)");
}

// A function whose body holds ";", texts whose lines begin with "--" and "/*", two schemas, a
// sequence, a view, and more than 100 rows.
inline const char* kPgSource = R"SQL(
CREATE SCHEMA app;
CREATE SCHEMA audit;
CREATE SEQUENCE app.ticket_seq START 100;
CREATE TABLE app.items (id integer PRIMARY KEY DEFAULT nextval('app.ticket_seq'), name text NOT NULL,
  note text, price numeric(10,2), created date, raw bytea);
CREATE TABLE audit.log (id serial PRIMARY KEY, item_id integer REFERENCES app.items(id), message text);
CREATE FUNCTION app.add_item(n text) RETURNS integer LANGUAGE plpgsql AS $body$
DECLARE new_id integer;
BEGIN
  -- a comment inside the body; and a quote ' in it
  INSERT INTO app.items(name) VALUES (n) RETURNING id INTO new_id;
  INSERT INTO audit.log(item_id, message) VALUES (new_id, 'added; ok');
  RETURN new_id;
END;
$body$;
CREATE VIEW app.item_names AS SELECT id, upper(name) AS name FROM app.items WHERE note IS DISTINCT FROM ';';
INSERT INTO app.items(name, note, price, created, raw) VALUES
 ('plain', 'x', 1.50, '2024-01-02', '\x00ff'),
 ('dashes', E'first line\n-- not a comment\n/* nor this */\nlast; line', 2.25, NULL, NULL),
 ('quote''s', E'back\\slash and tab\t and $$ dollars', NULL, '1999-12-31', NULL);
SELECT app.add_item('via function');
INSERT INTO app.items(name, note) SELECT 'row ' || g, 'n' || g FROM generate_series(1, 150) g;
COMMENT ON TABLE app.items IS 'items; with a semicolon';
CREATE TABLE public.pages AS SELECT g AS n, 'p' || g AS label FROM generate_series(1, 500) g;
)SQL";

// pg_dump --data-only without the per-run guard lines, which differ by design.
inline std::string pg_data_dump(const std::string& db) {
    std::string dump = pg_tool("pg_dump", db, "--data-only");
    std::string out;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("\\restrict", 0) == 0 || line.rfind("\\unrestrict", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

// ---- MariaDB ----

inline std::string my_conn_args() {
    return "--protocol=TCP -h " + *env("TAVRINO_MY_HOST") + " -P " + *env("TAVRINO_MY_PORT") + " -u " +
           *env("TAVRINO_MY_USER");
}
inline std::string my_env() { return "MYSQL_PWD=" + shell_quote(*env("TAVRINO_MY_PASSWORD")) + " "; }

inline std::string mariadb(const std::string& db, const std::string& sql, int* status = nullptr) {
    return run_tool(my_env() + "mariadb " + my_conn_args() + " -N -B " + db + " -e " + shell_quote(sql) + " 2>&1",
                    status);
}

inline void my_create_database(const std::string& db) { mariadb("", "CREATE DATABASE " + db); }
inline void my_drop_database(const std::string& db) { mariadb("", "DROP DATABASE IF EXISTS " + db); }

// A child table that sorts before its parent, a value with a backslash-escaped quote and a
// semicolon, a trigger whose body holds ";", a BLOB of bytes that are not UTF-8, and a view.
inline const char* kMySource = R"SQL(
CREATE TABLE b_parent (id INT PRIMARY KEY, name VARCHAR(100), data BLOB);
CREATE TABLE a_child (id INT PRIMARY KEY, parent_id INT, note TEXT, FOREIGN KEY (parent_id) REFERENCES b_parent(id));
DELIMITER //
CREATE TRIGGER b_parent_bi BEFORE INSERT ON b_parent FOR EACH ROW BEGIN
  SET NEW.name = TRIM(NEW.name);
  IF NEW.name = '' THEN SET NEW.name = 'none;'; END IF;
END//
DELIMITER ;
INSERT INTO b_parent VALUES (1, 'O\'Brien; Jr.', 0x00FF0A0D1A275C22E9C328), (2, '  -- dashes ', NULL),
  (3, 'back\\slash /* not */ "dq"', 0x2D2D0A2F2A);
INSERT INTO a_child VALUES (1, 1, 'line1\n-- line2\n/* line3;'), (2, 2, NULL), (3, 1, 'tab\there');
CREATE VIEW c_names AS SELECT c.id, p.name FROM a_child c JOIN b_parent p ON p.id = c.parent_id WHERE p.name <> ';';
)SQL";

inline std::string my_checksums(const std::string& db) {
    return mariadb(db, "CHECKSUM TABLE a_child, b_parent") + mariadb(db, "SELECT * FROM c_names ORDER BY id");
}

// ---- SQLite ----

inline std::string sqlite3_cli(const std::string& file, const std::string& input) {
    std::string in = file + ".in.sql";
    write_file(in, input);
    return run_tool("sqlite3 " + shell_quote(file) + " < " + shell_quote(in) + " 2>&1");
}

inline const char* kSqliteSource = R"SQL(
CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data BLOB, r REAL);
CREATE TABLE log (t_id INTEGER, what TEXT);
CREATE TRIGGER t_ai AFTER INSERT ON t BEGIN
  INSERT INTO log VALUES (new.id, 'added; ' || new.name);
  INSERT INTO log VALUES (new.id, 'twice');
END;
CREATE VIEW v AS SELECT id, upper(name) AS n FROM t WHERE name <> ';';
INSERT INTO t VALUES (1, 'it''s', X'00FF', 1.5), (2, 'line1' || char(10) || '-- line2' || char(10) || '/* x', NULL, NULL),
  (3, '[br] "dq" `bt`', X'', -0.0);
)SQL";

}  // namespace tavrino::test

namespace tavrino::test {

// A source database holding the kind's hard cases, its dump written by the kind's own tool
// (with `dump_options` for pg_dump), and an empty target database (a file for SQLite). Both
// databases are dropped at the end. `error` says what failed while making them.
struct DumpCase {
    explicit DumpCase(DatabaseType k, const std::string& dump_options = "") : kind(k) {
        int st = 0;
        std::string out;
        file = dir.path() + "/dump.sql";
        switch (kind) {
            case DatabaseType::Postgres:
                src = unique_db("pgsrc");
                dst = unique_db("pgdst");
                pg_create_database(src);
                pg_create_database(dst);
                out = psql(src, kPgSource, &st);
                if (st == 0) pg_tool("pg_dump", src, dump_options + " -f " + file, &st);
                break;
            case DatabaseType::MySql:
                src = unique_db("mysrc");
                dst = unique_db("mydst");
                my_create_database(src);
                my_create_database(dst);
                out = mariadb(src, kMySource, &st);
                if (st == 0) run_tool(my_env() + "mysqldump " + my_conn_args() + " " + src + " > " + file, &st);
                break;
            case DatabaseType::Sqlite:
                src = dir.path() + "/src.db";
                dst = dir.path() + "/dst.db";
                sqlite3_cli(src, kSqliteSource);
                write_file(file, sqlite3_cli(src, ".dump\n"));
                // The target file exists and is empty, as a new database file is.
                sqlite3_cli(dst, "CREATE TABLE x (a); DROP TABLE x;");
                break;
        }
        if (st != 0) error = "making the dump failed: " + out;
    }
    ~DumpCase() {
        if (kind == DatabaseType::Postgres) {
            pg_drop_database(src);
            pg_drop_database(dst);
        } else if (kind == DatabaseType::MySql) {
            my_drop_database(src);
            my_drop_database(dst);
        }
    }
    DumpCase(const DumpCase&) = delete;
    DumpCase& operator=(const DumpCase&) = delete;

    // What must be equal after a restore: pg_dump --data-only without its guard lines,
    // CHECKSUM TABLE of every table, sqlite3's .dump.
    std::string view(const std::string& db) const {
        if (kind == DatabaseType::Postgres) return pg_data_dump(db);
        if (kind == DatabaseType::Sqlite) return sqlite3_cli(db, ".dump\n");
        // The table names carry the database name: only the checksums count.
        std::string out;
        std::istringstream in(my_checksums(db));
        std::string line;
        while (std::getline(in, line)) out += line.substr(line.find('\t')) + "\n";
        return out;
    }

    DatabaseType kind;
    TempDir dir;
    std::string src, dst, file, error;
};

}  // namespace tavrino::test
