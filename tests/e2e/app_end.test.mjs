// Ending the app while statements run on the servers: closing the window, SIGTERM, SIGINT and the
// end of the automation session all stop them on the server before the process goes, whether
// they were streaming rows, waiting for their first row or answering in one piece. Needs the
// servers of scripts/services.sh.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'

const env = process.env
const skip = env.TAVRINO_PG_PORT && env.TAVRINO_MY_PORT ? false : 'needs the test servers (scripts/services.sh)'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts })
  assert.equal(r.status, 0, `${cmd}: ${r.stderr}`)
  return r.stdout.trim()
}
const psql = (sql) =>
  run(path.join(env.TAVRINO_PG_BIN ?? '', 'psql'), ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql], {
    env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD },
  })
const mariadb = (sql) =>
  run('mariadb', ['--protocol=TCP', '-h', env.TAVRINO_MY_HOST, '-P', env.TAVRINO_MY_PORT, '-u', env.TAVRINO_MY_USER, env.TAVRINO_MY_DB, '-N', '-B', '-e', sql], {
    env: { ...env, MYSQL_PWD: env.TAVRINO_MY_PASSWORD },
  })

// Statements of other sessions that still run with `marker` in their text.
const pgRunning = (marker) =>
  Number(psql(`SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%${marker}%'`))
const myRunning = (marker) =>
  Number(mariadb(`SELECT COUNT(*) FROM information_schema.processlist WHERE id <> CONNECTION_ID() AND info LIKE '%${marker}%'`))

async function until(what, check, ms = 20_000) {
  const end = Date.now() + ms
  for (;;) {
    if (await check()) return
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

const pgSaved = () => ({
  id: randomUUID(),
  name: 'pg',
  type: 'Postgres',
  host: env.TAVRINO_PG_HOST,
  port: Number(env.TAVRINO_PG_PORT),
  username: env.TAVRINO_PG_USER,
  database: env.TAVRINO_PG_DB,
})
const mySaved = () => ({
  id: randomUUID(),
  name: 'my',
  type: 'MySql',
  host: env.TAVRINO_MY_HOST,
  port: Number(env.TAVRINO_MY_PORT),
  username: env.TAVRINO_MY_USER,
  database: env.TAVRINO_MY_DB,
})

// Types `sql` into a new query tab of the active connection and runs it with the RUN button.
async function runInQueryTab(app, sql) {
  const store = (expr) => app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); return ${expr}`)
  const before = await store('s.tabs.length')
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys('e').keyUp(Key.CONTROL).perform()
  await app.driver.wait(async () => (await store('s.tabs.length')) === before + 1, 10_000)
  await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 10_000)
  const editor = await app.driver.findElement(By.css('.cm-content'))
  await editor.click()
  await editor.sendKeys(sql)
  await app.driver.wait(async () => (await store('s.tabs.find((t) => t.id === s.activeTabId).query')) === sql, 10_000, 'the editor did not take the text')
  await app.click('[data-testid="query-run"]')
}

// Calls a command through the page's bridge without waiting for its answer.
const fire = (app, cmd, args) =>
  app.driver.executeScript(`globalThis.__tavrinoBridge.invoke(arguments[0], arguments[1]).catch(() => {})`, cmd, args)

function appEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    return /^[ZX]$/.test(stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3))
  } catch {
    return true
  }
}

// Starts the app with statements of every path running on both servers, ends it with `end`, and
// checks that within 5 s none of them still runs and the UPDATE changed nothing.
async function endWhileRunning(name, end) {
  const tag = randomBytes(4).toString('hex')
  const t = `ending_${tag}`
  const view = `slowview_${tag}`
  psql(`CREATE TABLE ${t} (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO ${t} VALUES (1, 'a');
        CREATE VIEW ${view} AS SELECT 1 AS id, pg_sleep(60)::text AS s;`)
  const marks = {
    tab: `tabsel_${tag}`,
    stream: `stream_${tag}`,
    whole: `whole_${tag}`,
    mutation: `mut_${tag}`,
    my: `mysleep_${tag}`,
  }
  try {
    let pid
    await withApp(name, async (app) => {
      const pg = pgSaved()
      const my = mySaved()
      assert.equal(await storeConnect(app, my, env.TAVRINO_MY_PASSWORD), null)
      assert.equal(await storeConnect(app, pg, env.TAVRINO_PG_PASSWORD), null)
      // In the query tab: an UPDATE that has sent no row when the app ends.
      await runInQueryTab(app, `UPDATE ${t} SET v = v || 'x' WHERE pg_sleep(30) IS NOT NULL AND '${marks.tab}' <> ''`)
      // Through the bridge: a streamed SELECT still waiting for its first row, a whole-answer
      // query, a table page of a slow view, a list of changes and a MariaDB sleep.
      await fire(app, 'execute_query_streaming', { connectionId: pg.id, queryId: randomUUID(), sql: `SELECT pg_sleep(60), '${marks.stream}'` })
      await fire(app, 'execute_query', { connectionId: pg.id, sql: `SELECT pg_sleep(60), '${marks.whole}'` })
      await fire(app, 'get_table_data', { connectionId: pg.id, tableName: view, limit: 100, offset: 0, filters: [] })
      await fire(app, 'execute_mutations', {
        connectionId: pg.id,
        statements: [`UPDATE ${t} SET v = v || 'y' WHERE pg_sleep(30) IS NOT NULL AND '${marks.mutation}' <> ''`],
      })
      await fire(app, 'execute_query', { connectionId: my.id, sql: `SELECT SLEEP(60), '${marks.my}'` })
      await until('every statement to run on its server', async () =>
        pgRunning(marks.tab) === 1 && pgRunning(marks.stream) === 1 && pgRunning(marks.whole) === 1 && pgRunning(marks.mutation) === 1 &&
        pgRunning(`FROM "${view}"`) === 1 && myRunning(marks.my) === 1,
      )
      pid = app.pid
      const ended = Date.now()
      await end(app, pid)
      await until('the statements to stop on the servers', async () =>
        Object.entries(marks).every(([k, m]) => (k === 'my' ? myRunning(m) : pgRunning(m)) === 0) && pgRunning(`FROM "${view}"`) === 0,
        5_000,
      ).catch((e) => {
        const left = Object.entries(marks).filter(([k, m]) => (k === 'my' ? myRunning(m) : pgRunning(m)) > 0).map(([k]) => k)
        throw new Error(`${e.message}: still running after ${Date.now() - ended} ms: ${left.join(', ')}`)
      })
      const stopped = Date.now() - ended
      await until('the app to end', async () => appEnded(pid), 5_000)
      console.log(`${name}: the statements stopped within ${stopped} ms, the app ended within ${Date.now() - ended} ms`)
    })
    assert.equal(psql(`SELECT v FROM ${t} WHERE id = 1`), 'a')
  } finally {
    psql(`DROP VIEW IF EXISTS ${view}; DROP TABLE IF EXISTS ${t};`)
  }
}

// Without a window manager under Xvfb nothing sends the window a close request; the page's own
// close ends in the same place (the window destroyed, the event loop left).
test('closing the window stops every statement still running', { skip }, async () => {
  await endWhileRunning('end-window-close', async (app) => {
    assert.equal(app.visibleWindows().length, 1, 'the window is shown')
    await app.driver.executeScript('setTimeout(() => window.close(), 0)')
  })
})

test('SIGTERM stops every statement still running', { skip }, async () => {
  await endWhileRunning('end-sigterm', async (app, pid) => process.kill(pid, 'SIGTERM'))
})

test('SIGINT stops every statement still running', { skip }, async () => {
  await endWhileRunning('end-sigint', async (app, pid) => process.kill(pid, 'SIGINT'))
})

test('the end of the automation session stops every statement still running', { skip }, async () => {
  await endWhileRunning('end-session', async (app) => {
    await app.driver.quit()
  })
})
