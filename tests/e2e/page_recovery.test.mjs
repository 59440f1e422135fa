// A web process that dies under the window: the shell loads the page again in a fresh one and
// says so, while the core keeps its connections and running tasks. The process is killed by its
// pid while a table tab is open. Needs the servers of scripts/services.sh.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import fs from 'node:fs'
import { test } from 'node:test'
import { By, descendants, openAttachedApp, storeConnect } from './harness.mjs'

const env = process.env
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function webProcesses(pid) {
  return descendants(pid).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')
    } catch {
      return false
    }
  })
}

test('kill -9 of the web process with a table tab open: the page is back within 5 s, the core untouched', { skip: !env.TAVRINO_PG_PORT && 'test servers not running' }, async () => {
  const app = await openAttachedApp()
  try {
    const saved = {
      id: crypto.randomUUID(),
      name: 'e2e recovery pg',
      type: 'Postgres',
      host: env.TAVRINO_PG_HOST,
      port: Number(env.TAVRINO_PG_PORT),
      username: env.TAVRINO_PG_USER,
      database: env.TAVRINO_PG_DB,
    }
    assert.equal(await storeConnect(app, saved, env.TAVRINO_PG_PASSWORD), null)
    const table = `e2e_recovery_${crypto.randomBytes(4).toString('hex')}`
    await app.invoke('execute_query', { connectionId: saved.id, sql: `CREATE TABLE ${table} AS SELECT g AS id, 'row ' || g AS label FROM generate_series(1, 50) g` })
    try {
      await app.driver.executeScript(
        `globalThis.__tavrinoStore.getState().openTab({ type: 'table', title: arguments[0], tableName: arguments[0], connectionId: arguments[1] })`,
        table,
        saved.id,
      )
      await app.until('the table tab to load', () =>
        app.driver.executeScript(`const t = document.querySelector('[data-testid="table-tab"]'); return !!t && t.dataset.loading === 'false' && !!document.querySelector('[data-testid="grid-row"]')`),
      )
      // A task of the core that runs across the page's death: its end reaches the new page.
      const running = crypto.randomUUID()
      await app.invoke('execute_query_streaming', { connectionId: saved.id, queryId: running, sql: 'SELECT pg_sleep(8) AS slept, 7 AS n' })

      const [web] = webProcesses(app.pid)
      assert.ok(web, 'the app has a web process')
      const killed = Date.now()
      process.kill(web, 'SIGKILL')

      await app.until('the shell to report the reload', () => /web process ended \(crashed\); page reloaded/.test(app.stderr()))
      await app.attach()
      const page = await app.driver.executeScript(
        `return { href: location.href, origin: performance.timeOrigin, notice: document.querySelector('[data-testid="reload-notice"]')?.textContent ?? null }`,
      )
      assert.match(page.href, /\?reloaded=1$/)
      assert.match(page.notice, /loaded again/)
      // The new page's navigation started within 5 s of the kill, and it is drawn now.
      assert.ok(page.origin - killed < 5000, `the page came back ${Math.round(page.origin - killed)} ms after the kill`)
      const drawnAt = await app.until('the page to be drawn', () =>
        app.driver.executeScript(`return document.querySelector('[data-testid="welcome-screen"]') ? performance.timeOrigin + performance.now() : null`),
      )
      assert.ok(drawnAt - killed < 10_000)
      assert.notEqual(webProcesses(app.pid)[0], web, 'a fresh web process draws the page')
      const done = await app.collectEvents('query-complete')
      await app.screenshot('page-recovered')

      // The core's connection still answers, and its running task still ends.
      const r = await app.invoke('execute_query', { connectionId: saved.id, sql: `SELECT count(*)::int FROM ${table}` })
      assert.equal(Number(r.rows[0][0]), 50)
      const ends = await done.waitFor(1)
      assert.ok(ends.some((e) => e.query_id === running && Number(e.total_rows) === 1), JSON.stringify(ends))

      // The saved connection is listed and opens again from the welcome screen.
      const row = await app.until('the saved connection in the list', async () => {
        for (const el of await app.driver.findElements(By.css('[data-testid="welcome-row"]'))) {
          if ((await el.findElement(By.css('[data-testid="welcome-row-name"]')).getAttribute('textContent')) === saved.name) return el
        }
        return null
      })
      await app.driver.actions().doubleClick(row).perform()
      const password = await app.until('the password prompt', async () => (await app.driver.findElements(By.css('[data-testid="password-input"]')))[0])
      await password.sendKeys(env.TAVRINO_PG_PASSWORD)
      await app.click('[data-testid="password-connect"]')
      await app.until('the workspace of the connection', () =>
        app.driver.executeScript(`return globalThis.__tavrinoStore.getState().activeConnectionId === arguments[0] && !document.querySelector('[data-testid="welcome-screen"]')`, saved.id),
      )
      await app.until('the table in the sidebar', () =>
        app.driver.executeScript(`return (globalThis.__tavrinoStore.getState().sidebarItems[arguments[0]] ?? []).some((i) => i.name === arguments[1])`, saved.id, table),
      )
      await app.screenshot('page-recovered-connected')
      // Nothing more went wrong in the shell.
      assert.equal(app.stderr().match(/web process ended/g).length, 1, app.stderr())
    } finally {
      await app.invoke('execute_query', { connectionId: saved.id, sql: `DROP TABLE IF EXISTS ${table}` }).catch(() => {})
    }
  } finally {
    await app.close()
  }
})
