// One running copy per data folder: a second start on the same home hands over to the running
// copy (or refuses when that one does not answer) and never opens a window of its own, so the
// saved connections of the first copy are not written over.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { APP, startXvfb, stopPids, withApp } from './harness.mjs'

const DATA_FOLDER = 'dev.tavrino.app'

// Starts the app without the driver; answers its exit code and what it wrote, or `running`
// when it was still running after `ms` (it is stopped then).
function startCopy(home, display, ms = 15_000) {
  return new Promise((resolve) => {
    const child = spawn(APP, [], {
      env: {
        ...process.env,
        DISPLAY: display,
        XDG_DATA_HOME: path.join(home, 'data'),
        XDG_CACHE_HOME: path.join(home, 'cache'),
        XDG_CONFIG_HOME: path.join(home, 'config'),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    child.stdout.on('data', (d) => (out += d))
    child.stderr.on('data', (d) => (out += d))
    const timer = setTimeout(async () => {
      await stopPids([child.pid], 0)
      resolve({ running: true, out })
    }, ms)
    child.on('exit', (code) => {
      clearTimeout(timer)
      resolve({ running: false, code, out })
    })
  })
}

const savedIds = (app) =>
  app.driver.executeScript('return globalThis.__tavrinoStore.getState().savedConnections.map((c) => c.id)')

test('a second start on the same home hands over to the running copy and opens no window', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-one-copy-'))
  const id = randomUUID()
  try {
    await withApp('one-copy-first', { dataHome: home }, async (app) => {
      await app.driver.executeScript(
        `globalThis.__tavrinoStore.getState().addConnection({ id: arguments[0], name: 'kept', type: 'Sqlite', database: '/tmp/kept.db' })`,
        id,
      )
      const windows = app.visibleWindows()
      const second = await startCopy(home, app.display)
      assert.equal(second.running, false, `the second copy kept running: ${second.out}`)
      assert.equal(second.code, 0, second.out)
      assert.match(second.out, /Tavrino is already running with the data folder .*dev\.tavrino\.app; its window was brought to the front/)
      assert.deepEqual(app.visibleWindows(), windows)
      // The first copy goes on as before.
      assert.deepEqual(await savedIds(app), [id])
      await app.driver.executeScript(
        `globalThis.__tavrinoStore.getState().addConnection({ id: arguments[0], name: 'later', type: 'Sqlite', database: '/tmp/later.db' })`,
        `${id.slice(0, -1)}0`,
      )
    })
    await withApp('one-copy-again', { dataHome: home }, async (app) => {
      assert.deepEqual(await savedIds(app), [id, `${id.slice(0, -1)}0`])
    })
  } finally {
    fs.rmSync(home, { recursive: true, force: true })
  }
})

test('a start on a home whose copy does not answer refuses with a message and a non-zero exit', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-one-copy-'))
  const folder = path.join(home, 'data', DATA_FOLDER)
  fs.mkdirSync(folder, { recursive: true })
  const xvfb = await startXvfb()
  // Something else holds the folder's lock and answers nobody.
  const holder = spawn('flock', ['--exclusive', path.join(folder, 'instance.lock'), 'sleep', '60'], { stdio: 'ignore' })
  try {
    await new Promise((r) => setTimeout(r, 300))
    const second = await startCopy(home, xvfb.display)
    assert.equal(second.running, false, `the copy kept running: ${second.out}`)
    assert.notEqual(second.code, 0, second.out)
    assert.match(second.out, /Tavrino is already running with the data folder .*dev\.tavrino\.app and did not answer/)
  } finally {
    await stopPids([holder.pid], 0)
    await stopPids([xvfb.pid], 0)
    fs.rmSync(home, { recursive: true, force: true })
  }
})

test('a lock left by a copy that crashed does not stop the next start', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-one-copy-'))
  try {
    let pid
    await withApp('one-copy-crash', { dataHome: home }, async (app) => {
      pid = app.pid
      process.kill(pid, 'SIGKILL')
    })
    assert.ok(fs.existsSync(path.join(home, 'data', DATA_FOLDER, 'instance.lock')), 'the lock file stays behind')
    await withApp('one-copy-after-crash', { dataHome: home }, async (app) => {
      assert.deepEqual(await savedIds(app), [])
    })
  } finally {
    fs.rmSync(home, { recursive: true, force: true })
  }
})
