// What the table-tab tests share: the databases' own clients, connection profiles for the test
// servers and a file, and the steps a person takes in a table tab.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import path from 'node:path'
import { By, Key, storeConnect } from './harness.mjs'

const env = process.env
const WAIT = 30_000

export const servers = !!env.TAVRINO_PG_PORT && !!env.TAVRINO_MY_PORT
export const noServers = servers ? false : 'needs the test servers (scripts/services.sh)'

export const tid = (id) => `[data-testid="${id}"]`
export const suffix = () => randomBytes(4).toString('hex')

export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts })
  assert.equal(r.status, 0, `${cmd}: ${r.stderr}`)
  return r.stdout
}

// The databases' own clients: unaligned output, one row a line, fields split by a tab.
export const db = {
  Postgres: (sql) =>
    run(path.join(env.TAVRINO_PG_BIN, 'psql'), ['-X', '-q', '-A', '-t', '-F', '\t', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql], {
      env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD },
    }),
  MySql: (sql) =>
    run('mariadb', ['--protocol=TCP', '-h', env.TAVRINO_MY_HOST, '-P', env.TAVRINO_MY_PORT, '-u', env.TAVRINO_MY_USER, env.TAVRINO_MY_DB, '-N', '-B', '-r', '-e', sql], {
      env: { ...env, MYSQL_PWD: env.TAVRINO_MY_PASSWORD },
    }),
}
export const sqlite = (file, sql) => run('sqlite3', ['-batch', '-noheader', '-separator', '\t', file, sql])

export function saved(kind, file, name) {
  const id = randomUUID()
  if (kind === 'Postgres')
    return { conn: { id, name: name ?? 'pg', type: 'Postgres', host: env.TAVRINO_PG_HOST, port: Number(env.TAVRINO_PG_PORT), username: env.TAVRINO_PG_USER, database: env.TAVRINO_PG_DB }, password: env.TAVRINO_PG_PASSWORD }
  if (kind === 'MySql')
    return { conn: { id, name: name ?? 'my', type: 'MySql', host: env.TAVRINO_MY_HOST, port: Number(env.TAVRINO_MY_PORT), username: env.TAVRINO_MY_USER, database: env.TAVRINO_MY_DB }, password: env.TAVRINO_MY_PASSWORD }
  return { conn: { id, name: name ?? 'lite', type: 'Sqlite', database: file }, password: null }
}

export async function waitFor(app, what, check) {
  let last
  const attempt = async () => {
    try {
      return !!(last = await check())
    } catch (e) {
      // A read while the page redraws can miss its element; the next try decides.
      last = String(e)
      return false
    }
  }
  await app.driver.wait(attempt, WAIT).catch(() => {
    throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
  })
  return last
}

export const content = (app, css) => app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css)
export const count = async (app, css) => (await app.driver.findElements(By.css(css))).length

export async function waitForContent(app, css, expected) {
  let last
  await waitFor(app, `${css} to read ${expected}`, async () => (last = await content(app, css)) === expected || (expected instanceof RegExp && expected.test(last ?? '')))
  return last
}

// The tab has finished its load (or commit).
export async function waitForIdle(app) {
  await waitFor(app, 'the table to load', async () =>
    app.driver.executeScript(
      `const t = document.querySelector('[data-testid="table-tab"]');
       return !!t && t.dataset.tabId === globalThis.__tavrinoStore.getState().activeTabId && t.dataset.loading === 'false'`,
    ),
  )
}

// Connects through the store (unless told the connection is open) and opens a table tab, as the
// sidebar does; waits for its first page.
export async function openTable(app, { conn, password }, tableName, { connect = true } = {}) {
  if (connect) assert.equal(await storeConnect(app, conn, password), null)
  await app.driver.executeScript(
    `const [id, table] = arguments;
     globalThis.__tavrinoStore.getState().openTab({ type: 'table', title: table, tableName: table, connectionId: id })`,
    conn.id,
    tableName,
  )
  await waitForIdle(app)
}

export const cellCss = (row, column) => `[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"][data-column="${column}"]`

export async function editCell(app, row, column, text) {
  // A row opens for editing once the tab knows the table's key, which loads beside the page; the
  // cell is looked up afresh on each try, as a redraw may have replaced it. Clicks close together
  // count on as one multi-click (a third click is no double-click), so a retry waits that out.
  let tries = 0
  await waitFor(app, 'the cell editor', async () => {
    if ((await count(app, tid('cell-editor'))) === 0) {
      if (tries++ > 0) await new Promise((r) => setTimeout(r, 800))
      const cell = await app.driver.findElement(By.css(cellCss(row, column)))
      await app.driver.executeScript('arguments[0].scrollIntoView({ block: "nearest", inline: "nearest" })', cell)
      await app.driver.actions().doubleClick(cell).perform()
    }
    return (await count(app, tid('cell-editor'))) === 1
  })
  const editor = await app.driver.findElement(By.css(tid('cell-editor')))
  // Typing replaces the selected text, as it does for a person who selected it all first.
  await app.driver.executeScript('arguments[0].select()', editor)
  await editor.sendKeys(text, Key.ENTER)
  await waitFor(app, 'the editor to close', async () => (await count(app, tid('cell-editor'))) === 0)
}

// Right-click on a row, then a click on the menu entry with that label.
export async function rowMenu(app, row, label) {
  const cell = await app.driver.findElement(By.css(`[data-testid="grid-row"][data-row-index="${row}"] [data-testid="grid-cell"]`))
  await app.driver.actions().contextClick(cell).perform()
  await (await app.driver.findElement(By.xpath(`//*[@data-testid="row-menu"]//button[normalize-space()="${label}"]`))).click()
  await waitFor(app, 'the menu to close', async () => (await count(app, tid('row-menu'))) === 0)
}

export const statements = (app) =>
  app.driver.executeScript(`return [...document.querySelectorAll('[data-testid="pending-statement"]')].map((e) => e.value)`)

// Commits the statements shown and waits for the page load that follows: the history then holds
// the last statement and, above it, that load's SELECT.
export async function commit(app) {
  const sent = await statements(app)
  await app.click(tid('pending-commit'))
  await waitFor(app, 'the commit', async () => (await count(app, tid('pending-changes'))) === 0)
  await waitFor(app, 'the load after the commit', async () =>
    app.driver.executeScript(
      `const h = globalThis.__tavrinoStore.getState().queryHistory;
       return h.length > 1 && h[0].sql.startsWith('SELECT * FROM ') && h[1].sql === arguments[0]`,
      sent[sent.length - 1],
    ),
  )
  await waitForIdle(app)
}
