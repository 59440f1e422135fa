// Results bigger than the window should hold, in a query tab of the real window: a stream past
// the held-rows budget stops with its rows kept, and every row of a result taller than the
// engine can lay out is reachable. Needs the servers of scripts/services.sh.
import assert from 'node:assert/strict'
import crypto from 'node:crypto'
import { test } from 'node:test'
import { By, Key, storeConnect, webProcessRssMiB, withApp } from './harness.mjs'

const env = process.env
const skip = !env.TAVRINO_PG_PORT && 'test servers not running'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function openQueryTab(app, sql) {
  const saved = {
    id: crypto.randomUUID(),
    name: 'e2e big pg',
    type: 'Postgres',
    host: env.TAVRINO_PG_HOST,
    port: Number(env.TAVRINO_PG_PORT),
    username: env.TAVRINO_PG_USER,
    database: env.TAVRINO_PG_DB,
  }
  assert.equal(await storeConnect(app, saved, env.TAVRINO_PG_PASSWORD), null)
  await app.driver.executeScript(
    `globalThis.__tavrinoStore.getState().openTab({ type: 'query', title: 'SQL Query', connectionId: arguments[0], query: arguments[1] })`,
    saved.id,
    sql,
  )
  await app.until('the editor', async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0)
  return saved.id
}

const status = (app) => app.driver.executeScript('return document.querySelector("[data-testid=query-status]")?.textContent ?? ""')
const activeTab = (app) => app.driver.executeScript('const s = globalThis.__tavrinoStore.getState(); const t = s.tabs.find((t) => t.id === s.activeTabId); return { rows: t.rows?.length ?? 0, messages: t.messages ?? [] }')

// The page asks for collections over the 5 s after it lets rows go: the first sample comes after.
async function settledRss(app) {
  await sleep(6000)
  const samples = [webProcessRssMiB(app)]
  const end = Date.now() + 20_000
  while (Date.now() < end) {
    await sleep(500)
    samples.push(webProcessRssMiB(app))
    const recent = samples.slice(-5)
    if (recent.length === 5 && Math.max(...recent) - Math.min(...recent) < 0.02 * Math.min(...recent)) break
  }
  return samples.at(-1)
}

async function waitFor(app, what, check, ms) {
  let last
  await app.driver.wait(async () => !!(last = await check()), ms).catch(() => {
    throw new Error(`timed out waiting for ${what}`)
  })
  return last
}

test('a query of 20 M rows stops with its rows kept once it would pass what the window can hold', { skip, timeout: 400_000 }, async () => {
  await withApp('big-result-stop', async (app) => {
    // 20,000 x 1,000 rows: both series are small, so rows come at once.
    const sql =
      "SELECT ((a - 1) * 1000 + b)::int8 AS id, (b % 1000)::int4 AS n, 'row ' || ((a - 1) * 1000 + b) AS s, b / 7.0::float8 AS f, " +
      "timestamp '2024-01-01' + ((a - 1) * 1000 + b) * interval '1 second' AS t FROM generate_series(1, 20000) a, generate_series(1, 1000) b"
    const conn = await openQueryTab(app, sql)
    const before = await settledRss(app)
    await app.click('[data-testid="query-run"]')
    const stopped = await waitFor(app, 'the stop line in the status', async () => {
      const s = await status(app)
      return /^Stopped after \d+ rows/.test(s) ? s : null
    }, 300_000)
    const n = Number(/^Stopped after (\d+) rows/.exec(stopped)[1])
    assert.equal(stopped, `Stopped after ${n} rows: the result is larger than the window can hold. Narrow the query, or export it.`)
    assert.ok(n > 1_000_000 && n < 20_000_000, `${n} rows kept`)
    const tab = await activeTab(app)
    assert.equal(tab.rows, n)
    assert.match(tab.messages.at(-1), new RegExp(`^\\[.+\\] Stopped after ${n} rows: the result is larger than the window can hold\\. Narrow the query, or export it\\.$`))
    assert.equal((await app.driver.findElements(By.css('[data-testid="query-stop"]'))).length, 0)
    await app.screenshot('big-result-stopped')
    // The window still answers: the log opens, the core runs another query on the connection.
    await app.click('[data-testid="query-view-message"]')
    await app.waitForText('[data-testid="message-log"]', /Stopped after \d+ rows/)
    const r = await app.invoke('execute_query', { connectionId: conn, sql: 'SELECT 1 AS one' })
    assert.equal(Number(r.rows[0][0]), 1)
    const held = webProcessRssMiB(app)
    // Closing the tab lets its rows go.
    await app.driver.executeScript('const s = globalThis.__tavrinoStore.getState(); s.closeTab(s.activeTabId)')
    const closed = await settledRss(app)
    console.log(`web process: ${before.toFixed(0)} MiB before the query, ${held.toFixed(0)} MiB holding ${n} rows, ${closed.toFixed(0)} MiB after closing the tab (${(closed / before).toFixed(2)}x)`)
    assert.equal(await app.driver.executeScript('return globalThis.__tavrinoStore.getState().tabs.length'), 0)
  })
})

test('in a 1.5 M-row result, Ctrl+End and the scroll bar at its end show row 1,500,000', { skip, timeout: 300_000 }, async () => {
  await withApp('big-result-scroll', async (app) => {
    await openQueryTab(app, 'SELECT g AS n FROM generate_series(1, 1500000) g')
    await app.click('[data-testid="query-run"]')
    await waitFor(app, 'the run to complete', async () => /✓ 1500000 \/ 1500000 rows$/.test(await status(app)), 240_000)
    // The rows whose boxes meet the body's viewport, as [index, row number, first cell].
    const inView = () =>
      app.driver.executeScript(`const body = document.querySelector('[data-testid=results-body]');
        const box = body.getBoundingClientRect();
        return [...body.querySelectorAll('[data-testid=results-row]')].filter((r) => {
          const b = r.getBoundingClientRect();
          return b.bottom > box.top + 1 && b.top < box.bottom - 1;
        }).map((r) => [Number(r.dataset.index), r.querySelector('[data-testid=results-row-number]')?.textContent, r.querySelector('[data-testid=results-cell]')?.textContent]);`)
    const lastShown = async () => {
      const rows = await inView()
      return rows.find((r) => r[0] === 1_499_999) ?? null
    }
    await app.click('[data-testid="results-row"][data-index="1"]')
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform()
    const last = await waitFor(app, 'row 1,500,000 in view after Ctrl+End', lastShown, 10_000)
    assert.deepEqual(last, [1_499_999, '1500000', '1500000'])
    await app.screenshot('big-result-ctrl-end')
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform()
    await waitFor(app, 'row 1 in view after Ctrl+Home', async () => (await inView())[0]?.[0] === 0, 10_000)
    // Page Down moves by rows: the next page starts where the last one ended.
    const first = await inView()
    await app.driver.actions().sendKeys(Key.PAGE_DOWN).perform()
    const next = await waitFor(app, 'the next page', async () => {
      const rows = await inView()
      return rows[0][0] > first[0][0] ? rows : null
    }, 10_000)
    assert.ok(next[0][0] <= first.at(-1)[0] + 1, `page 1 ends at ${first.at(-1)[0]}, page 2 starts at ${next[0][0]}`)
    // The scroll bar dragged to its end.
    const range = await app.driver.executeScript(`const body = document.querySelector('[data-testid=results-body]');
      body.scrollTop = body.scrollHeight; return [body.scrollHeight, body.scrollTop + body.clientHeight]`)
    assert.ok(range[0] < 33_554_432, `a scroll range of ${range[0]} px`)
    assert.ok(Math.abs(range[0] - range[1]) < 2, `scrolled to ${range[1]} of ${range[0]}`)
    await waitFor(app, 'row 1,500,000 in view with the scroll bar at its end', lastShown, 10_000)
  })
})
