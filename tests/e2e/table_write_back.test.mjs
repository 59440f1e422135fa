// What the grid writes back is what the database held: the row menu's "Edit" and "Duplicate Row"
// and typed booleans, on binary, floating and boolean columns, checked with each database's own
// client; and an unsorted page keeps its rows in place across a commit.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { withApp } from './harness.mjs'
import {
  cellCss,
  commit,
  content,
  db,
  editCell,
  noServers,
  openTable,
  rowMenu,
  saved,
  sqlite,
  statements,
  suffix,
  waitFor,
  waitForContent,
} from './table-helpers.mjs'

// Every byte value once, in order.
const ALL_BYTES = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0')).join('')
const FLOAT = '0.30000000000000004'
const UUID_HEX = '00112233445566778899aabbccddeeff'

// Per kind: the table, how to read one row back exactly, and the statement "Edit" should build.
const kinds = {
  Sqlite: {
    create: (t) => `CREATE TABLE "${t}" (id INTEGER PRIMARY KEY, data BLOB, r REAL, b BOOLEAN);
                    INSERT INTO "${t}" VALUES (1, X'${ALL_BYTES}', ${FLOAT}, 1);`,
    probe: (q, t, id) => q(`SELECT hex(data), quote(r), quote(b), typeof(data), typeof(r), typeof(b) FROM "${t}" WHERE id = ${id}`),
    edit: (t) => `UPDATE "${t}" SET "id" = 1, "data" = X'${ALL_BYTES}', "r" = ${FLOAT}, "b" = 1 WHERE "id" = 1;`,
    falseStored: (q, t) => q(`SELECT quote(b), typeof(b) FROM "${t}" WHERE id = 1`),
    falseWant: '0\tinteger\n',
  },
  Postgres: {
    create: (t) => `CREATE TABLE "${t}" (id INTEGER PRIMARY KEY, data BYTEA, r FLOAT8, b BOOLEAN);
                    INSERT INTO "${t}" VALUES (1, decode('${ALL_BYTES}', 'hex'), ${FLOAT}, true);`,
    probe: (q, t, id) => q(`SET extra_float_digits = 3; SELECT encode(data, 'hex'), r::text, b::text, length(data) FROM "${t}" WHERE id = ${id}`),
    edit: (t) => `UPDATE "${t}" SET "id" = 1, "data" = '\\x${ALL_BYTES}', "r" = ${FLOAT}, "b" = TRUE WHERE "id" = 1;`,
    falseStored: (q, t) => q(`SELECT b::text FROM "${t}" WHERE id = 1`),
    falseWant: 'false\n',
  },
  MySql: {
    create: (t) => `CREATE TABLE \`${t}\` (id INT PRIMARY KEY, data BLOB, r DOUBLE, b TINYINT(1), u BINARY(16));
                    INSERT INTO \`${t}\` VALUES (1, X'${ALL_BYTES}', ${FLOAT}, 1, X'${UUID_HEX}');`,
    probe: (q, t, id) => q(`SELECT HEX(data), r, r = ${FLOAT}e0, b, HEX(u) FROM \`${t}\` WHERE id = ${id}`),
    edit: (t) => `UPDATE \`${t}\` SET \`id\` = 1, \`data\` = X'${ALL_BYTES}', \`r\` = ${FLOAT}, \`b\` = 1, \`u\` = X'${UUID_HEX}' WHERE \`id\` = 1;`,
    falseStored: (q, t) => q(`SELECT b FROM \`${t}\` WHERE id = 1`),
    falseWant: '0\n',
  },
}

for (const [kind, k] of Object.entries(kinds)) {
  test(`${kind}: "Edit", "Duplicate Row" and a typed false write back exactly what the database holds`, { skip: kind === 'Sqlite' ? false : noServers }, async () => {
    const t = `exact_${suffix()}`
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-exact-'))
    const file = path.join(dir, 'exact.db')
    const q = kind === 'Sqlite' ? (sql) => sqlite(file, sql) : db[kind]
    q(k.create(t))
    try {
      const before = k.probe(q, t, 1)
      assert.notEqual(before.trim(), '')
      await withApp(`write-back-${kind}`, async (app) => {
        await openTable(app, saved(kind, file), t)

        // "Edit" sets every column to the value it holds: committed, nothing changes.
        await rowMenu(app, 0, 'Edit')
        assert.deepEqual(await statements(app), [k.edit(t)])
        await commit(app)
        assert.equal(k.probe(q, t, 1), before)

        // "Duplicate Row" under a free id makes an exact copy.
        await rowMenu(app, 0, 'Duplicate Row')
        await editCell(app, 1, 'id', '7')
        await app.screenshot(`write-back-${kind.toLowerCase()}-duplicate`)
        await commit(app)
        assert.equal(k.probe(q, t, 7), before)

        // A boolean cell shown "true", typed false, stores the kind's false.
        await waitForContent(app, cellCss(0, 'b'), 'true')
        await editCell(app, 0, 'b', 'false')
        await commit(app)
        assert.equal(k.falseStored(q, t), k.falseWant)
        await waitForContent(app, cellCss(0, 'b'), 'false')
      })
    } finally {
      if (kind !== 'Sqlite') q(`DROP TABLE ${kind === 'MySql' ? `\`${t}\`` : `"${t}"`}`)
      fs.rmSync(dir, { recursive: true, force: true })
    }
  })
}

test('PostgreSQL: after a committed edit of its first row, an unsorted page still starts with it', { skip: noServers }, async () => {
  const t = `stable_${suffix()}`
  const values = Array.from({ length: 250 }, (_, i) => `(${i + 1}, 'name ${i + 1}')`).join(', ')
  db.Postgres(`CREATE TABLE "${t}" (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO "${t}" VALUES ${values};`)
  try {
    await withApp('stable-page-postgres', async (app) => {
      await openTable(app, saved('Postgres'), t)
      assert.equal(await content(app, cellCss(0, 'id')), '1')
      await editCell(app, 0, 'name', 'edited')
      await commit(app)
      assert.equal(db.Postgres(`SELECT name FROM "${t}" WHERE id = 1`), 'edited\n')
      // The page after the commit: the same 100 rows in the same order, the edit in place.
      const page = await waitFor(app, 'the page with the edit', async () => {
        const rows = await app.driver.executeScript(
          `const s = globalThis.__tavrinoStore.getState(); return s.tabs.find((t) => t.id === s.activeTabId).rows.map((r) => r[0] + ':' + r[1])`,
        )
        return rows.some((r) => r.endsWith(':edited')) && rows
      })
      assert.deepEqual(page, Array.from({ length: 100 }, (_, i) => (i === 0 ? '1:edited' : `${i + 1}:name ${i + 1}`)))
      assert.equal(await content(app, cellCss(0, 'id')), '1')
    })
  } finally {
    db.Postgres(`DROP TABLE "${t}"`)
  }
})
