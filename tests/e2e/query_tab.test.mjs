// The query tab in the real window against the test servers: streamed rows in a virtualized grid,
// runs replaced and tabs closed mid-stream (checked on the server), DDL, errors, history and the
// formatter per connection kind. Needs the servers of scripts/services.sh.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { fileURLToPath } from 'node:url'
import { By, Key, storeConnect, withApp } from './harness.mjs'

const env = process.env
const havePg = !!env.TAVRINO_PG_PORT
const haveMy = !!env.TAVRINO_MY_PORT
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function pgProfile() {
  return {
    saved: {
      id: crypto.randomUUID(),
      name: 'e2e pg',
      type: 'Postgres',
      host: env.TAVRINO_PG_HOST,
      port: Number(env.TAVRINO_PG_PORT),
      username: env.TAVRINO_PG_USER,
      database: env.TAVRINO_PG_DB,
    },
    password: env.TAVRINO_PG_PASSWORD,
  }
}

function myProfile() {
  return {
    saved: {
      id: crypto.randomUUID(),
      name: 'e2e maria',
      type: 'MySql',
      host: env.TAVRINO_MY_HOST,
      port: Number(env.TAVRINO_MY_PORT),
      username: env.TAVRINO_MY_USER,
      database: env.TAVRINO_MY_DB,
    },
    password: env.TAVRINO_MY_PASSWORD,
  }
}

// Saves the profile and opens it through the store, as the connect screens do.
async function connect(app, { saved, password }) {
  const err = await storeConnect(app, saved, password)
  if (err) throw new Error(err)
  return saved.id
}

const store = (app, expr) => app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); return ${expr}`)

async function openQueryTab(app) {
  const before = await store(app, 's.tabs.length')
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('e').keyUp(Key.CONTROL).perform()
  await app.driver.wait(async () => (await store(app, 's.tabs.length')) === before + 1, 10_000)
  await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 10_000, 'the editor did not load')
  return store(app, 's.activeTabId')
}

// Replaces the editor's text by typing, as a user would.
async function setEditor(app, text) {
  const content = await app.driver.findElement(By.css('.cm-content'))
  await content.click()
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
  const lines = text.split('\n')
  for (let i = 0; i < lines.length; i++) {
    if (i > 0) await content.sendKeys(Key.ENTER)
    if (lines[i]) await content.sendKeys(lines[i])
  }
  await app.driver.wait(async () => (await store(app, 's.tabs.find((t) => t.id === s.activeTabId).query')) === text, 10_000, 'the editor did not take the text')
}

const chord = (app, ...keys) => {
  let a = app.driver.actions().keyDown(Key.CONTROL)
  for (const k of keys) a = a.keyDown(k)
  for (const k of [...keys].reverse()) a = a.keyUp(k)
  return a.keyUp(Key.CONTROL).perform()
}

const activeTab = (app) => store(app, 's.tabs.find((t) => t.id === s.activeTabId)')

async function waitStatus(app, pattern) {
  return app.waitForText('[data-testid="query-status"]', pattern)
}

// How many statements of another session still run with this marker in their text.
async function runningOnServer(app, connectionId, marker) {
  const r = await app.invoke('execute_query', {
    connectionId,
    sql: `SELECT count(*)::int AS n FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%${marker}%'`,
  })
  return Number(r.rows[0][0])
}

async function waitNothingRunning(app, connectionId, marker) {
  let n
  const end = Date.now() + 15_000
  while ((n = await runningOnServer(app, connectionId, marker)) > 0 && Date.now() < end) await sleep(100)
  assert.equal(n, 0, `${marker} still runs on the server`)
}

async function setTheme(app, theme) {
  await store(app, `s.setThemePreference('${theme}')`)
  await app.driver.wait(async () => (await app.driver.executeScript('return document.documentElement.dataset.theme')) === theme, 5000)
  await sleep(150)
}

test('PostgreSQL: streams, replaced runs, DDL, errors and history in one query tab', { skip: !havePg && 'test servers not running' }, async () => {
  await withApp('query-tab-pg', async (app) => {
    const profile = pgProfile()
    const conn = await connect(app, profile)
    // A second connection of the same server watches pg_stat_activity.
    const probe = pgProfile()
    await app.invoke('connect', {
      config: { id: probe.saved.id, name: 'probe', db_type: 'Postgres', host: probe.saved.host, port: probe.saved.port, username: probe.saved.username, database: probe.saved.database, ssl_enabled: false, ssh_enabled: false },
      password: probe.password,
    })
    await app.invoke('execute_query', { connectionId: probe.saved.id, sql: 'DROP TABLE IF EXISTS z' })
    await openQueryTab(app)
    await setTheme(app, 'dark')
    await app.screenshot('query-empty-dark')

    // 5,000 rows stream in; the grid holds only the rows in view.
    await setEditor(app, "SELECT g AS id, 'row ' || g AS label, g % 3 = 0 AS third, NULLIF(g % 5, 0) AS five FROM generate_series(1, 5000) g")
    await app.click('[data-testid="query-run"]')
    await waitStatus(app, /^\d+ms ✓ 5000 \/ 5000 rows$/)
    const rowEls = await app.driver.findElements(By.css('[data-testid="results-row"]'))
    assert.ok(rowEls.length > 5 && rowEls.length < 200, `${rowEls.length} row elements in the page`)
    assert.equal(await app.driver.executeScript('return document.querySelectorAll("[data-testid=results-grid] [data-index]").length'), rowEls.length)
    const tab = await activeTab(app)
    assert.equal(tab.rows.length, 5000)
    assert.match(tab.messages.at(-1), /^\[.+\] Query complete: 5000 rows fetched in \d+ms$/)
    await app.screenshot('query-rows-dark')
    await app.click('[data-testid="results-row"][data-index="2"]')
    assert.equal((await activeTab(app)).selectedRowIndex, 2)
    await setTheme(app, 'light')
    await app.screenshot('query-rows-light')
    await setTheme(app, 'dark')

    // A second run while the first streams: the first is cancelled on the server and nothing of
    // it shows afterwards.
    const slow = "SELECT 'e2e_first_run' AS src, g, pg_sleep(0.002) FROM generate_series(1, 20000) g"
    await setEditor(app, slow)
    await app.click('[data-testid="query-run"]')
    await waitStatus(app, /Loading\.\.\. [1-9]\d* rows/)
    assert.equal(await runningOnServer(app, probe.saved.id, 'e2e_first_run'), 1)
    await app.screenshot('query-streaming-dark')
    await setTheme(app, 'light')
    await app.screenshot('query-streaming-light')
    await setTheme(app, 'dark')
    await setEditor(app, "SELECT 'second' AS src, g FROM generate_series(1, 10) g")
    await chord(app, Key.ENTER)
    await waitStatus(app, /^\d+ms ✓ 10 \/ 10 rows$/)
    await waitNothingRunning(app, probe.saved.id, 'e2e_first_run')
    await sleep(500)
    const after = await activeTab(app)
    assert.deepEqual(after.columns, ['src', 'g'])
    assert.equal(after.rows.length, 10)
    assert.ok(after.rows.every((r) => r[0] === 'second'), JSON.stringify(after.rows.slice(0, 3)))
    const cells = await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=results-row]")].map((r) => r.querySelector("[data-testid=results-cell]").textContent)')
    assert.ok(cells.length > 0 && cells.every((c) => c === 'second'), cells.join())

    // DDL behind a line comment: success, the sidebar is fetched again and holds z.
    const refreshes = await store(app, 's.refreshTrigger')
    await setEditor(app, '-- note\nCREATE TABLE z(a INT)')
    await app.click('[data-testid="query-run"]')
    await waitStatus(app, /^\d+ms ✓ Success$/)
    assert.equal(await store(app, 's.refreshTrigger'), refreshes + 1)
    await app.driver.wait(async () => (await store(app, `(s.sidebarItems['${conn}'] ?? []).map((i) => i.name)`)).includes('z'), 10_000, 'z is not in the sidebar')
    await app.click('[data-testid="query-view-message"]')
    await app.waitForText('[data-testid="message-log"]', /\] Query executed successfully in \d+ms\.$/)
    await app.screenshot('query-ddl-messages-dark')
    await setTheme(app, 'light')
    await app.screenshot('query-ddl-messages-light')
    await setTheme(app, 'dark')

    // A syntax error: the database's own text in the log, the MESSAGE view shown.
    await setEditor(app, 'SELEC 1')
    await app.click('[data-testid="query-run"]')
    await app.waitForText('[data-testid="message-log"]', /\] Error: .*syntax error at or near "SELEC"/)
    await setTheme(app, 'light')
    await app.screenshot('query-error-light')
    await app.click('[data-testid="query-view-data"]')
    await app.waitForText('[data-testid="results-error"]', /syntax error at or near "SELEC"/)
    await app.screenshot('query-error-data-light')
    await setTheme(app, 'dark')
    await app.screenshot('query-error-data-dark')

    // Text typed during a run is not what the history records.
    const ran = 'SELECT pg_sleep(1.5) AS slept'
    await setEditor(app, ran)
    await app.click('[data-testid="query-run"]')
    await waitStatus(app, /Loading/)
    await (await app.driver.findElement(By.css('.cm-content'))).sendKeys(' -- typed meanwhile')
    await waitStatus(app, /^\d+ms ✓ 1 \/ 1 rows$/)
    const history = await store(app, 's.queryHistory')
    assert.equal(history[0].sql, ran)
    assert.equal(history[0].connectionId, conn)
    assert.equal((await activeTab(app)).query, `${ran} -- typed meanwhile`)

    // Leaving the tab and coming back shows the same text, rows and log.
    const id = await store(app, 's.activeTabId')
    await store(app, `s.openTab({ type: 'table', title: 'z', tableName: 'z', connectionId: '${conn}' })`)
    await store(app, `s.setActiveTabId('${id}')`)
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 10_000)
    await waitStatus(app, /^\d+ms ✓ 1 \/ 1 rows$/)
    assert.match(await app.text('.cm-content'), /typed meanwhile/)

    // Closing the tab during a run cancels it on the server.
    await setEditor(app, "SELECT 'e2e_closed_tab' AS src, g, pg_sleep(0.002) FROM generate_series(1, 20000) g")
    await app.click('[data-testid="query-run"]')
    await waitStatus(app, /Loading/)
    await app.driver.wait(async () => (await runningOnServer(app, probe.saved.id, 'e2e_closed_tab')) === 1, 10_000)
    const closeButtons = await app.driver.findElements(By.css('[data-testid="tab-close"]'))
    await closeButtons[0].click()
    await app.driver.wait(async () => (await store(app, `s.tabs.some((t) => t.id === '${id}')`)) === false, 5000)
    await waitNothingRunning(app, probe.saved.id, 'e2e_closed_tab')
    // The table tab opened meanwhile records its own page load; the query tab recorded nothing.
    const kept = (await store(app, 's.queryHistory')).filter((h) => !h.sql.startsWith('SELECT * FROM "z"'))
    assert.equal(kept.length, history.length)

    // Beautify in the PostgreSQL dialect keeps casts and JSON operators whole.
    await openQueryTab(app)
    await setEditor(app, "select id::text, data->>'name' as n from t where (data->>'age')::int > 3")
    await app.click('[data-testid="query-beautify"]')
    await app.driver.wait(async () => /^SELECT\n/.test((await activeTab(app)).query), 10_000, 'the text was not formatted')
    assert.equal((await activeTab(app)).query, "SELECT\n  id::text,\n  data ->> 'name' AS n\nFROM\n  t\nWHERE\n  (data ->> 'age')::int > 3")
    await app.screenshot('query-beautified-dark')
    await setTheme(app, 'light')
    await app.screenshot('query-beautified-light')
    await setTheme(app, 'dark')

    // The assistant's popover shows the core's text when it refuses, and leaves the editor alone.
    const before = (await activeTab(app)).query
    let refusal = null
    try {
      await app.invoke('text_to_sql', { connectionId: conn, prompt: 'all users' })
    } catch (e) {
      refusal = e.message
    }
    await app.click('[data-testid="ai-button"]')
    await app.driver.wait(async () => (await app.driver.executeScript('return document.activeElement?.dataset.testid')) === 'ai-prompt', 5000)
    await app.type('[data-testid="ai-prompt"]', 'all users')
    await app.screenshot('query-ai-open-dark')
    await app.type('[data-testid="ai-prompt"]', Key.ENTER)
    if (!env.YOUR_GROQ_API_KEY) assert.equal(refusal, 'Groq API key not found. Set YOUR_GROQ_API_KEY in .env file')
    if (refusal !== null) {
      await app.waitForText('[data-testid="ai-error"]', refusal)
      assert.equal((await activeTab(app)).query, before)
      await app.screenshot('query-ai-error-dark')
      await setTheme(app, 'light')
      await app.screenshot('query-ai-error-light')
    }
    await app.invoke('execute_query', { connectionId: probe.saved.id, sql: 'DROP TABLE IF EXISTS z' })
  })
})

test('MariaDB: Beautify keeps backtick names in its own dialect', { skip: !haveMy && 'test servers not running' }, async () => {
  await withApp('query-tab-maria', async (app) => {
    await connect(app, myProfile())
    await openQueryTab(app)
    await setEditor(app, 'select `order id`, `from` from `my table` where `from` = 1')
    await app.click('[data-testid="query-beautify"]')
    await app.driver.wait(async () => /^SELECT\n/.test((await activeTab(app)).query), 10_000, 'the text was not formatted')
    assert.equal((await activeTab(app)).query, 'SELECT\n  `order id`,\n  `from`\nFROM\n  `my table`\nWHERE\n  `from` = 1')
    await setEditor(app, 'SELECT 1 AS one, NULL AS nothing, TRUE AS yes')
    await chord(app, Key.SHIFT, Key.ENTER)
    await waitStatus(app, /^\d+ms ✓ 1 \/ 1 rows$/)
    await app.screenshot('query-maria-dark')
  })
})

// The chat service's local stand-in (tests/ai_standin.py): answers with `content` as the SQL.
async function startStandIn(content) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-ai-'))
  fs.writeFileSync(
    path.join(dir, 'replies.json'),
    JSON.stringify([{ status: 200, headers: [['Content-Type', 'application/json']], body: JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }) }]),
  )
  const script = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../ai_standin.py')
  const child = spawn('python3', [script, dir], { stdio: 'ignore' })
  const end = Date.now() + 30_000
  while (!fs.existsSync(path.join(dir, 'port'))) {
    if (Date.now() > end || child.exitCode !== null) throw new Error('the stand-in did not start')
    await sleep(50)
  }
  await sleep(50)
  const port = fs.readFileSync(path.join(dir, 'port'), 'utf8').trim()
  return {
    args: ['--ai-endpoint', `https://127.0.0.1:${port}/openai/v1/chat/completions`, '--ai-ca', path.join(dir, 'ca.pem')],
    requests: () => fs.readFileSync(path.join(dir, 'requests.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l)),
    stop: async () => {
      child.kill('SIGTERM')
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)))
      fs.rmSync(dir, { recursive: true, force: true })
    },
  }
}

test('the assistant popover puts the generated SQL into the editor and runs nothing', { skip: !havePg && 'test servers not running' }, async () => {
  const generated = 'SELECT name FROM users ORDER BY name LIMIT 5'
  const standIn = await startStandIn(generated)
  try {
    await withApp('query-tab-ai', { env: { YOUR_GROQ_API_KEY: 'e2e-test-key' }, args: standIn.args }, async (app) => {
      await connect(app, pgProfile())
      await openQueryTab(app)
      await setTheme(app, 'dark')
      await setEditor(app, 'SELECT 1')
      await app.click('[data-testid="ai-button"]')
      await app.driver.wait(async () => (await app.driver.executeScript('return document.activeElement?.dataset.testid')) === 'ai-prompt', 5000)
      await app.type('[data-testid="ai-prompt"]', 'top 5 users by name')
      await app.type('[data-testid="ai-prompt"]', Key.ENTER)
      await app.driver.wait(async () => (await activeTab(app)).query === generated, 30_000, 'the generated SQL did not reach the editor')
      assert.equal((await app.driver.findElements(By.css('[data-testid="ai-panel"]'))).length, 0)
      assert.match(await app.text('.cm-content'), /SELECT name FROM users ORDER BY name LIMIT 5/)
      // Nothing ran: no log line, no history, no status.
      const tab = await activeTab(app)
      assert.deepEqual(tab.messages ?? [], [])
      assert.deepEqual(await store(app, 's.queryHistory'), [])
      assert.equal(await app.text('[data-testid="query-status"]'), '')
      const body = JSON.parse(Buffer.from(standIn.requests()[0].body_b64, 'base64').toString('utf8'))
      assert.match(JSON.stringify(body.messages), /top 5 users by name/)
      await app.screenshot('query-ai-generated-dark')
    })
  } finally {
    await standIn.stop()
  }
})
