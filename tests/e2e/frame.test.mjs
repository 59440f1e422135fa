// The window's frame as a person meets it: saved connections read from storage, the main
// layout with its panels, toolbar and tabs, the shortcuts, and the appearance dialog.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'

const WAIT_MS = 20_000

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix))
}

function sqliteFile(dir) {
  const file = path.join(dir, 'shop.db')
  const r = spawnSync('sqlite3', [file, 'create table customers(id integer primary key, name text); insert into customers(name) values (\'Ada\');'])
  assert.equal(r.status, 0, String(r.stderr))
  return file
}

function savedSqlite(file, name = 'Shop (SQLite)', color = 'gray') {
  return { id: randomUUID(), name, type: 'Sqlite', database: file, color }
}

// Runs `fn` with a fresh data folder holding a small SQLite database and a saved connection to it.
async function inDataHome(fn) {
  const dataHome = tempDir('tavrino-e2e-frame-')
  try {
    const db = sqliteFile(dataHome)
    return await fn({ dataHome, db, saved: savedSqlite(db) })
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true })
  }
}

// The store's state as the page holds it, as plain JSON.
async function state(app, ...fields) {
  const text = await app.driver.executeScript(
    `const s = globalThis.__tavrinoStore.getState();
     return JSON.stringify(Object.fromEntries(arguments[0].map((f) => [f, s[f]])))`,
    fields,
  )
  return JSON.parse(text)
}

async function waitFor(app, what, check) {
  let last
  await app.driver
    .wait(async () => {
      last = await check()
      return !!last
    }, WAIT_MS)
    .catch(() => {
      throw new Error(`timed out waiting for ${what}`)
    })
  return last
}

// Opens a saved connection through the store, as the welcome screen will.
async function connectThroughStore(app, saved, { save = true } = {}) {
  assert.equal(await storeConnect(app, saved, null, { save }), null)
  await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="toolbar"]'))).length > 0, WAIT_MS)
}

async function press(app, key, { shift = false, meta = false } = {}) {
  const mod = meta ? Key.META : Key.CONTROL
  let a = app.driver.actions().keyDown(mod)
  if (shift) a = a.keyDown(Key.SHIFT)
  a = a.sendKeys(key)
  if (shift) a = a.keyUp(Key.SHIFT)
  await a.keyUp(mod).perform()
}

async function widths(app) {
  return app.driver.executeScript(`
    const w = (id) => document.getElementById(id)?.getBoundingClientRect().width ?? 0;
    return { total: document.getElementById('main-panels').getBoundingClientRect().width,
             sidebar: w('sidebar-panel'), workspace: w('workspace-panel'), right: w('object-details-panel') };`)
}

// The text of an element as the document holds it (WebDriver's visible text skips some boxes).
async function content(app, css) {
  return app.driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', css)
}

async function waitForContent(app, css, pattern) {
  let last
  await app.driver
    .wait(async () => pattern.test((last = await content(app, css)) ?? ''), WAIT_MS)
    .catch(() => {
      throw new Error(`${css} holds ${JSON.stringify(last)}, not ${pattern}`)
    })
  return last
}

async function cssVar(app, name) {
  return app.driver.executeScript('return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim()', name)
}

async function setField(app, css, text) {
  const field = await app.driver.findElement(By.css(css))
  await field.click()
  await field.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text) await field.sendKeys(text)
}

test('connections saved under the older key appear; the first change writes the current key only', () =>
  inDataHome(async ({ dataHome, db }) => {
    const old = [savedSqlite(db, 'Legacy shop', 'gray')]
    const oldText = JSON.stringify(old)
    await withApp('frame-older-key-write', { dataHome }, async (app) => {
      await app.driver.executeScript('localStorage.setItem("quelt_saved_connections", arguments[0])', oldText)
    })
    await withApp('frame-older-key-read', { dataHome }, async (app) => {
      assert.deepEqual((await state(app, 'savedConnections')).savedConnections, old)
      assert.equal(await app.driver.executeScript('return localStorage.getItem("tavrino_saved_connections")'), null)
      await app.screenshot('frame-welcome')

      await connectThroughStore(app, old[0], { save: false })
      await app.click('[data-testid="breadcrumb-connection"]')
      const menu = await waitForContent(app, '[data-testid="connection-menu"]', /Legacy shop/)
      assert.match(menu, /Switch Connection/)
      assert.match(menu, /New Connection\.\.\./)
      // The gray tag is drawn in its colour, in the breadcrumb too.
      const dot = await app.driver.executeScript(
        'return getComputedStyle(document.querySelector("[data-testid=connection-dot]")).backgroundColor',
      )
      assert.equal(dot, 'rgb(156, 163, 175)')
      await app.driver.wait(() => app.driver.findElement(By.css('[data-testid="connection-menu"]')).isDisplayed(), WAIT_MS)
      await app.screenshot('frame-connection-menu')

      const added = savedSqlite(db, 'Second shop', 'green')
      await app.driver.executeScript('globalThis.__tavrinoStore.getState().addConnection(arguments[0])', added)
      const current = JSON.parse(await app.driver.executeScript('return localStorage.getItem("tavrino_saved_connections")'))
      assert.deepEqual(current.map((c) => c.name), ['Legacy shop', 'Second shop'])
      assert.equal(await app.driver.executeScript('return localStorage.getItem("quelt_saved_connections")'), oldText)
      await waitForContent(app, '[data-testid="connection-menu"]', /Second shop/)
    })
    await withApp('frame-current-key-read', { dataHome }, async (app) => {
      const { savedConnections } = await state(app, 'savedConnections')
      assert.deepEqual(savedConnections.map((c) => c.name), ['Legacy shop', 'Second shop'])
    })
  }))

test('the appearance dialog applies the light theme at once and reads an out-of-range size back clamped', () =>
  inDataHome(async ({ dataHome, saved }) => {
    await withApp('frame-appearance', { dataHome }, async (app) => {
      await connectThroughStore(app, saved)
      // "system" follows the display's preference.
      const systemDark = await app.driver.executeScript('return matchMedia("(prefers-color-scheme: dark)").matches')
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), systemDark ? 'dark' : 'light')

      await app.click('[data-testid="appearance-button"]')
      assert.equal(await content(app, '[data-testid="theme-system-current"]'), `Current: ${systemDark ? 'Dark' : 'Light'}`)
      await app.click('[data-testid="theme-dark"]')
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), 'dark')
      assert.equal(await cssVar(app, '--color-background'), '#1e1e1e')
      assert.equal(await app.driver.executeScript('return getComputedStyle(document.body).backgroundColor'), 'rgb(30, 30, 30)')
      assert.equal(await app.text('[data-testid="appearance-dialog"] h2'), 'Fonts & Colors')
      const text = await content(app, '[data-testid="appearance-dialog"]')
      for (const t of ['Tune the appearance of Tavrino across editor, tables, and sidebars.', 'Themes', 'Follow your system appearance',
        'Brighter workspace', 'Dark interface', 'Restore Defaults', 'Settings', 'Preview', 'Font Size', 'Line Height', 'Padding',
        'Preview and tune how Tavrino looks before applying it to your workspace.', '-- Sample query 1 --']) {
        assert.ok(text.includes(t), `the dialog shows "${t}"`)
      }
      assert.equal(await app.text('[data-testid="appearance-scope-label"]'), 'SQL Editor')
      await app.screenshot('appearance-dialog-dark')

      await app.click('[data-testid="theme-light"]')
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), 'light')
      assert.equal(await cssVar(app, '--color-background'), '#f3f5f7')
      assert.equal(await cssVar(app, '--color-text-primary'), '#1f2328')
      assert.equal(await app.driver.executeScript('return getComputedStyle(document.body).backgroundColor'), 'rgb(243, 245, 247)')
      assert.equal(await app.driver.executeScript('return document.documentElement.style.colorScheme'), 'light')
      await app.screenshot('appearance-dialog-light')

      await setField(app, '[data-testid="sqlEditor-fontSize"]', '25')
      await waitFor(app, 'the size applied as typed', async () => (await state(app, 'appearanceSettings')).appearanceSettings.sqlEditor.fontSize === 25)
      assert.equal(await app.driver.executeScript('return document.querySelector("[data-testid=preview-sqlEditor]").style.fontSize'), '25px')
      // An emptied field keeps the value.
      await setField(app, '[data-testid="sqlEditor-fontSize"]', '')
      assert.equal((await state(app, 'appearanceSettings')).appearanceSettings.sqlEditor.fontSize, 25)

      for (const scope of ['dataTable', 'sidebars']) {
        await app.click(`[data-testid="scope-${scope}"]`)
        await app.driver.findElement(By.css(`[data-testid="preview-${scope}"]`))
        await app.screenshot(`appearance-dialog-light-${scope}`)
      }
      await app.click('[data-testid="appearance-close"]')
      assert.equal((await app.driver.findElements(By.css('[data-testid="appearance-dialog"]'))).length, 0)
    })
    await withApp('frame-appearance-restart', { dataHome }, async (app) => {
      const s = await state(app, 'appearanceSettings', 'themePreference')
      assert.equal(s.themePreference, 'light')
      assert.equal(s.appearanceSettings.sqlEditor.fontSize, 20)
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), 'light')
      await connectThroughStore(app, saved, { save: false })
      await app.click('[data-testid="appearance-button"]')
      assert.equal(await app.driver.findElement(By.css('[data-testid="sqlEditor-fontSize"]')).getAttribute('value'), '20')
      await app.driver.actions().sendKeys(Key.ESCAPE).perform()
      await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="appearance-dialog"]'))).length === 0, WAIT_MS)
      await app.screenshot('frame-workspace-light')
    })
  }))

test('the shortcuts answer Ctrl and the command key, and the hints say Ctrl', () =>
  inDataHome(async ({ dataHome, saved }) => {
    await withApp('frame-shortcuts', { dataHome }, async (app) => {
      const body = await app.driver.findElement(By.css('body'))
      await body.click()
      // Without a connection: K and E do nothing, O and R still answer.
      await press(app, 'k')
      await press(app, 'e')
      await press(app, 'o')
      await press(app, 'r')
      assert.deepEqual(await state(app, 'showDatabaseSelector', 'showConnectionSelector', 'refreshTrigger', 'tabs'), {
        showDatabaseSelector: false,
        showConnectionSelector: true,
        refreshTrigger: 1,
        tabs: [],
      })

      await connectThroughStore(app, saved)
      // This case's pictures show the dark theme.
      await app.driver.executeScript('globalThis.__tavrinoStore.getState().setThemePreference("dark")')
      await press(app, 'k', { shift: true })
      assert.equal((await state(app, 'showDatabaseSelector')).showDatabaseSelector, false, 'Shift defeats the shortcut')
      await press(app, 'k')
      assert.equal((await state(app, 'showDatabaseSelector')).showDatabaseSelector, true)
      await app.driver.executeScript('globalThis.__tavrinoStore.getState().setShowDatabaseSelector(false)')
      await press(app, 'k', { meta: true })
      assert.equal((await state(app, 'showDatabaseSelector')).showDatabaseSelector, true)
      // The picker is a real modal: close it before the tab bar is used again.
      await app.driver.executeScript('globalThis.__tavrinoStore.getState().setShowDatabaseSelector(false)')

      await press(app, 'e')
      await press(app, 'e', { meta: true })
      await waitForContent(app, '[data-testid="tab-bar"]', /SQL Query[\s\S]*SQL Query/)
      const { tabs } = await state(app, 'tabs')
      assert.deepEqual(tabs.map((t) => [t.type, t.title, t.query]), [['query', 'SQL Query', ''], ['query', 'SQL Query', '']])
      const before = (await state(app, 'refreshTrigger')).refreshTrigger
      await press(app, 'r', { meta: true })
      await press(app, 'r')
      assert.equal((await state(app, 'refreshTrigger')).refreshTrigger, before + 2)
      // The page is still the same page: Ctrl+R did not reload it.
      assert.equal((await state(app, 'tabs')).tabs.length, 2)

      const titles = await app.driver.executeScript('return [...document.querySelectorAll("[title]")].map((e) => e.title)')
      for (const t of ['Refresh (Ctrl+R)', 'SQL Terminal (Ctrl+E)', 'Open Database (Ctrl+K)']) assert.ok(titles.includes(t), `a hint reads "${t}"`)
      const everything = (await app.driver.executeScript('return document.body.innerText')) + titles.join(' ')
      assert.ok(!everything.includes('⌘'), 'no hint shows the command-key glyph')
      await app.screenshot('frame-query-tabs')

      // With every tab closed the empty state shows the hint with Ctrl.
      for (;;) {
        const close = await app.driver.findElements(By.css('[role="tab"][aria-selected="true"] [data-testid="tab-close"]'))
        if (close.length === 0) break
        await close[0].click()
      }
      assert.equal(await app.text('[data-testid="empty-state"]'), 'No tab open. Select a table from the sidebar.')
      assert.equal(await app.text('[data-testid="quick-open-hint"]'), 'Press Ctrl + P to Quick Open anything')
      await app.screenshot('frame-workspace-empty')
    })
  }))

test('the panels keep their proportions for every combination of side panels', () =>
  inDataHome(async ({ dataHome, saved }) => {
    await withApp('frame-panels', { dataHome }, async (app) => {
      await connectThroughStore(app, saved)
      const want = {
        'true,false': { sidebar: 0.25, workspace: 0.75, right: 0 },
        'false,false': { sidebar: 0, workspace: 1, right: 0 },
        'false,true': { sidebar: 0, workspace: 0.75, right: 0.25 },
        'true,true': { sidebar: 0.2, workspace: 0.6, right: 0.2 },
      }
      const steps = [null, 'Toggle Sidebar', 'Toggle Right Panel', 'Toggle Sidebar']
      for (const step of steps) {
        if (step) await app.click(`button[title="${step}"]`)
        const { activePanels: p } = await state(app, 'activePanels')
        const combo = `${p.sidebar},${p.right}`
        let w
        await waitFor(app, `panel layout ${combo}`, async () => {
          w = await widths(app)
          return (w.sidebar > 0) === p.sidebar && (w.right > 0) === p.right
        })
        for (const k of ['sidebar', 'workspace', 'right']) {
          const share = w[k] / w.total
          assert.ok(Math.abs(share - want[combo][k]) <= 0.01, `${combo}: ${k} takes ${share.toFixed(4)} of ${w.total}px, want ${want[combo][k]}`)
        }
        const pressed = await app.driver.executeScript(
          'return ["Toggle Sidebar","Toggle Right Panel"].map((t) => document.querySelector(`button[title="${t}"]`).getAttribute("aria-pressed"))',
        )
        assert.deepEqual(pressed, [String(p.sidebar), String(p.right)])
        await app.screenshot(`frame-panels-${p.sidebar ? 'sidebar' : 'nosidebar'}-${p.right ? 'details' : 'nodetails'}`)
      }
      await app.click('button[title="Toggle Console"]')
      assert.equal(await app.text('[data-testid="console-panel"] header span'), 'Console / SQL Log')
      assert.match(await app.text('[data-testid="console-panel"]'), /-- Ready\. Waiting for queries\.\.\./)
      const h = await app.driver.executeScript('return document.querySelector("[data-testid=console-panel]").getBoundingClientRect().height')
      assert.equal(h, 192)
      await app.screenshot('frame-console')
    })
  }))

test('storage that refuses writes leaves every screen working and the state in memory', () =>
  inDataHome(async ({ dataHome, saved }) => {
    await withApp('frame-quota', { dataHome }, async (app) => {
      await app.driver.executeScript(`
        globalThis.__e2eErrors = [];
        const log = console.error;
        console.error = (...a) => { globalThis.__e2eErrors.push(String(a[0])); log(...a) };
        Storage.prototype.setItem = function () { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError') };`)
      await connectThroughStore(app, saved)
      assert.equal(await app.driver.executeScript('return localStorage.getItem("tavrino_saved_connections")'), null)
      assert.equal((await state(app, 'savedConnections')).savedConnections.length, 1)

      await app.click('[data-testid="appearance-button"]')
      await app.click('[data-testid="theme-light"]')
      assert.equal(await app.driver.executeScript('return document.documentElement.dataset.theme'), 'light')
      await setField(app, '[data-testid="sqlEditor-fontSize"]', '15')
      await waitFor(app, 'the size in memory', async () => (await state(app, 'appearanceSettings')).appearanceSettings.sqlEditor.fontSize === 15)
      await app.click('[data-testid="scope-dataTable"]')
      await app.click('[data-testid="restore-defaults"]')
      await app.click('[data-testid="appearance-close"]')

      await app.driver.executeScript(
        `globalThis.__tavrinoStore.getState().addToHistory({ sql: 'select 1', connectionId: arguments[0], executionTimeMs: 1, rowsAffected: 0 })`,
        saved.id,
      )
      await app.click('button[title="SQL Terminal (Ctrl+E)"]')
      await waitForContent(app, '[data-testid="tab-bar"]', /SQL Query/)
      const s = await state(app, 'queryHistory', 'themePreference', 'tabs')
      assert.equal(s.queryHistory.length, 1)
      assert.equal(s.themePreference, 'light')
      assert.equal(s.tabs.length, 1)
      const errors = await app.driver.executeScript('return globalThis.__e2eErrors')
      assert.ok(errors.some((e) => e.startsWith('Failed to save tavrino_appearance_settings')), errors.join('\n'))
      await app.screenshot('frame-quota-exceeded')
    })
  }))

test('at the default window the toolbar shows every crumb with some of its name, and the database menu stays inside', () =>
  inDataHome(async ({ dataHome, db }) => {
    await withApp('frame-toolbar-fit', { dataHome }, async (app) => {
      await app.driver.manage().window().setRect({ width: 800, height: 600 })
      await connectThroughStore(app, savedSqlite(db, 'Production warehouse replica', 'green'))
      await app.driver.executeScript('globalThis.__tavrinoStore.setState({ activeTable: "customers_with_a_long_name" })')
      // Each crumb lies inside the breadcrumb, which lies between the two button groups; each
      // name shows at least a letter and keeps the whole text in its tooltip.
      const layout = () =>
        app.driver.executeScript(`
          const box = (el) => { const b = el.getBoundingClientRect(); return { left: b.left, right: b.right, width: b.width } };
          const crumbs = ['breadcrumb-connection', 'breadcrumb-database', 'breadcrumb-table'].map((id) => {
            const el = document.querySelector('[data-testid=' + id + ']');
            if (!el) return null;
            const spans = el.querySelectorAll('span');
            return { id, title: el.title, ...box(el), name: box(spans[spans.length - 1]) };
          });
          const groups = [...document.querySelector('[data-testid=toolbar]').children].map(box);
          return { crumbs, groups, toolbar: box(document.querySelector('[data-testid=toolbar]')) };`)
      const fits = await waitFor(app, 'three crumbs', async () => {
        const l = await layout()
        return l.crumbs.every(Boolean) && l
      })
      assert.ok(fits.toolbar.width < 700, `the workspace is narrow at 800 px: ${fits.toolbar.width}`)
      const [left, crumbArea, right] = fits.groups
      assert.ok(left.right <= crumbArea.left && crumbArea.right <= right.left, JSON.stringify(fits.groups))
      for (const c of fits.crumbs) {
        assert.ok(c.left >= crumbArea.left - 0.5 && c.right <= crumbArea.right + 0.5, `${c.id} lies outside the breadcrumb: ${JSON.stringify(c)}`)
        // What the crumb's clipping leaves of its name.
        const shown = Math.min(c.name.right, c.right, crumbArea.right) - Math.max(c.name.left, c.left)
        assert.ok(shown >= 8, `${c.id} shows none of its name: ${JSON.stringify(c)}`)
      }
      assert.deepEqual(
        fits.crumbs.map((c) => c.title),
        ['LOCAL | Production warehouse replica', db, 'customers_with_a_long_name'],
      )
      await app.screenshot('frame-toolbar-800')

      await app.click('[data-testid="breadcrumb-database"]')
      const menu = await waitFor(app, 'the database menu', () =>
        app.driver.executeScript(`const m = document.querySelector('[data-testid=database-menu]');
          return m && { ...m.getBoundingClientRect().toJSON(), inner: innerWidth, scroll: document.querySelector('[data-testid=main-layout]').scrollWidth }`))
      assert.ok(menu.left >= 0 && menu.right <= menu.inner, `the menu reaches past the window: ${JSON.stringify(menu)}`)
      await app.screenshot('frame-toolbar-800-database-menu')
    })
  }))
