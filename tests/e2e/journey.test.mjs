// A new user's first session on PostgreSQL, in one run of the real window: a connection made in
// the dialog, the sidebar, a table opened, a cell edited and committed, a query, the table
// exported to CSV and that file imported into a new table, which psql then finds equal to the
// first one as text. A picture of each step is kept under e2e-artifacts/journey/.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { ARTIFACTS, By, Key, withApp } from './harness.mjs'
import { content, present, tempDir, tid, waitFor, waitForContent } from './dialog-helpers.mjs'

const env = process.env
const noServers = env.TAVRINO_PG_PORT ? false : 'needs the test servers (scripts/services.sh)'
const SHOTS = path.join(ARTIFACTS, 'journey')

// psql's unaligned output, one row a line, fields split by a tab.
function psql(sql) {
  const r = spawnSync(
    path.join(env.TAVRINO_PG_BIN, 'psql'),
    ['-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql],
    { encoding: 'utf8', env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD } },
  )
  assert.equal(r.status, 0, r.stderr)
  return r.stdout
}

// The page once its last change has been painted.
async function shot(app, step) {
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  return app.screenshot(`journey/${step}`)
}

async function fill(app, id, text) {
  const el = await app.driver.findElement(By.css(tid(id)))
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text) await el.sendKeys(text)
}

const shown = (app, css) => waitFor(app, css, () => present(app, css))
const gone = (app, css) => waitFor(app, `${css} to go`, async () => !(await present(app, css)))

// The active table tab has finished loading (or committing).
const tableIdle = (app) =>
  waitFor(app, 'the table to load', () =>
    app.driver.executeScript(
      `const t = document.querySelector('[data-testid="table-tab"]');
       return !!t && t.dataset.tabId === globalThis.__tavrinoStore.getState().activeTabId && t.dataset.loading === 'false'`,
    ),
  )

const cellCss = (row, column) => `[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"][data-column="${column}"]`

// The shop's books: every field filled, texts that need quoting in a CSV file.
const BOOKS = [
  [1, 'Dune', 'Herbert, Frank', '9.99', 'true', '1965-08-01'],
  [2, 'Emma', 'Austen', '5.50', 'false', '1815-12-23'],
  [3, 'It\'s "quoted"', 'Ünal Çelik', '12.00', 'true', '2001-01-31'],
  [4, 'Näive ✓ text', 'O\'Brien', '0.75', 'false', '2020-02-29'],
  [5, 'Line\nbreak', 'Back\\slash', '100.10', 'true', '1999-12-31'],
]

test('a new user connects, browses, edits, queries, exports a table and imports it back as an equal copy', { skip: noServers }, async () => {
  const s = randomBytes(4).toString('hex')
  const table = `books_${s}`
  const copy = `books_copy_${s}`
  const lit = (v) => `'${String(v).replaceAll("'", "''")}'`
  psql(`CREATE TABLE ${table} (id integer PRIMARY KEY, title text NOT NULL, author text NOT NULL, price numeric(8,2) NOT NULL,
          in_stock boolean NOT NULL, published date NOT NULL);
        INSERT INTO ${table} VALUES ${BOOKS.map((b) => `(${b.map(lit).join(', ')})`).join(', ')};`)
  const dir = tempDir('tavrino-e2e-journey-')
  fs.rmSync(SHOTS, { recursive: true, force: true })
  fs.mkdirSync(SHOTS, { recursive: true })
  try {
    await withApp('journey', async (app) => {
      // The first start: no saved connections yet.
      await shown(app, tid('welcome-screen'))
      await shot(app, '01-welcome')

      // A connection made by hand, tested, then opened.
      await app.click(tid('welcome-create'))
      await shown(app, tid('connection-dialog'))
      for (const [field, text] of Object.entries({
        name: 'Bookshop',
        host: env.TAVRINO_PG_HOST,
        port: env.TAVRINO_PG_PORT,
        user: env.TAVRINO_PG_USER,
        password: env.TAVRINO_PG_PASSWORD,
        database: env.TAVRINO_PG_DB,
      }))
        await fill(app, `field-${field}`, text)
      await app.click(tid('test-connection'))
      await waitForContent(app, tid('test-success'), 'Connection Test Successful!')
      await shot(app, '02-connection-tested')
      await app.click(tid('connect'))
      await shown(app, tid('toolbar'))
      await gone(app, tid('connection-dialog'))

      // The sidebar lists the table; a search narrows the list down to it.
      const item = `[data-testid="sidebar-item"][data-name="${table}"]`
      await shown(app, '[data-testid="sidebar-item"]')
      await shot(app, '03-sidebar')
      await app.type(tid('sidebar-search'), table)
      await waitFor(app, 'the search to keep only the table', () =>
        app.driver.executeScript(`const names = [...document.querySelectorAll('[data-testid="sidebar-item"]')].map((e) => e.dataset.name);
           return names.length === 1 && names[0] === arguments[0]`, table),
      )
      await shot(app, '04-sidebar-search')

      // The table opens in a tab of its own.
      await app.click(item)
      await tableIdle(app)
      await waitForContent(app, tid('range-text'), `1-${BOOKS.length} of ${BOOKS.length} rows`)
      await shot(app, '05-table')

      // One cell edited, reviewed and committed.
      const row = await waitFor(app, 'the row of Emma', () =>
        app.driver.executeScript(
          `return [...document.querySelectorAll('[data-testid="grid-cell"][data-column="id"]')].find((c) => c.textContent === '2')?.closest('[data-testid="grid-row"]')?.dataset.rowIndex ?? null`,
        ),
      )
      const cell = await app.driver.findElement(By.css(cellCss(row, 'title')))
      await app.driver.actions().doubleClick(cell).perform()
      const editor = await app.driver.findElement(By.css(tid('cell-editor')))
      await app.driver.executeScript('arguments[0].select()', editor)
      await editor.sendKeys('Emma, revised', Key.ENTER)
      await gone(app, tid('cell-editor'))
      await shown(app, tid('pending-changes'))
      await shot(app, '06-pending-edit')
      await app.click(tid('pending-commit'))
      await gone(app, tid('pending-changes'))
      await tableIdle(app)
      assert.equal(psql(`SELECT title FROM ${table} WHERE id = 2`), 'Emma, revised\n')
      await waitFor(app, 'the committed value in the grid', async () =>
        app.driver.executeScript(`return [...document.querySelectorAll('[data-testid="grid-cell"][data-column="title"]')].some((c) => c.textContent === 'Emma, revised')`),
      )
      await shot(app, '07-committed')

      // A query in a query tab of the toolbar.
      await app.click('button[aria-label^="SQL Terminal"]')
      await shown(app, '.cm-content')
      const sql = `SELECT count(*) AS books, sum(price) AS total FROM ${table}`
      const cm = await app.driver.findElement(By.css('.cm-content'))
      await cm.click()
      await cm.sendKeys(sql)
      await waitFor(app, 'the editor to take the text', () =>
        app.driver.executeScript('const s = globalThis.__tavrinoStore.getState(); return s.tabs.find((t) => t.id === s.activeTabId).query === arguments[0]', sql),
      )
      await app.click(tid('query-run'))
      await waitForContent(app, tid('query-status'), /✓ 1 \/ 1 rows$/)
      const total = psql(`SELECT sum(price) FROM ${table}`).trim()
      assert.deepEqual(
        await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=results-row] [data-testid=results-cell]")].map((c) => c.textContent)'),
        [String(BOOKS.length), total],
      )
      await shot(app, '08-query')

      // Back in the table's tab, its status bar exports it to CSV.
      await app.driver.executeScript(
        `const s = globalThis.__tavrinoStore.getState(); s.setActiveTabId(s.tabs.find((t) => t.type === 'table').id)`,
      )
      await tableIdle(app)
      await app.click(tid('export-table'))
      await shown(app, tid('table-export-dialog'))
      await waitForContent(app, tid('table-export-name'), table)
      await shot(app, '09-table-export')
      const csv = path.join(dir, `${table}.csv`)
      await app.driver.executeScript(
        'const log = console.log; globalThis.__e2eLogs = []; console.log = (...a) => { globalThis.__e2eLogs.push(a.map(String).join(" ")); log(...a) }',
      )
      await app.queueDialogAnswer('save', csv)
      await app.click(tid('table-export-start'))
      await gone(app, tid('table-export-dialog'))
      // The dialog closes on success; the page's log says what was written.
      await waitFor(app, 'the export in the log', async () =>
        (await app.driver.executeScript('return globalThis.__e2eLogs')).includes(`Successfully exported ${BOOKS.length} rows to ${csv}`),
      )
      await shot(app, '10-exported')

      // The file goes into a new table through the import dialog.
      await app.click('button[aria-label="Import Data"]')
      await waitForContent(app, tid('import-choose'), /Choose a file to import/)
      await shot(app, '11-import-choose')
      await app.queueDialogAnswer('open', csv)
      await app.click(tid('import-choose'))
      await waitForContent(app, tid('import-file-name'), path.basename(csv))
      await fill(app, 'import-table-name', copy)
      await shot(app, '12-import-options')
      await app.click(tid('import-start'))
      await waitForContent(app, tid('import-heading'), 'Import Successful')
      assert.equal(await content(app, tid('import-line')), `Processed ${BOOKS.length} rows`)
      await shot(app, '13-import-done')
      await app.click(tid('import-close'))
      await gone(app, tid('import-dialog'))

      // The new table shows up in the sidebar after a refresh.
      await app.click('button[aria-label^="Refresh"]')
      await fill(app, 'sidebar-search', 'books_')
      await shown(app, `[data-testid="sidebar-item"][data-name="${copy}"]`)
      await app.click(`[data-testid="sidebar-item"][data-name="${copy}"]`)
      await tableIdle(app)
      await waitForContent(app, tid('range-text'), `1-${BOOKS.length} of ${BOOKS.length} rows`)
      await shot(app, '14-imported-table')
    })

    // Both tables hold the same rows as text, whichever way they are compared.
    const columns = ['id', 'title', 'author', 'price', 'in_stock', 'published']
    const asText = (t) => `SELECT ${columns.map((c) => `${c}::text`).join(', ')} FROM ${t}`
    assert.equal(psql(`SELECT count(*) FROM ${copy}`).trim(), String(BOOKS.length))
    assert.equal(psql(`${asText(table)} EXCEPT ${asText(copy)}`), '', 'rows of the table missing from the copy')
    assert.equal(psql(`${asText(copy)} EXCEPT ${asText(table)}`), '', 'rows of the copy missing from the table')
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
    psql(`DROP TABLE IF EXISTS ${table}; DROP TABLE IF EXISTS ${copy};`)
  }
})
