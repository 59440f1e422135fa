// Making, saving and re-opening connections as a user does: the connection dialog (by hand and
// from a URL), the welcome screen with its password prompt, SSH tunnels and the database picker,
// against the real test servers and SQLite files.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { randomBytes, randomUUID } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, withApp } from './harness.mjs'

const env = process.env
const WAIT = 30_000
const servers = !!env.TAVRINO_PG_PORT && !!env.TAVRINO_MY_PORT && !!env.TAVRINO_SSH_PORT
const noServers = servers ? false : 'needs the test servers (scripts/services.sh)'

const $ = (app, css) => app.driver.findElement(By.css(css))
const tid = (id) => `[data-testid="${id}"]`

async function fill(app, id, text) {
  const el = await $(app, tid(id))
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text) await el.sendKeys(text)
}

// The element's text as the document holds it (WebDriver's own reads only what is drawn, and a
// cramped toolbar cuts texts short).
const content = (app, css) => app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css)

async function waitForContent(app, css, expected) {
  let last
  await waitFor(app, `${css} to read ${expected}`, async () => (last = await content(app, css)) === expected).catch((e) => {
    throw new Error(`${e.message} (it reads ${JSON.stringify(last)})`)
  })
}

// Types into the dialog's fields by their names (name, host, port, user, ...).
async function fillForm(app, fields) {
  for (const [name, text] of Object.entries(fields)) await fill(app, `field-${name}`, text)
}

const value = (app, id) => $(app, tid(id)).getAttribute('value')

async function waitFor(app, what, check) {
  let last
  await app.driver
    .wait(async () => {
      try {
        return await check()
      } catch (e) {
        last = e
        return false
      }
    }, WAIT)
    .catch(() => {
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
    })
}

const shown = (app, css) => waitFor(app, css, async () => (await app.driver.findElements(By.css(css))).length > 0)
const gone = (app, css) => waitFor(app, `${css} to go`, async () => (await app.driver.findElements(By.css(css))).length === 0)

// A picture of the page once its last change has been painted (WebDriver's picture is taken
// from the frame on screen, which lags the document by a frame or two).
async function shot(app, name) {
  await app.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150)))')
  return app.screenshot(name)
}

async function storage(app) {
  return app.driver.executeScript(
    'const o = {}; for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); o[k] = localStorage.getItem(k) } return o',
  )
}

async function savedConnections(app) {
  return JSON.parse((await storage(app)).tavrino_saved_connections ?? '[]')
}

async function assertNoSecretStored(app, ...secrets) {
  const all = JSON.stringify(await storage(app))
  for (const s of secrets) assert.ok(!all.includes(s), 'a password is in local storage')
  for (const c of await savedConnections(app)) {
    assert.ok(!('password' in c) && !('ssh_password' in c), JSON.stringify(c))
  }
}

async function shortcut(app, key) {
  await app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform()
}

async function openFromWelcome(app, name) {
  let row
  await waitFor(app, `the saved connection ${name}`, async () => {
    for (const r of await app.driver.findElements(By.css(tid('welcome-row')))) {
      if ((await r.findElement(By.css(tid('welcome-row-name'))).getAttribute('textContent')) === name) return (row = r)
    }
    return false
  })
  await app.driver.actions().doubleClick(row).perform()
}

async function setTheme(app, theme) {
  await app.driver.executeScript(
    'localStorage.setItem("tavrino_theme_preference", arguments[0]); localStorage.setItem("tavrino_theme_preference_version", "2")',
    theme,
  )
  // The driver's own reload returns once the new page has loaded.
  await app.driver.navigate().refresh()
  await app.waitForPage()
}

const workspace = (app) => shown(app, tid('toolbar'))

function psql(sql) {
  const r = spawnSync(
    path.join(env.TAVRINO_PG_BIN, 'psql'),
    ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_SOCKET_DIR, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', 'postgres', '-c', sql],
    { encoding: 'utf8', env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD } },
  )
  assert.equal(r.status, 0, r.stderr)
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix))
}

test('a SQLite connection made in the dialog is tested, connected and saved under the id the core was given', async () => {
  const dir = tempDir('tavrino-e2e-sqlite-')
  const file = path.join(dir, 'notes.db')
  const made = spawnSync('sqlite3', [file, 'CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES (\'hello\');'])
  assert.equal(made.status, 0, String(made.stderr))
  try {
    await withApp('connect-sqlite', async (app) => {
      await setTheme(app, 'dark')
      await shown(app, tid('welcome-screen'))
      assert.equal(await content(app, tid('welcome-empty')), 'No saved connections yet. Create one to get started!')
      await shot(app, 'welcome-empty-dark')

      await app.click(tid('welcome-create'))
      await shown(app, tid('connection-dialog'))
      assert.equal(await content(app, tid('connection-dialog-title')), 'Postgres Connection')
      await shot(app, 'connection-dialog-postgres-dark')
      await app.click(tid('driver-Sqlite'))
      assert.equal(await content(app, tid('connection-dialog-title')), 'Sqlite Connection')
      await fill(app, 'field-name', 'Notes')
      await app.click(tid('tag-green'))
      // "Open..." takes the path the native dialog answers.
      await app.queueDialogAnswer('open', file)
      await app.click(tid('field-file-browse'))
      await waitFor(app, 'the chosen path', async () => (await value(app, 'field-file')) === file)

      await app.click(tid('test-connection'))
      await waitForContent(app, tid('test-success'), 'Connection Test Successful!')
      await shot(app, 'connection-dialog-sqlite-tested-dark')

      await app.click(tid('connect'))
      await workspace(app)
      await gone(app, tid('connection-dialog'))

      const saved = await savedConnections(app)
      assert.equal(saved.length, 1)
      const [c] = saved
      assert.deepEqual(
        { name: c.name, type: c.type, database: c.database, color: c.color, environment: c.environment },
        { name: 'Notes', type: 'Sqlite', database: file, color: 'green', environment: 'local' },
      )
      assert.match(c.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
      // The core holds an open connection under the saved id.
      const result = await app.invoke('execute_query', { connectionId: c.id, sql: 'SELECT body FROM notes' })
      assert.deepEqual(result.rows, [['hello']])
      await assertNoSecretStored(app)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('a PostgreSQL URL fills the dialog, connects over TLS and is reopened after a restart through the password prompt', { skip: noServers }, async () => {
  const user = `url_${randomBytes(4).toString('hex')}`
  const password = `p@ss${randomBytes(6).toString('hex')}`
  psql(`CREATE ROLE ${user} LOGIN PASSWORD '${password}'`)
  const dataHome = tempDir('tavrino-e2e-url-')
  const url = `postgresql://${user}:${encodeURIComponent(password)}@localhost:${env.TAVRINO_PG_PORT}/${env.TAVRINO_PG_DB}?sslmode=require`
  const tlsOf = async (app, id) =>
    (await app.invoke('execute_query', { connectionId: id, sql: 'SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()' })).rows
  try {
    let id
    await withApp('connect-url', { dataHome }, async (app) => {
      await setTheme(app, 'dark')
      await app.click(tid('welcome-import-url'))
      await shown(app, tid('url-pane'))
      // A text that is no URL of ours is refused in the pane.
      await fill(app, 'connection-url', 'ftp://example.com/x')
      await app.click(tid('import-connection'))
      await waitForContent(app, tid('connection-error'), 'Invalid connection URL format')
      await shot(app, 'connection-dialog-url-invalid-dark')

      await fill(app, 'connection-url', url)
      await app.click(tid('import-connection'))
      await gone(app, tid('url-pane'))
      assert.equal(await value(app, 'field-host'), 'localhost')
      assert.equal(await value(app, 'field-port'), env.TAVRINO_PG_PORT)
      assert.equal(await value(app, 'field-user'), user)
      assert.equal(await value(app, 'field-password'), password)
      assert.equal(await value(app, 'field-database'), env.TAVRINO_PG_DB)
      assert.equal(await $(app, tid('switch-ssl')).getAttribute('aria-checked'), 'true')
      assert.equal(await value(app, 'field-ssl-mode'), 'require')
      await fill(app, 'field-name', 'Orders over TLS')
      await shot(app, 'connection-dialog-from-url-dark')

      await app.click(tid('connect'))
      await workspace(app)
      const saved = await savedConnections(app)
      assert.equal(saved.length, 1)
      id = saved[0].id
      assert.deepEqual(
        { host: saved[0].host, port: saved[0].port, username: saved[0].username, ssl_enabled: saved[0].ssl_enabled, ssl_mode: saved[0].ssl_mode },
        { host: 'localhost', port: Number(env.TAVRINO_PG_PORT), username: user, ssl_enabled: true, ssl_mode: 'require' },
      )
      assert.deepEqual(await tlsOf(app, id), [[true]])
      await assertNoSecretStored(app, password, encodeURIComponent(password))
    })

    await withApp('reopen-url', { dataHome }, async (app) => {
      await shown(app, tid('welcome-row'))
      assert.equal(await content(app, tid('welcome-row-address')), `localhost:${env.TAVRINO_PG_PORT} • ${env.TAVRINO_PG_DB}`)
      await shot(app, 'welcome-list-dark')

      // A wrong password: the core's message under the list, the prompt stays, nothing is saved.
      const before = (await storage(app)).tavrino_saved_connections
      let coreMessage
      try {
        // The core's own words for this failure, from a connect under an id of its own.
        await app.invoke('connect', {
          config: {
            id: randomUUID(), name: 'probe', db_type: 'Postgres', host: 'localhost', port: Number(env.TAVRINO_PG_PORT), username: user,
            database: env.TAVRINO_PG_DB, ssl_enabled: true, ssl_mode: 'require', ssh_enabled: false,
          },
          password: 'wrong-password',
        })
      } catch (e) {
        coreMessage = e.message
      }
      assert.ok(coreMessage, 'the wrong password is refused')
      await openFromWelcome(app, 'Orders over TLS')
      await shown(app, tid('password-prompt'))
      assert.equal((await app.driver.findElements(By.css(tid('ssh-password-input')))).length, 0)
      await shot(app, 'password-prompt-postgres-dark')
      await fill(app, 'password-input', 'wrong-password')
      await app.click(tid('password-connect'))
      await waitForContent(app, tid('welcome-error'), `Failed to connect: ${coreMessage}`)
      await shown(app, tid('password-prompt'))
      assert.equal((await storage(app)).tavrino_saved_connections, before)
      await shot(app, 'welcome-connect-failed-dark')

      await fill(app, 'password-input', password)
      await app.click(tid('password-connect'))
      await workspace(app)
      assert.deepEqual(await tlsOf(app, id), [[true]])
      await assertNoSecretStored(app, password, encodeURIComponent(password))
    })
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true })
    psql(`DROP ROLE IF EXISTS ${user}`)
  }
})

test('a saved connection with SSH password authentication asks for both passwords and connects through the tunnel', { skip: noServers }, async () => {
  const dataHome = tempDir('tavrino-e2e-ssh-')
  // The app checks the server's key against ~/.ssh/known_hosts: a home of its own.
  const home = path.join(dataHome, 'home')
  fs.mkdirSync(path.join(home, '.ssh'), { recursive: true, mode: 0o700 })
  fs.copyFileSync(env.TAVRINO_SSH_KNOWN_HOSTS, path.join(home, '.ssh', 'known_hosts'))
  const logins = () =>
    fs.readFileSync(env.TAVRINO_SSH_LOG, 'utf8').split('\n').filter((l) => l.includes(`Accepted password for ${env.TAVRINO_SSH_PW_USER} `)).length
  const opts = { dataHome, env: { HOME: home } }
  try {
    await withApp('connect-ssh', opts, async (app) => {
      await setTheme(app, 'dark')
      await app.click(tid('welcome-create'))
      await shown(app, tid('connection-dialog'))
      await fillForm(app, {
        name: 'Through SSH',
        host: '127.0.0.1',
        port: env.TAVRINO_PG_PORT,
        user: env.TAVRINO_PG_USER,
        password: env.TAVRINO_PG_PASSWORD,
        database: env.TAVRINO_PG_DB,
      })
      await app.click(tid('switch-ssh'))
      await fillForm(app, {
        'ssh-host': env.TAVRINO_SSH_HOST,
        'ssh-port': env.TAVRINO_SSH_PORT,
        'ssh-user': env.TAVRINO_SSH_PW_USER,
        'ssh-password': env.TAVRINO_SSH_PASSWORD,
      })
      await app.click(tid('switch-ssl'))
      await app.click(tid('tag-purple'))
      await shot(app, 'connection-dialog-ssh-ssl-dark')
      await app.click(tid('switch-ssl'))
      const before = logins()
      await app.click(tid('connect'))
      await workspace(app)
      assert.ok(logins() > before, 'the connect logged in to the SSH server')
      const [c] = await savedConnections(app)
      assert.deepEqual(
        { ssh_enabled: c.ssh_enabled, ssh_host: c.ssh_host, ssh_port: c.ssh_port, ssh_username: c.ssh_username, ssh_auth_method: c.ssh_auth_method },
        { ssh_enabled: true, ssh_host: env.TAVRINO_SSH_HOST, ssh_port: Number(env.TAVRINO_SSH_PORT), ssh_username: env.TAVRINO_SSH_PW_USER, ssh_auth_method: 'password' },
      )
      await assertNoSecretStored(app, env.TAVRINO_PG_PASSWORD, env.TAVRINO_SSH_PASSWORD)
    })

    await withApp('reopen-ssh', opts, async (app) => {
      await openFromWelcome(app, 'Through SSH')
      await shown(app, tid('password-prompt'))
      await shown(app, tid('ssh-password-input'))
      await shot(app, 'password-prompt-ssh-dark')
      await fill(app, 'password-input', env.TAVRINO_PG_PASSWORD)
      await fill(app, 'ssh-password-input', env.TAVRINO_SSH_PASSWORD)
      const before = logins()
      await app.click(tid('password-connect'))
      await workspace(app)
      assert.ok(logins() > before, 'the reopened connection went through the SSH server')
      const [c] = await savedConnections(app)
      const r = await app.invoke('execute_query', { connectionId: c.id, sql: 'SELECT current_user' })
      assert.deepEqual(r.rows, [[env.TAVRINO_PG_USER]])
      await assertNoSecretStored(app, env.TAVRINO_PG_PASSWORD, env.TAVRINO_SSH_PASSWORD)
    })
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true })
  }
})

test('the database picker of a MariaDB connection lists, creates and switches; a failed switch changes nothing', { skip: noServers }, async () => {
  const fresh = `e2e_new_${randomBytes(4).toString('hex')}`
  const doomed = `e2e_gone_${randomBytes(4).toString('hex')}`
  await withApp('database-picker', async (app) => {
    await setTheme(app, 'dark')
    await app.click(tid('welcome-create'))
    await shown(app, tid('connection-dialog'))
    await app.click(tid('driver-MySql'))
    assert.equal(await value(app, 'field-port'), '3306')
    await fillForm(app, {
      name: 'Shop',
      port: env.TAVRINO_MY_PORT,
      user: env.TAVRINO_MY_USER,
      password: env.TAVRINO_MY_PASSWORD,
      database: env.TAVRINO_MY_DB,
    })
    await app.click(tid('connect'))
    await workspace(app)
    const [c] = await savedConnections(app)
    const sql = (text) => app.invoke('execute_query', { connectionId: c.id, sql: text })
    const current = async () => (await sql('SELECT DATABASE()')).rows[0][0]
    const crumb = () => content(app, tid('breadcrumb-database'))
    await waitForContent(app, tid('breadcrumb-database'), env.TAVRINO_MY_DB)

    try {
      await shortcut(app, 'k')
      await shown(app, tid('database-picker'))
      await waitFor(app, 'the server\'s databases', async () => {
        const names = await Promise.all((await app.driver.findElements(By.css(tid('database-entry')))).map((e) => e.getAttribute('textContent')))
        return names.some((n) => n.startsWith(env.TAVRINO_MY_DB2)) && names.some((n) => n.startsWith('information_schema'))
      })
      assert.equal(await content(app, `${tid('database-entry')} ${tid('active-badge')}`), 'Active')
      await shot(app, 'database-picker-mariadb-dark')

      // Create, then the picker closes on the new database.
      await app.click(tid('new-database'))
      await waitForContent(app, tid('database-picker-title'), 'Create New Database')
      await fill(app, 'database-picker-input', `  ${fresh}  `)
      await shot(app, 'database-picker-mariadb-create-dark')
      await app.click(tid('create-database'))
      await gone(app, tid('database-picker'))
      await waitForContent(app, tid('breadcrumb-database'), fresh)
      assert.equal(await current(), fresh)

      // Switch with the keyboard: filter, Enter.
      await shortcut(app, 'k')
      await shown(app, tid('database-entry'))
      await $(app, tid('database-picker-input')).sendKeys(env.TAVRINO_MY_DB2, Key.ENTER)
      await gone(app, tid('database-picker'))
      await waitForContent(app, tid('breadcrumb-database'), env.TAVRINO_MY_DB2)
      assert.equal(await current(), env.TAVRINO_MY_DB2)

      // A database that goes away between listing and choosing: the switch fails, nothing moves.
      await sql(`CREATE DATABASE ${doomed}`)
      await shortcut(app, 'k')
      await waitFor(app, 'the doomed database listed', async () => {
        const names = await Promise.all((await app.driver.findElements(By.css(tid('database-entry')))).map((e) => e.getAttribute('textContent')))
        return names.some((n) => n.startsWith(doomed))
      })
      await sql(`DROP DATABASE ${doomed}`)
      await fill(app, 'database-picker-input', doomed)
      await app.click(tid('database-entry'))
      await gone(app, tid('database-picker'))
      await new Promise((r) => setTimeout(r, 500))
      assert.equal(await crumb(), env.TAVRINO_MY_DB2)
      assert.equal(await current(), env.TAVRINO_MY_DB2)
    } finally {
      await sql(`DROP DATABASE IF EXISTS ${fresh}`).catch(() => {})
      await sql(`DROP DATABASE IF EXISTS ${doomed}`).catch(() => {})
    }
  })
})

test('every screen of connecting, drawn in the dark and the light theme', async () => {
  const dir = tempDir('tavrino-e2e-screens-')
  const file = path.join(dir, 'inventory.db')
  assert.equal(spawnSync('sqlite3', [file, 'CREATE TABLE items(id INTEGER PRIMARY KEY);']).status, 0)
  const saved = [
    { id: randomUUID(), name: 'Inventory', type: 'Sqlite', database: file, color: 'green', environment: 'local' },
    { id: randomUUID(), name: 'Orders (production)', type: 'Postgres', host: 'db.internal', port: 5433, username: 'app', database: 'orders', color: 'red', environment: 'production' },
    { id: randomUUID(), name: 'Shop', type: 'MySql', host: '127.0.0.1', username: 'shop', ssh_enabled: true, ssh_auth_method: 'password', ssh_host: 'jump', color: 'orange' },
    { id: randomUUID(), name: 'Scratch', type: 'Sqlite', color: 'gray' },
  ]
  try {
    await withApp('connection-screens', async (app) => {
      await app.driver.executeScript('localStorage.setItem("tavrino_saved_connections", arguments[0])', JSON.stringify(saved))
      for (const theme of ['dark', 'light']) {
        await setTheme(app, theme)
        await shown(app, tid('welcome-row'))
        await shot(app, `welcome-list-${theme}`)

        // The row's buttons show while the pointer is over it.
        const orders = (await app.driver.findElements(By.css(tid('welcome-row'))))[1]
        await app.driver.actions().move({ origin: orders }).perform()
        await orders.findElement(By.css(tid('welcome-row-menu'))).click()
        await shown(app, tid('welcome-menu'))
        await shot(app, `welcome-menu-${theme}`)
        await app.click(tid('welcome-menu-edit'))
        await shown(app, tid('connection-dialog'))
        await app.click(tid('switch-ssh'))
        await app.click(tid('switch-ssl'))
        await shot(app, `connection-dialog-${theme}`)
        await app.click(tid('driver-Sqlite'))
        await shot(app, `connection-dialog-sqlite-${theme}`)
        await app.click(tid('toggle-url'))
        await shot(app, `connection-dialog-url-${theme}`)
        await app.driver.actions().sendKeys(Key.ESCAPE).perform()
        await gone(app, tid('connection-dialog'))

        await openFromWelcome(app, 'Shop')
        await shown(app, tid('password-prompt'))
        await shot(app, `password-prompt-${theme}`)
        await app.click(`${tid('password-prompt')} button[aria-label="Close"]`)

        await shortcut(app, 'o')
        await shown(app, tid('connection-picker'))
        await shot(app, `connection-picker-${theme}`)
        await app.driver.actions().sendKeys(Key.ARROW_DOWN, Key.ENTER).perform()
        await shown(app, tid('database-login'))
        await shot(app, `connection-picker-login-${theme}`)
        await app.click(`${tid('database-login')} button[aria-label="Close"]`)
        await $(app, tid('connection-picker-input')).sendKeys('invent')
        await waitFor(app, 'one match', async () => (await app.driver.findElements(By.css(tid('connection-entry')))).length === 1)
        await $(app, tid('connection-picker-input')).sendKeys(Key.ENTER)
        await workspace(app)

        await shortcut(app, 'k')
        await shown(app, tid('database-entry'))
        await shot(app, `database-picker-${theme}`)
        await app.click(tid('new-database'))
        await shot(app, `database-picker-create-${theme}`)
        await $(app, tid('database-picker-input')).sendKeys(Key.ESCAPE)
        await gone(app, tid('database-picker'))
      }
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})
