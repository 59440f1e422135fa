// A table tab as a person uses it, against the real servers: paging, sorting, filters, editing
// cells and committing, checked afterwards with each database's own client.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'
import { cellCss, content, db, noServers, saved, sqlite, suffix, tid, waitFor, waitForContent, waitForIdle } from './table-helpers.mjs'

async function openTable(app, { conn, password }, tableName, schema = null) {
  assert.equal(await storeConnect(app, conn, password), null)
  await app.driver.executeScript(
    `const [id, table, schema] = arguments;
     globalThis.__tavrinoStore.getState().openTab({ type: 'table', title: table, tableName: table, schema, connectionId: id })`,
    conn.id,
    tableName,
    schema,
  )
  await waitForIdle(app)
}

const range = (app) => content(app, tid('range-text'))

async function editCell(app, row, column, text) {
  const cell = await app.driver.findElement(By.css(cellCss(row, column)))
  await app.driver.executeScript('arguments[0].scrollIntoView({ block: "nearest", inline: "nearest" })', cell)
  await app.driver.actions().doubleClick(cell).perform()
  const editor = await app.driver.findElement(By.css(tid('cell-editor')))
  // Typing replaces the selected text, as it does for a person who selected it all first.
  await app.driver.executeScript('arguments[0].select()', editor)
  await editor.sendKeys(text, Key.ENTER)
  await waitFor(app, 'the editor to close', async () => (await app.driver.findElements(By.css(tid('cell-editor')))).length === 0)
}

const statements = (app) =>
  app.driver.executeScript(`return [...document.querySelectorAll('[data-testid="pending-statement"]')].map((e) => e.value)`)

async function commit(app) {
  await app.click(tid('pending-commit'))
  await waitFor(app, 'the commit', async () => (await app.driver.findElements(By.css(tid('pending-changes')))).length === 0)
  await waitForIdle(app)
}

async function nextPage(app, expected) {
  await app.click(tid('page-next'))
  await waitForContent(app, tid('range-text'), expected)
  await waitForIdle(app)
}

const setTheme = (app, theme) => app.driver.executeScript('globalThis.__tavrinoStore.getState().setThemePreference(arguments[0])', theme)

const TRICKY = `it's "quoted" \\ back\\slash`

function pagerSql(kind, t) {
  const q = kind === 'MySql' ? '`' : '"'
  const values = Array.from({ length: 250 }, (_, i) => `(${i + 1}, 'name ${i + 1}')`).join(', ')
  return `CREATE TABLE ${q}${t}${q} (id INTEGER PRIMARY KEY, name VARCHAR(100)); INSERT INTO ${q}${t}${q} (id, name) VALUES ${values};`
}

// One pass per kind: three pages, then an edit committed and read back by the database's client.
for (const kind of ['Postgres', 'MySql', 'Sqlite']) {
  test(`${kind}: a 250-row table pages by 100 and a committed edit lands exactly`, { skip: kind === 'Sqlite' ? false : noServers }, async () => {
    const t = `pager_${suffix()}`
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-table-'))
    const file = path.join(dir, 'pager.db')
    const query = kind === 'Sqlite' ? (sql) => sqlite(file, sql) : db[kind]
    query(pagerSql(kind, t))
    try {
      await withApp(`table-${kind}`, async (app) => {
        await openTable(app, saved(kind, file), t)
        assert.equal(await range(app), '1-100 of 250 rows')
        await app.screenshot(`table-${kind.toLowerCase()}-page1`)
        await nextPage(app, '101-200 of 250 rows')
        await nextPage(app, '201-250 of 250 rows')
        assert.equal(await app.driver.findElement(By.css(tid('page-next'))).isEnabled(), false)
        assert.equal(await content(app, cellCss(0, 'name')), 'name 201')

        await editCell(app, 1, 'name', TRICKY)
        const q = kind === 'MySql' ? '`' : '"'
        const literal =
          kind === 'MySql'
            ? `'it''s "quoted" \\\\ back\\\\slash'`
            : kind === 'Postgres'
              ? `E'it''s "quoted" \\\\ back\\\\slash'`
              : `'it''s "quoted" \\ back\\slash'`
        assert.deepEqual(await statements(app), [`UPDATE ${q}${t}${q} SET ${q}name${q} = ${literal} WHERE ${q}id${q} = 202;`])
        await app.screenshot(`table-${kind.toLowerCase()}-pending`)
        await commit(app)
        assert.equal(query(`SELECT name FROM ${q}${t}${q} WHERE id = 202`).replace(/\n$/, ''), TRICKY)
        assert.equal(query(`SELECT COUNT(*) FROM ${q}${t}${q} WHERE name = 'name 202'`).trim(), '0')
        // The page reloads after the commit and holds the new value (the row may have moved down).
        await waitFor(app, 'the new value in the page', async () =>
          app.driver.executeScript(
            `const s = globalThis.__tavrinoStore.getState(); return s.tabs.find((t) => t.id === s.activeTabId).rows.some((r) => r[1] === arguments[0])`,
            TRICKY,
          ),
        )
      })
    } finally {
      fs.rmSync(dir, { recursive: true, force: true })
    }
  })
}

test('PostgreSQL: sorting, filters, empty tables, keys, failures, big integers and NULLs', { skip: noServers }, async () => {
  const s = suffix()
  const t = `grid_${s}`
  const pair = `pair_${s}`
  const nokey = `nokey_${s}`
  const empty = `empty_${s}`
  const big = `big_${s}`
  const sch = `other_${s}`
  db.Postgres(`
    ${pagerSql('Postgres', t)}
    CREATE TABLE ${pair} (a INTEGER, b TEXT, v TEXT, PRIMARY KEY (a, b));
    INSERT INTO ${pair} VALUES (1, 'x', 'one-x'), (1, 'y', 'one-y'), (2, 'x', 'two-x');
    CREATE TABLE ${nokey} (n INTEGER, v TEXT); INSERT INTO ${nokey} VALUES (1, 'a'), (2, 'b');
    CREATE TABLE ${empty} (id INTEGER PRIMARY KEY, v TEXT);
    CREATE TABLE ${big} (id BIGINT PRIMARY KEY, v BIGINT, note TEXT, n INTEGER CHECK (n > 0));
    INSERT INTO ${big} VALUES (9007199254740993, 9223372036854775807, NULL, 1), (2, -9223372036854775808, '', 2);
    CREATE SCHEMA ${sch}; CREATE TABLE ${sch}.${t} (id INTEGER PRIMARY KEY, name TEXT, extra TEXT);
    INSERT INTO ${sch}.${t} VALUES (1, 'from the other schema', 'e'), (2, 'second', 'f');
  `)
  try {
    await withApp('table-postgres-more', async (app) => {
      const conn = saved('Postgres')
      await openTable(app, conn, t)
      await setTheme(app, 'dark')

      // Sorting: ascending, descending, unsorted.
      const header = async () => app.driver.findElement(By.css(`[data-testid="grid-header"][data-column="id"]`))
      await (await header()).click()
      await waitForIdle(app)
      await waitForContent(app, cellCss(0, 'id'), '1')
      await (await header()).click()
      await waitForIdle(app)
      await waitForContent(app, cellCss(0, 'id'), '250')
      assert.equal(await app.driver.executeScript(`return document.querySelector('[data-testid="sort-mark"]').dataset.direction`), 'DESC')
      await app.screenshot('table-sorted-desc')
      await (await header()).click()
      await waitForIdle(app)
      assert.equal(await app.driver.findElements(By.css(tid('sort-mark'))).then((l) => l.length), 0)

      // Filters: from the second page, "Apply Filters" shows the filtered count from its first page.
      await nextPage(app, '101-200 of 250 rows')
      await app.click(tid('toggle-filters'))
      await app.click(tid('filter-add'))
      await app.driver.findElement(By.css(`${tid('filter-column')} option[value="name"]`)).click()
      await app.driver.findElement(By.css(`${tid('filter-operator')} option[value="LIKE"]`)).click()
      await app.type(tid('filter-value'), 'name 1')
      await app.screenshot('table-filter-bar')
      await app.click(tid('filter-apply'))
      // name 1, name 10-19, name 100-199: 111 rows.
      await waitForContent(app, tid('range-text'), '1-100 of 111 rows')
      await app.click(tid('filter-clear'))
      await waitForContent(app, tid('range-text'), '1-100 of 250 rows')
      await waitForIdle(app)
      await app.click(tid('toggle-filters'))

      // The column chooser.
      await app.click(tid('toggle-columns'))
      await app.click(`[data-testid="chooser-column"][data-column="name"]`)
      assert.equal(await content(app, tid('chooser-title')), 'Columns (1/2)')
      assert.equal((await app.driver.findElements(By.css(`[data-testid="grid-header"][data-column="name"]`))).length, 0)
      await app.screenshot('table-column-chooser')
      await app.click(tid('chooser-show-all'))
      await app.click(tid('range-text'))
      assert.equal((await app.driver.findElements(By.css(tid('column-chooser')))).length, 0)

      // The row menu and the details panel.
      await app.driver.actions().contextClick(await app.driver.findElement(By.css(cellCss(2, 'name')))).perform()
      await app.screenshot('table-row-menu')
      await app.driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitFor(app, 'the menu to close', async () => (await app.driver.findElements(By.css(tid('row-menu')))).length === 0)
      // Showing the panel lays the window out afresh: the tab mounts again and reloads.
      await app.driver.executeScript(`globalThis.__tavrinoStore.getState().togglePanel('right')`)
      await waitFor(app, 'the details panel', async () => (await app.driver.findElements(By.css(tid('details-panel')))).length === 1)
      await waitForIdle(app)
      await app.click(cellCss(2, 'name'))
      await waitForContent(app, '[data-testid="details-entry"][data-name="name"] [data-testid="details-value"]', 'name 3')
      await app.screenshot('table-details-row')
      await setTheme(app, 'light')
      await app.screenshot('table-details-row-light')
      await setTheme(app, 'dark')
      await app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); s.setSelectedRow(s.activeTabId, undefined)`)
      await waitForContent(app, '[data-testid="details-entry"][data-name="total_size"] [data-testid="details-value"]', /\d/)

      // The structure view.
      await app.click(tid('view-structure'))
      await waitFor(app, 'the structure', async () => (await app.driver.findElements(By.css(tid('structure-column')))).length === 2)
      await app.screenshot('table-structure')
      await app.click(tid('view-data'))
      await waitForIdle(app)

      // An empty table.
      await openTable(app, conn, empty)
      assert.equal(await range(app), '0-0 of 0 rows')
      assert.equal(await app.driver.findElement(By.css(tid('page-previous'))).isEnabled(), false)
      assert.equal(await app.driver.findElement(By.css(tid('page-next'))).isEnabled(), false)
      await app.screenshot('table-empty')

      // A two-column key names exactly one row.
      await openTable(app, conn, pair)
      await editCell(app, 1, 'v', 'changed')
      assert.deepEqual(await statements(app), [`UPDATE "${pair}" SET "v" = 'changed' WHERE "a" = 1 AND "b" = 'y';`])
      await commit(app)
      assert.equal(db.Postgres(`SELECT a, b, v FROM ${pair} ORDER BY a, b`), `1\tx\tone-x\n1\ty\tchanged\n2\tx\ttwo-x\n`)

      // A table without a key: no edit, no delete of its rows; a new row still works.
      await openTable(app, conn, nokey)
      await app.driver.actions().doubleClick(await app.driver.findElement(By.css(cellCss(0, 'v')))).perform()
      assert.equal((await app.driver.findElements(By.css(tid('cell-editor')))).length, 0)
      await app.driver.actions().contextClick(await app.driver.findElement(By.css(cellCss(0, 'v')))).perform()
      const entry = async (label) => app.driver.findElement(By.xpath(`//*[@data-testid="row-menu"]//button[normalize-space()="${label}"]`))
      assert.equal(await (await entry('Edit')).isEnabled(), false)
      assert.equal(await (await entry('Delete Row')).isEnabled(), false)
      await app.screenshot('table-nokey-menu')
      await (await entry('Duplicate Row')).click()
      assert.deepEqual(await statements(app), [`INSERT INTO "${nokey}" ("n", "v") VALUES (1, 'a');`])
      await commit(app)
      assert.equal(db.Postgres(`SELECT COUNT(*) FROM ${nokey} WHERE n = 1`).trim(), '2')

      // Big integers, NULL against empty text, and a failing statement kept with the core's text.
      await openTable(app, conn, big)
      // An unsorted page follows the key: 2 comes first.
      assert.equal(await content(app, cellCss(0, 'id')), '2')
      assert.equal(await content(app, cellCss(1, 'id')), '9007199254740993')
      assert.equal(await content(app, cellCss(1, 'v')), '9223372036854775807')
      assert.equal(await content(app, cellCss(0, 'v')), '-9223372036854775808')
      assert.equal(await content(app, cellCss(1, 'note')), 'NULL')
      assert.equal(await content(app, cellCss(0, 'note')), '')
      const nullStyle = await app.driver.executeScript(`return getComputedStyle(document.querySelector(arguments[0] + ' span')).fontStyle`, cellCss(1, 'note'))
      assert.equal(nullStyle, 'italic')
      await app.screenshot('table-null-and-empty')
      await editCell(app, 1, 'v', '9223372036854775806')
      await editCell(app, 0, 'n', '-5')
      await app.click(tid('add-row'))
      await editCell(app, 2, 'id', '3')
      await editCell(app, 2, 'n', '3')
      assert.deepEqual(await statements(app), [
        `UPDATE "${big}" SET "v" = '9223372036854775806' WHERE "id" = 9007199254740993;`,
        `UPDATE "${big}" SET "n" = '-5' WHERE "id" = 2;`,
        `INSERT INTO "${big}" ("id", "v", "note", "n") VALUES ('3', NULL, NULL, '3');`,
      ])
      await app.click(tid('pending-commit'))
      await waitForContent(app, tid('pending-error'), /check constraint/)
      assert.equal((await statements(app)).length, 3)
      await app.screenshot('table-commit-error')
      assert.equal(db.Postgres(`SELECT v FROM ${big} WHERE id = 9007199254740993`).trim(), '9223372036854775807')
      db.Postgres(`ALTER TABLE ${big} DROP CONSTRAINT ${big}_n_check`)
      await commit(app)
      assert.equal((await app.driver.findElements(By.css(tid('pending-changes')))).length, 0)
      assert.equal(db.Postgres(`SELECT id, v, n FROM ${big} ORDER BY id`), `2\t-9223372036854775808\t-5\n3\t\t3\n9007199254740993\t9223372036854775806\t1\n`)
      await waitFor(app, 'the new value in the page', async () =>
        app.driver.executeScript(
          `const s = globalThis.__tavrinoStore.getState();
           return s.tabs.find((t) => t.id === s.activeTabId).rows.some((r) => String(r[0]) === '9007199254740993' && String(r[1]) === '9223372036854775806')`,
        ),
      )

      // A table of a second schema whose name public has too shows its own rows and structure.
      await openTable(app, conn, t, sch)
      assert.equal(await range(app), '1-2 of 2 rows')
      assert.equal(await content(app, cellCss(0, 'name')), 'from the other schema')
      await editCell(app, 1, 'extra', 'g')
      assert.deepEqual(await statements(app), [`UPDATE "${sch}"."${t}" SET "extra" = 'g' WHERE "id" = 2;`])
      await commit(app)
      assert.equal(db.Postgres(`SELECT extra FROM ${sch}.${t} WHERE id = 2`).trim(), 'g')
      await app.click(tid('view-structure'))
      await waitFor(app, 'its structure', async () => (await app.driver.findElements(By.css(tid('structure-column')))).length === 3)
      await app.click(tid('view-data'))
      await waitForIdle(app)
      await app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); s.setSelectedRow(s.activeTabId, undefined)`)
      await waitForContent(app, '[data-testid="details-entry"][data-name="total_size"] [data-testid="details-value"]', /\d/)
      await app.screenshot('table-other-schema')
      await setTheme(app, 'light')
      await app.screenshot('table-other-schema-light')
    })
  } finally {
    db.Postgres(`DROP SCHEMA ${sch} CASCADE; DROP TABLE ${t}, ${pair}, ${nokey}, ${empty}, ${big};`)
  }
})
