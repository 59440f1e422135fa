#!/usr/bin/env python3
"""SQL scripts of both exports restore exactly: one small table per hard value family on every
kind, exported by export_data (definitions and rows) and by export_table_data (rows of one
table), loaded with the stock clients (psql -v ON_ERROR_STOP=1 -f, `mariadb db <` without
options, sqlite3) into a fresh database and compared with the source (EXCEPT both ways on the
rows' text casts, CHECKSUM TABLE, .dump). Also: two exports onto one file, and file errors that
name the path.

Needs the servers of scripts/services.sh (source its env.sh); exits 77 (skipped) without them.
Usage: round_trip_test.py HEADLESS_BINARY
"""
import os
import random
import shutil
import sqlite3
import string
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_door import HeadlessDoor  # noqa: E402

HEADLESS = sys.argv[1] if len(sys.argv) > 1 else "build/tavrino-headless"
ENV = os.environ


def suffix():
    return "".join(random.choice(string.ascii_lowercase) for _ in range(8))


class Headless(HeadlessDoor):
    def __init__(self):
        super().__init__(HEADLESS)

    def events(self, export_id):
        with self.cv:
            return [l["payload"] for l in self.lines
                    if l.get("event") == "export-progress" and l["payload"]["export_id"] == export_id]

    def finals(self, export_id):
        return [e for e in self.events(export_id) if e["status"] != "processing"]

    def start(self, conn, export_id, options):
        self.before = getattr(self, "before", {})
        self.before[export_id] = len(self.finals(export_id))
        return self.call("export_data", {"connectionId": conn, "exportId": export_id, "options": options})

    def final(self, export_id, timeout=120):
        """The final event of the export last started under `export_id`."""
        n = getattr(self, "before", {}).get(export_id, 0)

        def ended(lines):
            return len([l for l in lines if l.get("event") == "export-progress"
                        and l["payload"]["export_id"] == export_id and l["payload"]["status"] != "processing"]) > n
        self.wait(ended, timeout)
        return self.finals(export_id)[-1]

    def export(self, conn, tables, out, schema=True, data=True):
        export_id = "rt" + uuid.uuid4().hex[:8]
        a = self.start(conn, export_id, {"tables": tables, "output_path": out, "format": "sql",
                                         "include_schema": schema, "include_data": data})
        assert a.get("ok", "x") is None, a
        return self.final(export_id)

    def view(self, conn, table, out, schema=None, fmt="sql"):
        args = {"connectionId": conn, "tableName": table, "format": fmt, "filePath": out}
        if schema:
            args["schema"] = schema
        return self.call("export_table_data", args)


# ---- the stock clients ----

def pg_env():
    return dict(ENV, PGPASSWORD=ENV["TAVRINO_PG_PASSWORD"])


def psql(db, sql=None, file=None, check=True):
    cmd = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", ENV["TAVRINO_PG_HOST"],
           "-p", ENV["TAVRINO_PG_PORT"], "-U", ENV["TAVRINO_PG_USER"], db]
    cmd += ["-f", file] if file else ["-c", sql]
    r = subprocess.run(cmd, env=pg_env(), capture_output=True)
    if check and r.returncode != 0:
        raise AssertionError("psql failed: " + r.stderr.decode(errors="replace"))
    return r.stdout.decode()


def my_cmd(db=None):
    cmd = ["mariadb", "--protocol=TCP", "-h", ENV["TAVRINO_MY_HOST"], "-P", ENV["TAVRINO_MY_PORT"],
           "-u", ENV["TAVRINO_MY_USER"]]
    return cmd + ([db] if db else [])


def mariadb(sql, db=None):
    r = subprocess.run(my_cmd(db) + ["--batch", "--skip-column-names", "--default-character-set=utf8mb4",
                                     "-e", sql],
                       env=dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"]), capture_output=True)
    if r.returncode != 0:
        raise AssertionError("mariadb failed: " + r.stderr.decode(errors="replace"))
    return r.stdout.decode(errors="replace")


def mariadb_load(db, path):
    """`mariadb db < file`: the stock client with its own defaults (connection options only)."""
    with open(path, "rb") as f:
        r = subprocess.run(my_cmd(db), stdin=f, env=dict(ENV, MYSQL_PWD=ENV["TAVRINO_MY_PASSWORD"]),
                           capture_output=True)
    if r.returncode != 0:
        raise AssertionError("mariadb < file failed: " + r.stderr.decode(errors="replace"))


def sqlite_load(db, path):
    with open(path, "rb") as f:
        r = subprocess.run(["sqlite3", "-bail", db], stdin=f, capture_output=True)
    if r.returncode != 0 or r.stderr:
        raise AssertionError("sqlite3 failed: " + r.stderr.decode(errors="replace"))


def sqlite_dump(db, table):
    r = subprocess.run(["sqlite3", db, ".dump '" + table.replace("'", "''") + "'"], capture_output=True)
    assert r.returncode == 0, r.stderr
    return r.stdout


# ---- the value families ----

PG_TABLES = {
    "rt_numbers": """CREATE TABLE rt_numbers (k int, s smallint, i int, b bigint, n numeric, n2 numeric(20,5),
                         r real, d double precision);
        INSERT INTO rt_numbers VALUES
         (1, -32768, -2147483648, -9223372036854775808, -99999999999999999999999999999999999999.000000000000000000001,
          -999999999999999.99999, -3.4028235e38, -1.7976931348623157e308),
         (2, 32767, 2147483647, 9223372036854775807, 1e-300, 0.00001, 1.17549435e-38, 2.2250738585072014e-308),
         (3, 0, 0, 0, 0.000, 0, -0.0, -0.0), (4, NULL, NULL, NULL, NULL, NULL, 1.4e-45, 5e-324),
         (5, 1, 1, 1, 123456789012345678901234567890.123456789, 1.5, 0.1, 0.1),
         (6, 2, 3, 4, 1, 2, 16777217, 9007199254740993)""",
    "rt_specials": """CREATE TABLE rt_specials (k int, r real, d float8, n numeric);
        INSERT INTO rt_specials VALUES (1, 'NaN', 'NaN', 'NaN'), (2, 'Infinity', 'Infinity', 'Infinity'),
         (3, '-Infinity', '-Infinity', '-Infinity'), (4, 1e30, 1e300, 1e100)""",
    "rt_dates": """CREATE TABLE rt_dates (k int, d date, ts timestamp(6), tz timestamptz, t time, ttz timetz);
        INSERT INTO rt_dates VALUES
         (1, '4713-01-01 BC', '4713-01-01 00:00:00 BC', '4713-01-01 00:00:00+00 BC', '00:00', '00:00+14'),
         (2, '5874897-12-31', '294276-12-31 23:59:59.999999', '294276-12-31 23:59:59.999999+00', '24:00',
          '24:00-15:59'),
         (3, 'infinity', 'infinity', 'infinity', '12:34:56.789012', '12:00+05:30'),
         (4, '-infinity', '-infinity', '-infinity', NULL, NULL),
         (5, '0044-03-15 BC', '2024-02-29 12:00:00.5', '2024-06-01 12:00:00.123456+09:30', '23:59:59.999999',
          '01:02:03.000004-03'),
         (6, '1999-12-31', '1999-12-31 23:59:59', '1999-12-31 23:59:59-08', '01:00', '01:00+00')""",
    "rt_intervals": """CREATE TABLE rt_intervals (k int, iv interval, iv2 interval day to second(3));
        INSERT INTO rt_intervals VALUES (1, '178000000 years', '1 day 00:00:00.123'),
         (2, '-178000000 years', '-1 day -00:00:00.001'),
         (3, '1 year 2 mons -3 days 04:05:06.789012', '00:00:00'), (4, '-1 mons +2 days -00:00:00.000001', NULL),
         (5, '2147483647 days 2562047788:00:54.775807', '3 days')""",
    "rt_arrays": """CREATE TABLE rt_arrays (k int, ia int[], ta text[], fa float8[], m int[][], lb int[], ba bytea[],
                        tza timestamptz[], ea text[]);
        INSERT INTO rt_arrays VALUES
         (1, '{1,NULL,-3}', ARRAY['a"b', 'c,d', 'e\\f', NULL, 'NULL', '', ' sp ', '{x}', 'ü😀'],
          '{NaN,Infinity,-Infinity,1.5,-0}', '{{1,2},{3,4}}', '[0:1]={7,8}', ARRAY['\\x00ff'::bytea, NULL],
          ARRAY['2024-01-01 00:00:00+02'::timestamptz, 'infinity'], '{}'),
         (2, '{}', '{}', NULL, '{{NULL}}', '[-5:-5]={1}', '{}', NULL, ARRAY[E'line\\nbreak', 'it''s'])""",
    "rt_json": """CREATE TABLE rt_json (k int, j json, jb jsonb);
        INSERT INTO rt_json VALUES
         (1, '{"b": 1,  "a": [1, 2.50, "x''y\\\\z"], "a": null}', '{"emoji": "😀", "esc": "\\u0001\\n", "n": 1.0e3}'),
         (2, '  "s"  ', '"s"'), (3, 'null', 'null'), (4, '[]', '{}'), (5, NULL, NULL),
         (6, '{"deep": {"deeper": [[[]]]}}', '[1, "two", {"3": false}]')""",
    "rt_misc": """CREATE TABLE rt_misc (k int, u uuid, ok bool, c char(5), vc varchar(3), bt bit(5), vb varbit,
                      ip inet, cidr cidr, mac macaddr, p point, box box, tsv tsvector, rng int4range,
                      trng tstzrange, mny money, o oid);
        INSERT INTO rt_misc VALUES
         (1, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', true, 'ab', 'xyz', B'10101', B'', '::1/128', '10.0.0.0/8',
          '08:00:2b:01:02:03', '(1.5,-2)', '((0,0),(1,1))', 'a:1 b:2A fat''s', '[1,5)',
          '[2024-01-01 00:00+00,infinity)', '-12.34', 4294967295),
         (2, '00000000-0000-0000-0000-000000000000', false, '', '', B'00000', B'1', '192.168.0.1', '::/0',
          'ff:ff:ff:ff:ff:ff', '(0,0)', '((-1,-1),(0,0))', '', 'empty', '(,)', 0, 0),
         (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)""",
    "rt_bytes": """CREATE TABLE rt_bytes (k int, b bytea);
        INSERT INTO rt_bytes SELECT g, set_byte('\\x00'::bytea, 0, g) FROM generate_series(0, 255) g;
        INSERT INTO rt_bytes SELECT 1000, string_agg(set_byte('\\x00'::bytea, 0, g), ''::bytea ORDER BY g)
          FROM generate_series(0, 255) g;
        INSERT INTO rt_bytes VALUES (1001, ''), (1002, NULL), (1003, '\\x5c27')""",
    "rt_text": """CREATE TABLE rt_text (k int, t text);
        INSERT INTO rt_text VALUES (1, 'O''Brien \\ back\\slash \\\\ two'), (2, E'line\\nfeed\\r\\nCRLF\\ttab'),
         (3, 'emoji 😀👩‍👩‍👧 and ü, 中文, עברית, e\u0301'), (4, ''), (5, NULL),
         (6, E'\\x01\\x02\\x1f\\x7f control'), (7, '--not a comment'), (8, '/* nor this */ ; DROP TABLE x; --'),
         (9, E'\\\\x5c27'), (10, repeat('long ', 20000)), (11, '$$ dollar $tag$'), (12, 'E''x''')""",
    '"Odd ""Name"" ;--"': """CREATE TABLE "Odd ""Name"" ;--" ("sel ect" int, "Ünï" text, "a""b" text, "select" int,
                                  "UPPER" text, "i ""d" serial,
                                  "Ïd" int GENERATED ALWAYS AS IDENTITY);
        INSERT INTO "Odd ""Name"" ;--" VALUES (1, 'x', 'y', 2, 'Z'), (2, NULL, '"', NULL, '')""",
    "rt_outside": """CREATE TABLE other.rt_outside (k int PRIMARY KEY, v text, s serial);
        INSERT INTO other.rt_outside (k, v) VALUES (1, 'outside'), (2, 'public''s neighbour')""",
    "rt_generated": """CREATE TABLE rt_generated (
            id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
            bd bigint GENERATED BY DEFAULT AS IDENTITY (START WITH 100 INCREMENT BY 5),
            s serial, down smallserial, a int NOT NULL DEFAULT 7 CHECK (a > 0),
            g int GENERATED ALWAYS AS (a * 2) STORED, note text COLLATE "C", UNIQUE (a, note));
        INSERT INTO rt_generated (a, note) SELECT g, 'n' || g FROM generate_series(1, 5) g;
        INSERT INTO rt_generated (id, a, note) OVERRIDING SYSTEM VALUE VALUES (50, 9, 'explicit');
        SELECT nextval('rt_generated_s_seq'), nextval('rt_generated_s_seq');
        ALTER SEQUENCE rt_generated_down_seq INCREMENT BY -1 MINVALUE -100 RESTART WITH -1;
        INSERT INTO rt_generated (a, note) VALUES (10, 'down')""",
    "rt_parent": """CREATE TABLE rt_parent (id int PRIMARY KEY, code text UNIQUE, v text);
        CREATE INDEX rt_parent_lower ON rt_parent (lower(v)) WHERE v IS NOT NULL;
        INSERT INTO rt_parent VALUES (1, 'a', 'One'), (2, 'b', NULL)""",
    "rt_child": """CREATE TABLE rt_child (id int PRIMARY KEY, parent int REFERENCES rt_parent(id) ON DELETE CASCADE,
                        code text REFERENCES rt_parent(code), self int REFERENCES rt_child(id));
        CREATE INDEX ON rt_child (parent DESC NULLS LAST);
        INSERT INTO rt_child VALUES (10, 1, 'a', NULL), (11, 2, 'b', 10)""",
}

MY_TABLES = {
    "m_ints": """CREATE TABLE m_ints (k INT, t TINYINT, tu TINYINT UNSIGNED, s SMALLINT, su SMALLINT UNSIGNED,
                     m MEDIUMINT, mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, b BIGINT, bu BIGINT UNSIGNED,
                     bool1 TINYINT(1));
        INSERT INTO m_ints VALUES (1, -128, 0, -32768, 0, -8388608, 0, -2147483648, 0, -9223372036854775808, 0, 0),
         (2, 127, 255, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295, 9223372036854775807,
          18446744073709551615, 1), (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)""",
    "m_decimals": """CREATE TABLE m_decimals (k INT, d DECIMAL(65,30), d0 DECIMAL(65,0), f FLOAT, db DOUBLE);
        INSERT INTO m_decimals VALUES
         (1, -99999999999999999999999999999999999.999999999999999999999999999999,
          -99999999999999999999999999999999999999999999999999999999999999999, -3.4028234663852886e38,
          -1.7976931348623157e308),
         (2, 0.000000000000000000000000000001, 1, 1.1754943508222875e-38, 2.2250738585072014e-308),
         (3, 0, 0, -0, -0), (4, 1.5, -1, 0.1, 0.1), (5, NULL, NULL, 16777217, 9007199254740993),
         (6, NULL, NULL, 1.4e-45, 4.9e-324), (7, NULL, NULL, 3.1415927, 1234567.125)""",
    "m_bits": """CREATE TABLE m_bits (k INT, b1 BIT(1), b8 BIT(8), b64 BIT(64), b9 BIT(9));
        INSERT INTO m_bits VALUES (1, b'0', b'0', b'0', b'0'), (2, b'1', b'11111111',
          b'1111111111111111111111111111111111111111111111111111111111111111', b'100000001'),
         (3, NULL, b'10101010', b'1000000000000000000000000000000000000000000000000000000000000000', b'1')""",
    "m_enums": """CREATE TABLE m_enums (k INT, e ENUM('a', 'b''q', 'ü', '', 'with space', 'back\\\\slash'),
                      s SET('x', 'y', 'z''', 'ä'));
        INSERT INTO m_enums VALUES (1, 'a', ''), (2, 'b''q', 'x,y'), (3, 'ü', 'x,y,z'',ä'), (4, '', 'ä'),
         (5, 'back\\\\slash', NULL), (6, NULL, 'z''')""",
    "m_dates": """CREATE TABLE m_dates (k INT, d DATE, dt DATETIME(6), ts TIMESTAMP(6) NULL DEFAULT NULL,
                      tm TIME(6), y YEAR);
        INSERT INTO m_dates VALUES (1, '0000-00-00', '0000-00-00 00:00:00', '1970-01-01 00:00:01', '-838:59:59',
          0), (2, '1000-01-01', '1000-01-01 00:00:00.000001', '2038-01-19 03:14:07.999999', '838:59:59', 1901),
         (3, '9999-12-31', '9999-12-31 23:59:59.999999', '2024-02-29 12:34:56.5', '00:00:00.5', 2155),
         (4, '2024-00-00', '2024-02-00 10:00:00', NULL, '-00:00:01', NULL),
         (5, NULL, NULL, '2000-01-01 00:00:00', NULL, 2024)""",
    "m_binary": """CREATE TABLE m_binary (k INT, b4 BINARY(4), vb VARBINARY(300), bl BLOB, tb TINYBLOB);
        INSERT INTO m_binary VALUES (1, X'DEADBEEF', X'00FF5C27', X'5C', X''), (2, X'01', X'', X'00', NULL),
         (3, NULL, NULL, NULL, X'27275C5C')""",
    "m_json": """CREATE TABLE m_json (k INT, j JSON);
        INSERT INTO m_json VALUES (1, '{"a": [1, "x\\\\"y", "ü😀"], "b": null}'), (2, 'null'), (3, '"s"'),
         (4, '[]'), (5, NULL), (6, '{"esc": "\\\\u0001\\\\n\\\\t"}')""",
    "m_text": """CREATE TABLE m_text (k INT, t TEXT, v VARCHAR(100), l1 VARCHAR(20) CHARACTER SET latin1)
                 DEFAULT CHARSET=utf8mb4;
        INSERT INTO m_text VALUES (1, 'O''Brien \\\\ back\\\\slash', 'emoji 😀👩‍👩‍👧', 'café'),
         (2, 'line\\nfeed\\r\\nCRLF\\ttab', 'nul\\0inside', 'ÿ'), (3, '', '', ''), (4, NULL, NULL, NULL),
         (5, '-- not a comment', '/* nor */; DROP TABLE x; --', 'x'), (6, REPEAT('long ', 10000), 'ü', 'ü')""",
    "odd `name` ;--": """CREATE TABLE `odd ``name`` ;--` (`sel ect` INT, `a``b` TEXT, `select` INT, `ÜNÏ` TEXT);
        INSERT INTO `odd ``name`` ;--` VALUES (1, 'x', 2, 'y'), (2, NULL, NULL, '`')""",
    "m_generated": """CREATE TABLE m_generated (id INT AUTO_INCREMENT PRIMARY KEY, a INT NOT NULL,
                          v INT AS (a * 2) VIRTUAL, s VARCHAR(20) AS (CONCAT('s', a)) STORED, UNIQUE KEY (a))
                          AUTO_INCREMENT=10;
        INSERT INTO m_generated (a) VALUES (1), (2), (3); DELETE FROM m_generated WHERE a = 3""",
}

SQLITE_TABLES = {
    "s_numbers": """CREATE TABLE s_numbers (k INTEGER, i INTEGER, r REAL, n NUMERIC, u);
        INSERT INTO s_numbers VALUES (1, -9223372036854775808, -1.7976931348623157e308, 1.5, 1.0),
         (2, 9223372036854775807, 2.2250738585072014e-308, 12, -0.0), (3, 0, 9e999, 9e999, 9e999),
         (4, NULL, -9e999, -9e999, -9e999), (5, 1, 0.1, 0.1, 5e-324), (6, 2, 1e300, 1e-300, 1e20),
         (7, 3, 3.0, 3.0, 100.0)""",
    "s_blobs": """CREATE TABLE s_blobs (k INTEGER, b BLOB);
        INSERT INTO s_blobs VALUES (1000, x''), (1001, NULL), (1002, x'""" + bytes(range(256)).hex() + "');" +
        "".join(f"INSERT INTO s_blobs VALUES ({n}, x'{n:02x}');" for n in range(256)),
    "s_text": """CREATE TABLE s_text (k INTEGER, t TEXT, d);
        INSERT INTO s_text VALUES (1, 'O''Brien \\ back', 'emoji 😀👩‍👩‍👧 ü'), (2, 'line' || char(10) || 'feed' ||
          char(13), 'nul' || char(0) || 'inside'), (3, '', CAST(x'fffe41' AS TEXT)), (4, NULL, '12'),
         (5, '-- not a comment', '/* nor */; DROP TABLE x; --')""",
    "s_mixed": """CREATE TABLE s_mixed (k INTEGER, v);
        INSERT INTO s_mixed VALUES (1, 1), (2, 1.5), (3, 'text'), (4, x'00'), (5, NULL), (6, '1'), (7, 2.0)""",
    'odd "name" ;--': """CREATE TABLE "odd ""name"" ;--" ("sel ect" INTEGER, "a""b" TEXT, "select" INTEGER);
        INSERT INTO "odd ""name"" ;--" VALUES (1, 'x', 2), (2, NULL, NULL)""",
    "s_generated": """CREATE TABLE s_generated (id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER NOT NULL,
                          v INTEGER GENERATED ALWAYS AS (a * 2) VIRTUAL, s TEXT AS ('s' || a) STORED);
        INSERT INTO s_generated (a) VALUES (1), (2), (3); DELETE FROM s_generated WHERE a = 3""",
}


def pg_profile(cid, db):
    return {"id": cid, "name": "pg", "db_type": "Postgres", "host": ENV["TAVRINO_PG_HOST"],
            "port": int(ENV["TAVRINO_PG_PORT"]), "username": ENV["TAVRINO_PG_USER"], "database": db,
            "ssl_enabled": False, "ssh_enabled": False}


def my_profile(cid, db):
    return {"id": cid, "name": "my", "db_type": "MySql", "host": ENV["TAVRINO_MY_HOST"],
            "port": int(ENV["TAVRINO_MY_PORT"]), "username": ENV["TAVRINO_MY_USER"], "database": db,
            "ssl_enabled": False, "ssh_enabled": False}


def sqlite_profile(cid, path):
    return {"id": cid, "name": "lite", "db_type": "Sqlite", "database": path, "ssl_enabled": False,
            "ssh_enabled": False}


def unquoted(name):
    """The table's name as the commands take it (from the quoted form of the dictionaries)."""
    if name.startswith('"'):
        return name[1:-1].replace('""', '"')
    return name


class RoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.h = Headless()
        cls.dir = tempfile.mkdtemp(prefix="tv-roundtrip-")
        cls.dbs = []

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        for kind, name in cls.dbs:
            if kind == "pg":
                psql(ENV["TAVRINO_PG_DB"], f'DROP DATABASE IF EXISTS "{name}"', check=False)
            else:
                try:
                    mariadb(f"DROP DATABASE IF EXISTS `{name}`")
                except AssertionError:
                    pass
        shutil.rmtree(cls.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def new_pg(self, tag):
        name = f"rt_{tag}_{suffix()}"
        psql(ENV["TAVRINO_PG_DB"], f'CREATE DATABASE "{name}"')
        self.dbs.append(("pg", name))
        return name

    def new_my(self, tag):
        name = f"rt_{tag}_{suffix()}"
        mariadb(f"CREATE DATABASE `{name}`")
        self.dbs.append(("my", name))
        return name

    def connect(self, config, password):
        a = self.h.call("connect", {"config": config, "password": password})
        self.assertIn("ok", a, a)
        return config["id"]

    def assert_same_statements(self, cid, table, view_file):
        """One value writer: the one-table export writes the very statements of export_data."""
        data_only = self.path(f"data_{suffix()}.sql")
        self.assertEqual(self.h.export(cid, [table], data_only, schema=False, data=True)["status"], "complete")
        with open(view_file, "rb") as v, open(data_only, "rb") as d:
            self.assertTrue(v.read() + b"\n" == d.read(), table)

    # ---- PostgreSQL ----

    def pg_rows(self, db, table):
        return psql(db, f"SELECT count(*) FROM {table}").strip(), \
            psql(db, f"SELECT x::text FROM {table} x ORDER BY 1")

    def pg_same(self, src, dst, table, dst_table=None):
        """EXCEPT ALL both ways on the rows' text casts (one line per row, as hex)."""
        q = "SELECT encode(convert_to(x::text, 'UTF8'), 'hex') FROM {} x"
        a = psql(src, q.format(table)).splitlines()
        b = psql(dst, q.format(dst_table or table)).splitlines()
        self.assertEqual(sorted(a), sorted(b), table)
        self.assertTrue(a or table == "none", table)

    def pg_shape(self, db, table):
        return psql(db, f"""SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, a.attidentity,
                                   a.attgenerated, pg_get_expr(d.adbin, d.adrelid), a.attcollation::regcollation
                            FROM pg_attribute a LEFT JOIN pg_attrdef d ON (d.adrelid, d.adnum) = (a.attrelid, a.attnum)
                            WHERE a.attrelid = to_regclass('{table.replace("'", "''")}') AND a.attnum > 0
                              AND NOT a.attisdropped ORDER BY a.attnum""") + \
            psql(db, f"""SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint
                         WHERE conrelid = to_regclass('{table.replace("'", "''")}') ORDER BY 1""") + \
            psql(db, f"""SELECT pg_get_indexdef(indexrelid, 0, true) FROM pg_index
                         WHERE indrelid = to_regclass('{table.replace("'", "''")}') ORDER BY 1""")

    def pg_sequences(self, db):
        return psql(db, """SELECT sequencename, data_type, start_value, min_value, max_value, increment_by, cycle,
                                  cache_size, last_value FROM pg_sequences ORDER BY 1""")

    def pg_source(self):
        src = self.new_pg("src")
        psql(src, "CREATE SCHEMA other")
        # The table outside public is reached as the SELECT reaches it: through the search path.
        psql(src, f'ALTER DATABASE "{src}" SET search_path = public, other')
        for sql in PG_TABLES.values():
            psql(src, sql)
        return src

    def test_postgres_scripts_restore_into_fresh_databases(self):
        src = self.pg_source()
        cid = self.connect(pg_profile(str(uuid.uuid4()), src), ENV["TAVRINO_PG_PASSWORD"])
        tables = [unquoted(t) for t in PG_TABLES]

        # export_data: definitions and rows of every table, restored into an empty database.
        out = self.path("pg_all.sql")
        final = self.h.export(cid, tables, out)
        self.assertEqual(final["status"], "complete", final)
        text = open(out, encoding="utf-8").read()
        self.assertFalse("not fully implemented" in text)
        self.assertTrue('INSERT INTO "rt_generated" ("id", "bd", "s", "down", "a", "note") OVERRIDING SYSTEM VALUE '
                        'VALUES (1, 100, 1, 1, 1, \'n1\');\n' in text)
        dst = self.new_pg("all")
        psql(dst, file=out)
        for t in PG_TABLES:
            self.pg_same(src, dst, t)
            self.assertEqual(self.pg_shape(src, t), self.pg_shape(dst, t), t)
        # Sequences stand where the source's do, or past the rows where a row was given a higher
        # value (id 50) than the sequence had reached (6).
        self.assertEqual(self.pg_sequences(src).replace("|6\n", "|50\n"), self.pg_sequences(dst))
        self.assertIn("rt_generated_id_seq|integer|1|1|2147483647|1|f|1|50\n", self.pg_sequences(dst))
        self.assertEqual(psql(dst, "INSERT INTO rt_generated (a, note) VALUES (11, 'new') RETURNING id, bd, s, down"),
                         "51|135|10|-2\n")

        # export_table_data: each table's rows, loaded into a database holding the definitions.
        schema_file = self.path("pg_schema.sql")
        self.assertEqual(self.h.export(cid, tables, schema_file, schema=True, data=False)["status"], "complete")
        dst2 = self.new_pg("view")
        psql(dst2, file=schema_file)
        psql(dst2, "CREATE SCHEMA other; ALTER TABLE rt_outside SET SCHEMA other")
        for t in PG_TABLES:
            name = unquoted(t)
            view = self.path(f"pg_view_{suffix()}.sql")
            schema = "other" if name == "rt_outside" else None
            a = self.h.view(cid, name, view, schema=schema)
            self.assertIn("ok", a, a)
            if not schema:
                self.assert_same_statements(cid, name, view)
            psql(dst2, file=view)
            self.pg_same(src, dst2, t, "other.rt_outside" if schema else t)

    def test_postgres_definition_of_a_missing_table_ends_the_export_naming_it(self):
        src = self.new_pg("miss")
        psql(src, "CREATE TABLE here (x int); INSERT INTO here VALUES (1)")
        cid = self.connect(pg_profile(str(uuid.uuid4()), src), ENV["TAVRINO_PG_PASSWORD"])
        out = self.path("pg_missing.sql")
        final = self.h.export(cid, ["here", "not_here"], out)
        self.assertEqual(final["status"], "error")
        self.assertEqual(final["error"], 'relation "not_here" does not exist')
        self.assertTrue(open(out).read().startswith('CREATE TABLE "here" (\n    "x" integer\n);\n\n'))

    # ---- MariaDB ----

    def my_checksums(self, db, tables):
        quoted = ", ".join("`" + t.replace("`", "``") + "`" for t in tables)
        return mariadb(f"CHECKSUM TABLE {quoted}", db=db).replace(db + ".", "")

    def test_mariadb_scripts_restore_with_the_stock_client(self):
        src = self.new_my("src")
        for sql in MY_TABLES.values():
            mariadb(sql, db=src)
        cid = self.connect(my_profile(str(uuid.uuid4()), src), ENV["TAVRINO_MY_PASSWORD"])
        tables = list(MY_TABLES)
        out = self.path("my_all.sql")
        final = self.h.export(cid, tables, out)
        self.assertEqual(final["status"], "complete", final)
        self.assertTrue(open(out, "rb").read().startswith(b"SET NAMES utf8mb4;\n"))
        dst = self.new_my("all")
        mariadb_load(dst, out)
        self.assertEqual(self.my_checksums(dst, tables), self.my_checksums(src, tables))
        for t in tables:
            q = "`" + t.replace("`", "``") + "`"
            self.assertEqual(mariadb(f"SELECT COUNT(*) FROM {q}", db=dst), mariadb(f"SELECT COUNT(*) FROM {q}", db=src))
        self.assertEqual(mariadb("SELECT id, a, v, s FROM m_generated ORDER BY id", db=dst),
                         "10\t1\t2\ts1\n11\t2\t4\ts2\n")

        # export_table_data of each table into a database holding its definition.
        schema_file = self.path("my_schema.sql")
        self.assertEqual(self.h.export(cid, tables, schema_file, schema=True, data=False)["status"], "complete")
        dst2 = self.new_my("view")
        mariadb_load(dst2, schema_file)
        for t in tables:
            view = self.path(f"my_view_{suffix()}.sql")
            a = self.h.view(cid, t, view)
            self.assertIn("ok", a, a)
            self.assert_same_statements(cid, t, view)
            mariadb_load(dst2, view)
        self.assertEqual(self.my_checksums(dst2, tables), self.my_checksums(src, tables))

    # ---- SQLite ----

    def test_sqlite_scripts_restore_into_new_files(self):
        src = self.path("src.db")
        db = sqlite3.connect(src)
        for sql in SQLITE_TABLES.values():
            db.executescript(sql)
        db.commit()
        db.close()
        cid = self.connect(sqlite_profile(str(uuid.uuid4()), src), None)
        tables = [unquoted(t) for t in SQLITE_TABLES]
        out = self.path("lite_all.sql")
        final = self.h.export(cid, tables, out)
        self.assertEqual(final["status"], "complete", final)
        dst = self.path("all.db")
        sqlite_load(dst, out)
        for t in tables:
            self.assertEqual(sqlite_dump(dst, t), sqlite_dump(src, t), t)

        schema_file = self.path("lite_schema.sql")
        self.assertEqual(self.h.export(cid, tables, schema_file, schema=True, data=False)["status"], "complete")
        dst2 = self.path("view.db")
        sqlite_load(dst2, schema_file)
        for t in tables:
            view = self.path(f"lite_view_{suffix()}.sql")
            a = self.h.view(cid, t, view)
            self.assertIn("ok", a, a)
            self.assert_same_statements(cid, t, view)
            sqlite_load(dst2, view)
            self.assertEqual(sqlite_dump(dst2, t), sqlite_dump(src, t), t)

    # ---- one file, one export ----

    def test_a_second_export_onto_a_file_being_written_is_refused(self):
        src = self.new_pg("busy")
        psql(src, "CREATE TABLE big AS SELECT g AS id, md5(g::text) AS h FROM generate_series(1, 1000000) g")
        cid = self.connect(pg_profile(str(uuid.uuid4()), src), ENV["TAVRINO_PG_PASSWORD"])
        out = self.path("busy.sql")
        paths = {"one": out, "two": self.dir + "/./busy.sql"}
        options = {"tables": ["big"], "output_path": out, "format": "sql", "include_schema": True,
                   "include_data": True}
        # Both calls leave together, in one write.
        ids = {name: self.h.new_id() for name in paths}
        self.h.write("".join(self.h.line("export_data", {"connectionId": cid, "exportId": name,
                                                         "options": dict(options, output_path=path)}, ids[name])
                             for name, path in paths.items()))
        answers = {name: self.h.answer(i) for name, i in ids.items()}
        started = [n for n, a in answers.items() if a.get("ok", "x") is None]
        self.assertEqual(len(started), 1, answers)
        first = started[0]
        refused = "two" if first == "one" else "one"
        self.assertEqual(answers[refused]["err"], paths[refused] + " is being written by another export")
        # A second export under the running id is refused as well; so is the one-table export.
        a3 = self.h.start(cid, first, dict(options, output_path=self.path("other.sql")))
        self.assertEqual(a3.get("err"), f"An export with the id {first} is still running")
        a4 = self.h.view(cid, "big", out)
        self.assertEqual(a4.get("err"), out + " is being written by another export")
        self.assertEqual(self.h.final(first)["status"], "complete")
        self.assertEqual(self.h.events(refused), [])
        written = open(out, "rb").read()
        self.assertEqual(written.count(b"\nINSERT INTO "), 1000000)
        # The file is the first export's whole output: the same export again writes the same bytes,
        # and once an export has ended its id and file are free again.
        self.assertEqual(self.h.start(cid, first, options).get("ok", "x"), None)
        self.assertEqual(self.h.final(first)["status"], "complete")
        self.assertEqual(open(out, "rb").read(), written)

    def test_file_errors_name_the_path(self):
        src = self.path("err.db")
        sqlite3.connect(src).executescript("CREATE TABLE t (x); INSERT INTO t VALUES (1);")
        cid = self.connect(sqlite_profile(str(uuid.uuid4()), src), None)
        missing = self.path("no/such/dir/out.sql")
        for fmt in ("csv", "json", "sql"):
            a = self.h.view(cid, "t", missing, fmt=fmt)
            self.assertEqual(a.get("err"), f"{missing}: No such file or directory", fmt)
            export_id = "err" + fmt
            self.h.start(cid, export_id, {"tables": ["t"], "output_path": missing, "format": fmt,
                                          "include_schema": False, "include_data": True})
            final = self.h.final(export_id)
            self.assertEqual(final["error"], f"{missing}: No such file or directory", fmt)


if __name__ == "__main__":
    if not all(k in ENV for k in ("TAVRINO_PG_PORT", "TAVRINO_MY_PORT")):
        print("test servers not running (source the env.sh of scripts/services.sh)")
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v"])
