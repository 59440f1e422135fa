// A table page that cannot load while every pooled connection is busy: the tab keeps showing the
// page it has, its texts describe that page, and the failure is shown in the tab with a way to
// try again. Needs the PostgreSQL server of scripts/services.sh.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import path from 'node:path'
import { test } from 'node:test'
import { By, storeConnect, withApp } from './harness.mjs'

const env = process.env
const skip = env.TAVRINO_PG_PORT ? false : 'needs the test servers (scripts/services.sh)'
const tid = (id) => `[data-testid="${id}"]`
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function psql(sql) {
  const r = spawnSync(
    path.join(env.TAVRINO_PG_BIN ?? '', 'psql'),
    ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql],
    { encoding: 'utf8', env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD } },
  )
  assert.equal(r.status, 0, r.stderr)
  return r.stdout.trim()
}

const content = (app, css) => app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css)

async function waitFor(app, what, check, ms = 30_000) {
  let last
  await app.driver
    .wait(async () => {
      try {
        return !!(last = await check())
      } catch (e) {
        last = String(e)
        return false
      }
    }, ms)
    .catch(() => {
      throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
    })
  return last
}

const idle = (app) =>
  waitFor(app, 'the table to load', () =>
    app.driver.executeScript(
      `const t = document.querySelector('[data-testid="table-tab"]');
       return !!t && t.dataset.tabId === globalThis.__tavrinoStore.getState().activeTabId && t.dataset.loading === 'false'`,
    ),
  )

const firstId = (app) => content(app, '[data-testid="grid-row"][data-row-index="0"] [data-testid="grid-cell"][data-column="id"]')
const activeTab = (app) =>
  app.driver.executeScript('const s = globalThis.__tavrinoStore.getState(); return s.tabs.find((t) => t.id === s.activeTabId)')

test('PostgreSQL: a page that fails to load leaves the page shown, its texts and the failure in the tab', { skip }, async () => {
  const t = `busy_${randomBytes(4).toString('hex')}`
  const marker = `busy_${randomBytes(4).toString('hex')}`
  psql(`CREATE TABLE ${t} (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO ${t} SELECT g, 'v' || g FROM generate_series(1, 100000) g;`)
  try {
    await withApp('page-failure', async (app) => {
      const conn = {
        id: randomUUID(),
        name: 'pg',
        type: 'Postgres',
        host: env.TAVRINO_PG_HOST,
        port: Number(env.TAVRINO_PG_PORT),
        username: env.TAVRINO_PG_USER,
        database: env.TAVRINO_PG_DB,
      }
      assert.equal(await storeConnect(app, conn, env.TAVRINO_PG_PASSWORD), null)
      await app.driver.executeScript(
        `globalThis.__tavrinoStore.getState().openTab({ type: 'table', title: arguments[1], tableName: arguments[1], connectionId: arguments[0] })`,
        conn.id,
        t,
      )
      await idle(app)
      assert.equal(await content(app, tid('range-text')), '1-100 of 100000 rows')

      // Five long statements hold every connection of the pool; the next load waits 5 s for one.
      const sleepers = Array.from({ length: 5 }, () => randomUUID())
      for (const queryId of sleepers) {
        await app.invoke('execute_query_streaming', { connectionId: conn.id, queryId, sql: `SELECT pg_sleep(40), 1 AS ${marker}` })
      }
      await waitFor(app, 'five sleepers on the server', async () =>
        Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%AS ${marker}%' AND pid <> pg_backend_pid()`)) === 5,
      )

      await app.click(tid('page-next'))
      await waitFor(app, 'the failure in the tab', () => content(app, tid('load-error')), 20_000)
      await idle(app)
      assert.equal(await content(app, tid('range-text')), '1-100 of 100000 rows')
      assert.equal(await firstId(app), '1')
      assert.match(await content(app, tid('load-error')), /Timed out after 5 s waiting for a database connection/)
      assert.match(await content(app, tid('last-sql')), /LIMIT 100 OFFSET 0;/)
      assert.equal((await activeTab(app)).offset, 0)
      assert.equal(await app.driver.findElement(By.css(tid('page-previous'))).isEnabled(), false)
      await app.screenshot('page-failure-next')

      // A sort that fails leaves no sort mark and no sort in the tab.
      await app.driver.findElement(By.css(`[data-testid="grid-header"][data-column="id"]`)).click()
      await sleep(300)
      await idle(app)
      await waitFor(app, 'the failure in the tab', () => content(app, tid('load-error')))
      assert.equal((await app.driver.findElements(By.css(tid('sort-mark')))).length, 0)
      assert.equal((await activeTab(app)).sortConfig ?? null, null)
      assert.equal(await content(app, tid('range-text')), '1-100 of 100000 rows')
      assert.equal(await firstId(app), '1')

      // Once the connections are free, trying again loads what was asked for.
      for (const queryId of sleepers) await app.invoke('cancel_query', { queryId })
      await waitFor(app, 'the sleepers to end', async () =>
        Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%AS ${marker}%' AND pid <> pg_backend_pid()`)) === 0,
      )
      await app.click(tid('load-retry'))
      await idle(app)
      await waitFor(app, 'the sort mark', async () => (await app.driver.findElements(By.css(tid('sort-mark')))).length === 1)
      assert.equal((await app.driver.findElements(By.css(tid('load-error')))).length, 0)
      await app.click(tid('page-next'))
      await waitFor(app, 'the second page', async () => (await content(app, tid('range-text'))) === '101-200 of 100000 rows')
      await idle(app)
      assert.equal(await firstId(app), '101')
      assert.match(await content(app, tid('last-sql')), /LIMIT 100 OFFSET 100;/)
    })
  } finally {
    psql(`DROP TABLE IF EXISTS ${t}`)
  }
})
