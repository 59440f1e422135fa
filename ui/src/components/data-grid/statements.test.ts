import { describe, expect, it } from 'vitest'
import type { DatabaseType } from '../../api/records'
import { MutationTracker } from './mutationTracker'
import { quoteLiteral, rowAsCsv, rowAsInsert, sameValue } from './sqlText'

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
