import { describe, expect, it } from 'vitest'
import type { DatabaseType } from '../../api/records'
import { MutationTracker } from './mutationTracker'
import { parse } from 'lossless-json'
import { columnClass, columnClasses, quoteLiteral, rowAsCsv, rowAsInsert, sameValue, storedValue } from './sqlText'

const kinds: DatabaseType[] = ['Postgres', 'MySql', 'Sqlite']

// One row of changes, the statements each kind writes for it.
describe('statements the grid writes, per kind', () => {
  const cases: {
    name: string
    table: { name: string; schema?: string | null }
    columns: string[]
    key: string[]
    build: (t: MutationTracker) => void
    want: Record<DatabaseType, string[]>
  }[] = [
    {
      name: 'update of one cell',
      table: { name: 'users' },
      columns: ['id', 'name'],
      key: ['id'],
      build: (t) => t.updateCell(0, 'name', 1, 'Ada', 'Bob', [1]),
      want: {
        Postgres: [`UPDATE "users" SET "name" = 'Bob' WHERE "id" = 1;`],
        MySql: ['UPDATE `users` SET `name` = \'Bob\' WHERE `id` = 1;'],
        Sqlite: [`UPDATE "users" SET "name" = 'Bob' WHERE "id" = 1;`],
      },
    },
    {
      name: 'quotes and a backslash in the value',
      table: { name: 't' },
      columns: ['id', 'v'],
      key: ['id'],
      build: (t) => t.updateCell(0, 'v', 1, '', `it's "a" \\ b`, ['k1']),
      want: {
        Postgres: [`UPDATE "t" SET "v" = E'it''s "a" \\\\ b' WHERE "id" = 'k1';`],
        MySql: ["UPDATE `t` SET `v` = 'it''s \"a\" \\\\ b' WHERE `id` = 'k1';"],
        Sqlite: [`UPDATE "t" SET "v" = 'it''s "a" \\ b' WHERE "id" = 'k1';`],
      },
    },
    {
      name: 'quoting characters inside names',
      table: { name: 'we"ird`t' },
      columns: ['c"o`l'],
      key: ['c"o`l'],
      build: (t) => t.deleteRow(0, ['x'], ['x']),
      want: {
        Postgres: [`DELETE FROM "we""ird\`t" WHERE "c""o\`l" = 'x';`],
        MySql: ['DELETE FROM `we"ird``t` WHERE `c"o``l` = \'x\';'],
        Sqlite: [`DELETE FROM "we""ird\`t" WHERE "c""o\`l" = 'x';`],
      },
    },
    {
      name: 'two-column key, insert with null, boolean and bigint',
      table: { name: 'pairs', schema: 'other' },
      columns: ['a', 'b', 'n', 'flag'],
      key: ['a', 'b'],
      build: (t) => {
        t.updateCell(0, 'n', 2, 1, 'x', [1, 'two'])
        t.insertRow(1, [9223372036854775807n, null, 1.5, true])
      },
      want: {
        Postgres: [
          `UPDATE "other"."pairs" SET "n" = 'x' WHERE "a" = 1 AND "b" = 'two';`,
          `INSERT INTO "other"."pairs" ("a", "b", "n", "flag") VALUES (9223372036854775807, NULL, 1.5, true);`,
        ],
        MySql: [
          "UPDATE `pairs` SET `n` = 'x' WHERE `a` = 1 AND `b` = 'two';",
          'INSERT INTO `pairs` (`a`, `b`, `n`, `flag`) VALUES (9223372036854775807, NULL, 1.5, true);',
        ],
        Sqlite: [
          `UPDATE "pairs" SET "n" = 'x' WHERE "a" = 1 AND "b" = 'two';`,
          `INSERT INTO "pairs" ("a", "b", "n", "flag") VALUES (9223372036854775807, NULL, 1.5, true);`,
        ],
      },
    },
  ]
  for (const c of cases) {
    it.each(kinds)(`${c.name}: %s`, (kind) => {
      const t = new MutationTracker()
      c.build(t)
      expect(t.generateSQL(c.table, c.columns, c.key, kind)).toEqual(c.want[kind])
    })
  }
})

describe('tracker', () => {
  const sql = (t: MutationTracker, cols = ['id', 'a', 'b']) => t.generateSQL({ name: 't' }, cols, ['id'], 'Sqlite')

  it('typing the shown text again records nothing; 6 over 5 is the text 6; 5 again removes it', () => {
    const t = new MutationTracker()
    t.updateCell(0, 'a', 1, 5, '5', [1])
    t.updateCell(0, 'b', 2, null, '', [1])
    t.updateCell(0, 'a', 1, true, 'true', [1])
    expect(t.state.hasChanges).toBe(false)
    t.updateCell(0, 'a', 1, 5, '6', [1])
    expect(sql(t)).toEqual([`UPDATE "t" SET "a" = '6' WHERE "id" = 1;`])
    t.updateCell(0, 'a', 1, '6', '5', [1])
    expect(t.state.hasChanges).toBe(false)
  })

  it('two cells of one row make one UPDATE in the order of the edits', () => {
    const t = new MutationTracker()
    t.updateCell(0, 'b', 2, 'x', 'y', [1])
    t.updateCell(0, 'a', 1, 'p', 'q', [1])
    expect(sql(t)).toEqual([`UPDATE "t" SET "b" = 'y', "a" = 'q' WHERE "id" = 1;`])
  })

  it('an edit of a new row changes its INSERT; deleting it drops the INSERT', () => {
    const t = new MutationTracker()
    t.insertRow(3, [null, null, null])
    t.updateCell(3, 'a', 1, null, 'v', [])
    expect(sql(t)).toEqual([`INSERT INTO "t" ("id", "a", "b") VALUES (NULL, 'v', NULL);`])
    t.deleteRow(3, [], [null, 'v', null])
    expect(sql(t)).toEqual([])
  })

  it('a delete replaces a pending update of the row, keeping its place', () => {
    const t = new MutationTracker()
    t.updateCell(0, 'a', 1, 'x', 'y', [1])
    t.updateCell(1, 'a', 1, 'x', 'y', [2])
    t.deleteRow(0, [1], [1, 'x', 'z'])
    expect(sql(t)).toEqual([`DELETE FROM "t" WHERE "id" = 1;`, `UPDATE "t" SET "a" = 'y' WHERE "id" = 2;`])
  })

  it('Edit sets every column to its present value', () => {
    const t = new MutationTracker()
    t.updateRow(0, [7, 'x', null], ['id', 'a', 'b'], [7])
    expect(sql(t)).toEqual([`UPDATE "t" SET "id" = 7, "a" = 'x', "b" = NULL WHERE "id" = 7;`])
  })

  it('no UPDATE or DELETE without a key column', () => {
    const t = new MutationTracker()
    t.updateCell(0, 'a', 1, 'x', 'y', [1])
    t.insertRow(1, [1, 2, 3])
    expect(t.generateSQL({ name: 't' }, ['id', 'a', 'b'], [], 'Postgres')).toEqual([`INSERT INTO "t" ("id", "a", "b") VALUES (1, 2, 3);`])
  })

  it('revertAll empties the map', () => {
    const t = new MutationTracker()
    t.insertRow(0, [1])
    t.revertAll()
    expect(t.state.changes.size).toBe(0)
    expect(t.getRowState(0)).toBeUndefined()
  })
})

describe('copies and literals', () => {
  it.each([
    ['plain', 'Postgres', 'ab', `'ab'`],
    ['backslash on PostgreSQL', 'Postgres', 'a\\b', `E'a\\\\b'`],
    ['backslash on MySQL', 'MySql', 'a\\b', `'a\\\\b'`],
    ['backslash on SQLite', 'Sqlite', 'a\\b', `'a\\b'`],
    ['quote', 'MySql', "o'k", `'o''k'`],
  ] as const)('%s', (_n, kind, text, want) => expect(quoteLiteral(text, kind)).toBe(want))

  it('a row as CSV', () => {
    expect(rowAsCsv([1, null, 'say "hi"', true, 12345678901234567890n])).toBe('1,NULL,"say ""hi""",true,12345678901234567890')
  })

  it('a row as an INSERT', () => {
    expect(rowAsInsert([1, null, "o'k"], ['id', 'n"x', 'v'])).toBe(`INSERT INTO "table_name" ("id", "n""x", "v") VALUES (1, NULL, 'o''k');`)
  })

  it('values compare by their shown text', () => {
    expect(sameValue(null, '')).toBe(true)
    expect(sameValue(9007199254740993n, '9007199254740993')).toBe(true)
    expect(sameValue(5, '5.0')).toBe(false)
  })
})

describe('values written as the database holds them', () => {
  const hex = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0')).join('')

  it.each([
    ['Postgres', 'bytea', 'binary'],
    ['Postgres', 'boolean', 'boolean'],
    ['Postgres', 'double precision', 'other'],
    ['Postgres', 'text', 'other'],
    ['MySql', 'tinyint(1)', 'boolean'],
    ['MySql', 'tinyint(1) unsigned', 'boolean'],
    ['MySql', 'tinyint(4)', 'other'],
    ['MySql', 'blob', 'binary'],
    ['MySql', 'longblob', 'binary'],
    ['MySql', 'binary(16)', 'binary'],
    ['MySql', 'varbinary(20)', 'binary'],
    ['MySql', 'geometry', 'binary'],
    ['MySql', "enum('binary','blob')", 'other'],
    ['MySql', 'bit(1)', 'other'],
    ['Sqlite', 'BOOLEAN', 'boolean'],
    ['Sqlite', 'bool', 'boolean'],
    ['Sqlite', 'BLOB', 'binary'],
    ['Sqlite', '', 'binary'],
    ['Sqlite', 'INTBLOB', 'other'],
    ['Sqlite', 'TEXT', 'other'],
    ['Sqlite', 'REAL', 'other'],
  ] as const)('%s %j is %s', (kind, type, want) => expect(columnClass(type, kind)).toBe(want))

  it.each([
    // value, class, Postgres, MySQL, SQLite
    [`0x${hex}`, 'binary', `'\\x${hex}'`, `X'${hex}'`, `X'${hex}'`],
    ['0x', 'binary', `'\\x'`, `X''`, `X''`],
    ['0xABcd', 'binary', `'\\xABcd'`, `X'ABcd'`, `X'ABcd'`],
    // A UUID is how MySQL shows 16 bytes; elsewhere it is a text.
    ['00112233-4455-6677-8899-aabbccddeeff', 'binary', `'00112233-4455-6677-8899-aabbccddeeff'`, `X'00112233445566778899aabbccddeeff'`, `'00112233-4455-6677-8899-aabbccddeeff'`],
    // Another text in a binary column stays a text.
    ['0xabc', 'binary', `'0xabc'`, `'0xabc'`, `'0xabc'`],
    ['hello', 'binary', `'hello'`, `'hello'`, `'hello'`],
    [true, 'boolean', 'TRUE', '1', '1'],
    [false, 'boolean', 'FALSE', '0', '0'],
    ['false', 'boolean', 'FALSE', '0', '0'],
    ['TRUE', 'boolean', 'TRUE', '1', '1'],
    ['FaLsE', 'boolean', 'FALSE', '0', '0'],
    ['1', 'boolean', 'TRUE', '1', '1'],
    ['0', 'boolean', 'FALSE', '0', '0'],
    ['yes', 'boolean', `'yes'`, `'yes'`, `'yes'`],
    [' true', 'boolean', `' true'`, `' true'`, `' true'`],
    // Typed text in other columns stays text; a boolean there keeps its own word.
    ['false', 'other', `'false'`, `'false'`, `'false'`],
    [`0x${hex}`, 'other', `'0x${hex}'`, `'0x${hex}'`, `'0x${hex}'`],
    [true, 'other', 'true', 'true', 'true'],
    // Floats with every digit they arrived with, integers exactly.
    [0.30000000000000004, 'other', '0.30000000000000004', '0.30000000000000004', '0.30000000000000004'],
    [1e300, 'other', '1e+300', '1e+300', '1e+300'],
    [-0, 'other', '-0.0', '-0.0', '-0.0'],
    [9223372036854775807n, 'other', '9223372036854775807', '9223372036854775807', '9223372036854775807'],
    [null, 'binary', 'NULL', 'NULL', 'NULL'],
    [null, 'boolean', 'NULL', 'NULL', 'NULL'],
  ] as const)('%s in a %s column', (value, cls, pg, my, lite) => {
    expect(storedValue(value, 'Postgres', cls)).toBe(pg)
    expect(storedValue(value, 'MySql', cls)).toBe(my)
    expect(storedValue(value, 'Sqlite', cls)).toBe(lite)
  })

  it('a float arrives with every digit: the page reads the core\'s shortest exact text back to the same double', () => {
    for (const text of ['0.30000000000000004', '0.1', '1e+300', '5e-324', '1.7976931348623157e+308', '-2.5']) {
      const v = (parse(`[${text}]`) as unknown[])[0] as number
      expect(storedValue(v, 'Postgres')).toBe(String(Number(text)))
      expect(Number(storedValue(v, 'Postgres'))).toBe(Number(text))
    }
  })

  it('Edit, a typed boolean and Duplicate Row use the column classes; the key too', () => {
    const classes = columnClasses(
      [
        { name: 'id', data_type: 'binary(16)', is_nullable: false, default_value: null, is_primary_key: true, comment: null },
        { name: 'data', data_type: 'blob', is_nullable: true, default_value: null, is_primary_key: false, comment: null },
        { name: 'r', data_type: 'double', is_nullable: true, default_value: null, is_primary_key: false, comment: null },
        { name: 'b', data_type: 'tinyint(1)', is_nullable: true, default_value: null, is_primary_key: false, comment: null },
      ],
      'MySql',
    )
    const uuid = '00112233-4455-6677-8899-aabbccddeeff'
    const row = [uuid, '0x00ff', 0.30000000000000004, true]
    const t = new MutationTracker()
    t.updateRow(0, row, ['id', 'data', 'r', 'b'], [uuid])
    t.updateCell(1, 'b', 3, true, 'false', ['00000000-0000-0000-0000-000000000001'])
    t.insertRow(2, row)
    const key = `X'00112233445566778899aabbccddeeff'`
    expect(t.generateSQL({ name: 't' }, ['id', 'data', 'r', 'b'], ['id'], 'MySql', classes)).toEqual([
      `UPDATE \`t\` SET \`id\` = ${key}, \`data\` = X'00ff', \`r\` = 0.30000000000000004, \`b\` = 1 WHERE \`id\` = ${key};`,
      "UPDATE `t` SET `b` = 0 WHERE `id` = X'00000000000000000000000000000001';",
      `INSERT INTO \`t\` (\`id\`, \`data\`, \`r\`, \`b\`) VALUES (${key}, X'00ff', 0.30000000000000004, 1);`,
    ])
  })

  it('the copy as an INSERT keeps the shown texts', () => {
    expect(rowAsInsert(['0x00ff', true, 0.30000000000000004], ['data', 'b', 'r'])).toBe(
      `INSERT INTO "table_name" ("data", "b", "r") VALUES ('0x00ff', true, 0.30000000000000004);`,
    )
  })
})
