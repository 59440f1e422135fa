// The export dialog of the toolbar and the one-table export of a table view, in the real window;
// the native save dialog is answered through the shell's queue (or shown and driven by keys).
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { By, withApp } from './harness.mjs'
import { chosenTiles, connectThroughStore, content, present, psql, shots, sqlite, store, tempDir, tid, waitFor, waitForContent } from './dialog-helpers.mjs'

// Answers the next save dialog with `file` and chooses it as the storage path.
async function choosePath(app, file) {
  await app.queueDialogAnswer('save', file)
  await app.click(tid('export-path'))
  await waitForContent(app, tid('export-path-text'), file)
}

function withShop(fn) {
  const dir = tempDir('tavrino-e2e-export-')
  const db = path.join(dir, 'shop.db')
  sqlite(
    db,
    `create table users(id integer primary key, name text not null);
     create table orders(id integer primary key, user_id integer, total real);
     create table items(id integer primary key, label text);
     insert into users(name) values ('Ada'), ('Brian'), ('Chen'), ('Dara'), ('Eli'), ('Fay'), ('Gus');
     insert into orders(user_id, total) values (1, 9.5);
     create table nums(id integer primary key, n integer, label text);
     with recursive k(i) as (select 1 union all select i + 1 from k where i < 10)
       insert into nums(id, n, label) select i, i * 10, 'row ' || i from k;
     create table big(id integer primary key, word text);
     with recursive k(i) as (select 1 union all select i + 1 from k where i < 300000)
       insert into big(id, word) select i, 'word ' || i from k;`,
  )
  const saved = { id: randomUUID(), name: 'Shop', type: 'Sqlite', database: db, color: 'green', environment: 'local' }
  return Promise.resolve(fn({ dir, db, saved })).finally(() => fs.rmSync(dir, { recursive: true, force: true }))
}

test('the export dialog preselects the active table, writes a CSV and offers the JSON name after a format change', async () => {
  await withShop(({ dir, saved }) =>
    withApp('export-dialog', async (app) => {
      await connectThroughStore(app, saved)
      await store(app, "s.openTab({ type: 'table', title: 'users', tableName: 'users', connectionId: arguments[0] })", saved.id)
      await app.click('button[aria-label="Export Data"]')
      await waitFor(app, 'the table tiles', async () => (await app.driver.findElements(By.css(tid('export-table-tile')))).length === 5)
      assert.deepEqual(await chosenTiles(app), ['users'])
      assert.equal(await content(app, tid('export-table-count')), 'Select Tables (1)')
      assert.equal(await content(app, tid('export-path-text')), 'Select where to save...')
      assert.equal(await app.driver.findElement(By.css(tid('export-start'))).isEnabled(), false)
      await shots(app, 'export-dialog-config')

      const out = path.join(dir, 'users.csv')
      await choosePath(app, out)
      await app.click(tid('export-start'))
      await waitForContent(app, tid('export-heading'), 'Export Complete')
      assert.equal(await content(app, tid('export-line')), 'Saved to users.csv')
      const lines = fs.readFileSync(out, 'utf8').split('\n').filter((l) => l !== '')
      assert.equal(lines.length, 7 + 1, 'the rows and the header')
      await shots(app, 'export-dialog-complete')

      // Close keeps the choice; a format change empties the path and the next name ends in .json.
      await app.click(tid('export-close'))
      assert.equal(await present(app, tid('export-dialog')), false)
      await app.click('button[aria-label="Export Data"]')
      await waitForContent(app, tid('export-path-text'), out)
      await app.click(tid('export-format-json'))
      assert.equal(await content(app, tid('export-path-text')), 'Select where to save...')
      const before = app.visibleWindows()
      await app.showNextDialog('save')
      await app.click(tid('export-path'))
      await app.focusNewWindow(before)
      app.screenshotWindow('export-dialog-save-json')
      app.xdotool('key', 'Escape')
      assert.equal(await content(app, tid('export-path-text')), 'Select where to save...', 'a cancel chooses nothing')
      // The name the chooser was given: accept it as offered.
      await app.showNextDialog('save')
      await app.click(tid('export-path'))
      await app.focusNewWindow(before)
      app.xdotool('key', 'Return')
      const chosen = await waitFor(app, 'a path', async () => {
        const t = await content(app, tid('export-path-text'))
        return t !== 'Select where to save...' && t
      })
      assert.equal(path.basename(chosen), 'users.json')

      // Select All lists every table in the catalog's order; Clear empties the choice.
      await app.click(tid('export-select-all'))
      assert.deepEqual(await chosenTiles(app), await app.invoke('get_tables', { connectionId: saved.id }))
      assert.equal(await content(app, tid('export-table-count')), 'Select Tables (5)')
      await app.click(tid('export-clear'))
      assert.equal(await content(app, tid('export-table-count')), 'Select Tables (0)')
      await app.click(tid('export-format-sql'))
      assert.equal(await present(app, tid('export-include-schema')), true)
      assert.equal(await present(app, tid('export-include-data')), true)
      await app.click('[data-testid="export-table-tile"][data-table="users"]')
      await app.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView()', tid('export-include-data'))
      await shots(app, 'export-dialog-sql')

      // A file that cannot be written ends in the failed state with the core's text.
      const bad = path.join(dir, 'missing-folder', 'dump.sql')
      await choosePath(app, bad)
      await app.click(tid('export-start'))
      await waitForContent(app, tid('export-heading'), 'Export Failed')
      assert.equal(await content(app, tid('export-line')), 'An error occurred during export')
      assert.match(await content(app, tid('export-error')), /No such file or directory/)
      await shots(app, 'export-dialog-failed')
      await app.click(tid('export-close'))

      // A large table shows its progress while it is written.
      await app.click('button[aria-label="Export Data"]')
      await app.click(tid('export-clear'))
      await app.click('[data-testid="export-table-tile"][data-table="big"]')
      await app.click(tid('export-format-csv'))
      const big = path.join(dir, 'big.csv')
      await choosePath(app, big)
      await app.click(tid('export-start'))
      await waitForContent(app, tid('export-heading'), 'Export Complete')
      assert.equal(fs.readFileSync(big, 'utf8').split('\n').filter((l) => l !== '').length, 300_000 + 1)
    }),
  )
})

// Opens the one-table export as a table tab does, for a view the test describes.
// The dialog renders a moment after the call.
async function openTableExport(app, view) {
  await app.driver.executeScript('globalThis.__tavrinoTableExport.open(arguments[0])', view)
  await waitFor(app, 'the table export dialog', () => present(app, tid('table-export-dialog')))
}

test('the table export writes exactly the filtered rows in the sort order, survives a cancelled save and shows a file error', async () => {
  await withShop(({ dir, saved }) =>
    withApp('table-export', async (app) => {
      await connectThroughStore(app, saved)
      // The table tab with one enabled and one disabled filter, sorted DESC.
      await store(app, "s.openTab({ type: 'table', title: 'nums', tableName: 'nums', connectionId: arguments[0] })", saved.id)
      await store(
        app,
        `const id = s.activeTabId;
         s.setFilters(id, [
           { id: 'f1', column: 'n', operator: '>', value: '30', enabled: true },
           { id: 'f2', column: 'n', operator: '=', value: '50', enabled: false },
         ]);
         s.setSortConfig(id, { column: 'n', direction: 'DESC' });`,
      )
      const openFromTab = async () => {
        await waitFor(app, 'the Export button of the status bar', () => present(app, tid('export-table')))
        await app.click(tid('export-table'))
        await waitFor(app, 'the table export dialog', () => present(app, tid('table-export-dialog')))
      }
      await openFromTab()
      await waitForContent(app, tid('table-export-name'), 'nums')
      await shots(app, 'table-export-dialog')

      // A cancelled save leaves the dialog open and Export usable.
      await app.queueDialogAnswer('save', null)
      await app.click(tid('table-export-start'))
      await waitForContent(app, tid('table-export-start'), 'Export')
      assert.equal(await app.driver.findElement(By.css(tid('table-export-start'))).isEnabled(), true)
      assert.equal(await present(app, tid('table-export-error')), false)

      // A path that cannot be created: "Error: " and the system's message; the dialog stays.
      await app.click(tid('table-export-format-json'))
      await app.queueDialogAnswer('save', path.join(dir, 'no-such-folder', 'nums.json'))
      await app.click(tid('table-export-start'))
      const err = await waitForContent(app, tid('table-export-error'), /^Error: /)
      assert.match(err, /No such file or directory/)
      assert.equal(await app.driver.findElement(By.css(tid('table-export-start'))).isEnabled(), true)
      await shots(app, 'table-export-error')

      const out = path.join(dir, 'nums.json')
      await app.queueDialogAnswer('save', out)
      await app.click(tid('table-export-start'))
      await waitFor(app, 'the dialog to close', async () => !(await present(app, tid('table-export-dialog'))))
      const rows = JSON.parse(fs.readFileSync(out, 'utf8'))
      assert.deepEqual(
        rows.map((r) => r.n),
        [100, 90, 80, 70, 60, 50, 40],
      )
      assert.equal(rows[0].label, 'row 10')

      // Each opening starts again with CSV and no error.
      await openFromTab()
      assert.equal(await app.driver.findElement(By.css(tid('table-export-format-csv'))).getAttribute('aria-checked'), 'true')
      await app.click(tid('table-export-cancel'))
    }),
  )
})

test('the table export of a PostgreSQL table outside the default schema reads that schema', { skip: !process.env.TAVRINO_PG_PORT && 'needs the test servers' }, async () => {
  const env = process.env
  const schema = `e2e_export_${randomUUID().slice(0, 8)}`
  psql(`create schema ${schema};
        create table ${schema}.ledger(id integer primary key, note text);
        insert into ${schema}.ledger values (1, 'one'), (2, 'two, with comma'), (3, 'three'), (4, 'four');`)
  const dir = tempDir('tavrino-e2e-export-pg-')
  try {
    await withApp('table-export-pg-schema', async (app) => {
      const saved = {
        id: randomUUID(), name: 'e2e pg', type: 'Postgres', host: env.TAVRINO_PG_HOST, port: Number(env.TAVRINO_PG_PORT),
        username: env.TAVRINO_PG_USER, database: env.TAVRINO_PG_DB,
      }
      await connectThroughStore(app, saved, env.TAVRINO_PG_PASSWORD)
      await openTableExport(app, {
        connectionId: saved.id,
        tableName: 'ledger',
        schema,
        filters: [{ id: 'f', column: 'id', operator: '>', value: '1', enabled: true }],
        sort: { column: 'id', direction: 'DESC' },
      })
      const out = path.join(dir, 'ledger.csv')
      await app.queueDialogAnswer('save', out)
      await app.click(tid('table-export-start'))
      await waitFor(app, 'the dialog to close', async () => !(await app.driver.executeScript('return globalThis.__tavrinoTableExport.isOpen()')))
      const lines = fs.readFileSync(out, 'utf8').split('\n').filter((l) => l !== '')
      assert.equal(lines.length, 3 + 1)
      assert.match(lines[1], /^4,four$/)
      assert.match(lines[2], /^3,three$/)
      assert.match(lines[3], /^2,"two, with comma"$/)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
    psql(`drop schema ${schema} cascade;`)
  }
})
