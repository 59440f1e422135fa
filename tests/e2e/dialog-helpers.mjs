// What the file-dialog screens' end-to-end tests share: temporary folders, SQLite files, opening
// a connection through the store, reading the document and pictures in both themes.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { By, storeConnect } from './harness.mjs'

export const WAIT_MS = 20_000
export const tid = (id) => `[data-testid="${id}"]`

export function tempDir(prefix) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), prefix))
  fs.chmodSync(d, 0o755)
  return d
}

export function sqlite(file, sql) {
  const r = spawnSync('sqlite3', [file, sql], { encoding: 'utf8' })
  assert.equal(r.status, 0, r.stderr)
  return r.stdout
}

// Polls `check` until it gives a true value; a check that throws (the document changing under a
// query) counts as not yet.
export async function waitFor(app, what, check) {
  let last, failure
  await app.driver
    .wait(async () => {
      try {
        last = await check()
      } catch (e) {
        failure = e
        return false
      }
      return !!last
    }, WAIT_MS)
    .catch(() => {
      throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)}${failure ? `, error: ${failure.message}` : ''})`)
    })
  return last
}

export async function connectThroughStore(app, saved, password = null) {
  assert.equal(await storeConnect(app, saved, password), null)
  await app.driver.wait(async () => (await app.driver.findElements(By.css(tid('toolbar')))).length > 0, WAIT_MS)
}

export const store = (app, script, ...args) => app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); ${script}`, ...args)

export async function theme(app, name) {
  await store(app, 's.setThemePreference(arguments[0])', name)
  await waitFor(app, `the ${name} theme`, () => app.driver.executeScript('return document.documentElement.dataset.theme === arguments[0]', name))
}

// A picture of the page in both themes, named after the state it shows.
export async function shots(app, name) {
  for (const t of ['dark', 'light']) {
    await theme(app, t)
    await app.screenshot(`${name}-${t}`)
  }
  await theme(app, 'dark')
}

// The text an element holds, as the document has it (WebDriver's visible text can lag a frame).
export const content = (app, css) => app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css)

export async function waitForContent(app, css, expected) {
  return waitFor(app, `${css} to read ${expected}`, async () => {
    const t = await content(app, css)
    return t !== null && (expected instanceof RegExp ? expected.test(t) : t === expected) && t
  })
}

export const present = async (app, css) => (await app.driver.findElements(By.css(css))).length > 0
export const chosenTiles = (app) =>
  app.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="export-table-tile"][aria-pressed="true"]')].map((e) => e.dataset.table)`,
  )


// Runs SQL on the test PostgreSQL server with its own client.
export function psql(sql) {
  const env = process.env
  const r = spawnSync(
    path.join(env.TAVRINO_PG_BIN, 'psql'),
    ['-X', '-q', '-A', '-t', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', env.TAVRINO_PG_DB, '-c', sql],
    { encoding: 'utf8', env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD } },
  )
  assert.equal(r.status, 0, r.stderr)
  return r.stdout
}
