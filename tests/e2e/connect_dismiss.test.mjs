// Walking away from connecting, in the real window: a connect to a slow server dismissed while
// it runs keeps nothing, the connection picker keeps the keyboard through its login step, and
// the database picker keeps its own width. The slow server is PostgreSQL behind a local port
// that forwards each connection only after a delay (127.0.0.1 only).
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import net from 'node:net'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, withApp } from './harness.mjs'
import { content, sqlite, tempDir, tid, waitFor } from './dialog-helpers.mjs'

const env = process.env
const noPg = env.TAVRINO_PG_PORT ? false : 'needs the test servers (scripts/services.sh)'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Accepts on a free local port and forwards each connection to `port` after `delayMs`; counts
// the connections it was given and those still open.
async function delayedPort(port, delayMs) {
  const open = new Set()
  let accepted = 0
  const server = net.createServer((client) => {
    accepted++
    open.add(client)
    client.pause()
    let upstream = null
    const end = () => {
      open.delete(client)
      client.destroy()
      upstream?.destroy()
    }
    client.on('error', end).on('close', end)
    setTimeout(() => {
      if (client.destroyed) return
      upstream = net.connect(port, '127.0.0.1', () => {
        client.pipe(upstream)
        upstream.pipe(client)
        client.resume()
      })
      upstream.on('error', end).on('close', end)
    }, delayMs)
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  return {
    port: server.address().port,
    accepted: () => accepted,
    open: () => open.size,
    close: async () => {
      for (const c of open) c.destroy()
      await new Promise((r) => server.close(r))
    },
  }
}

const saved = (app) => app.driver.executeScript('return JSON.parse(localStorage.getItem("tavrino_saved_connections") ?? "[]")')
const present = async (app, css) => (await app.driver.findElements(By.css(css))).length > 0
const keys = (app, ...k) => app.driver.actions().sendKeys(...k).perform()

async function fill(app, id, text) {
  const el = await app.driver.findElement(By.css(tid(id)))
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text) await el.sendKeys(text)
}

test('Escape during "Connecting..." of a slow server saves nothing, stays on the welcome screen and lets the connection go', { skip: noPg }, async () => {
  const slow = await delayedPort(Number(env.TAVRINO_PG_PORT), 3000)
  try {
    await withApp('connect-dismissed', async (app) => {
      await app.click(tid('welcome-create'))
      await waitFor(app, 'the connection dialog', () => present(app, tid('connection-dialog')))
      await fill(app, 'field-name', 'Slow server')
      await fill(app, 'field-host', '127.0.0.1')
      await fill(app, 'field-port', String(slow.port))
      await fill(app, 'field-user', env.TAVRINO_PG_USER)
      await fill(app, 'field-password', env.TAVRINO_PG_PASSWORD)
      await fill(app, 'field-database', env.TAVRINO_PG_DB)
      await app.click(tid('connect'))
      await waitFor(app, '"Connecting..."', async () => (await content(app, tid('connect'))) === 'Connecting...')
      await waitFor(app, 'the slow port to be reached', async () => slow.accepted() > 0)
      await keys(app, Key.ESCAPE)
      await waitFor(app, 'the dialog to close', async () => !(await present(app, tid('connection-dialog'))))
      await sleep(10_000)
      assert.deepEqual(await saved(app), [])
      assert.equal(await present(app, tid('welcome-screen')), true)
      assert.equal(await present(app, tid('toolbar')), false)
      assert.equal(await app.driver.executeScript('return globalThis.__tavrinoStore.getState().activeConnectionId'), null)
      // The connect went through meanwhile; its pool was let go, so nothing stays open on the port.
      await waitFor(app, 'the dismissed connection to close', async () => slow.open() === 0)
      await app.screenshot('connect-dismissed-welcome')
    })
  } finally {
    await slow.close()
  }
})

test('the connection picker keeps the keyboard through Back and Escape; the database picker is at most 576 px wide', async () => {
  const dir = tempDir('tavrino-e2e-pickers-')
  const file = path.join(dir, 'inventory.db')
  sqlite(file, 'CREATE TABLE items(id INTEGER PRIMARY KEY);')
  const list = [
    { id: randomUUID(), name: 'Orders', type: 'Postgres', host: '127.0.0.1', port: 1, username: 'app', database: 'orders', color: 'red', environment: 'local' },
    { id: randomUUID(), name: 'Inventory', type: 'Sqlite', database: file, color: 'green', environment: 'local' },
  ]
  const lit = (app) =>
    app.driver.executeScript(`return [...document.querySelectorAll('${tid('connection-entry')}')].findIndex((e) => e.getAttribute('aria-selected') === 'true')`)
  try {
    await withApp('picker-keyboard', async (app) => {
      await app.driver.executeScript('localStorage.setItem("tavrino_saved_connections", arguments[0])', JSON.stringify(list))
      await app.driver.navigate().refresh()
      await app.waitForPage()
      await waitFor(app, 'the saved connections', () => present(app, tid('welcome-row')))
      for (const leave of ['Back', 'Escape']) {
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys('o').keyUp(Key.CONTROL).perform()
        await waitFor(app, 'the connection picker', () => present(app, tid('connection-picker')))
        await waitFor(app, 'the first entry lit', async () => (await lit(app)) === 0)
        await keys(app, Key.ENTER)
        await waitFor(app, 'the login step', () => present(app, tid('database-login')))
        if (leave === 'Back') await app.driver.findElement(By.xpath("//*[@data-testid='database-login']//button[normalize-space()='Back']")).click()
        else await keys(app, Key.ESCAPE)
        await waitFor(app, 'the login step to go', async () => !(await present(app, tid('database-login'))))
        // No click from here on: the keys reach the palette.
        await keys(app, Key.ARROW_DOWN)
        await waitFor(app, `ArrowDown after ${leave}`, async () => (await lit(app)) === 1)
        await keys(app, Key.ARROW_UP)
        await waitFor(app, `ArrowUp after ${leave}`, async () => (await lit(app)) === 0)
        await keys(app, Key.ENTER)
        await waitFor(app, `Enter after ${leave}`, () => present(app, tid('database-login')))
        await keys(app, Key.ESCAPE)
        await waitFor(app, 'the login step to go again', async () => !(await present(app, tid('database-login'))))
        await keys(app, Key.ESCAPE)
        await waitFor(app, `Escape after ${leave} closes the picker`, async () => !(await present(app, tid('connection-picker'))))
      }

      // Open the SQLite file, then the database picker.
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('o').keyUp(Key.CONTROL).perform()
      await waitFor(app, 'the connection picker', () => present(app, tid('connection-picker')))
      await keys(app, Key.ARROW_DOWN, Key.ENTER)
      await waitFor(app, 'the workspace', () => present(app, tid('toolbar')))
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform()
      await waitFor(app, 'the database picker', () => present(app, tid('database-picker-input')))
      const [palette, window] = await app.driver.executeScript(
        `return [document.querySelector('${tid('database-picker')} [role="dialog"]').getBoundingClientRect().width, innerWidth]`,
      )
      assert.ok(window > 600, `a window of ${window} px is too narrow to tell`)
      assert.ok(palette <= 576 && palette > 500, `the database picker is ${palette} px wide in a ${window} px window`)
      await app.screenshot('database-picker-width')
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})
