// The sidebar in the real window: the rail of open connections and the object browser of a
// SQLite file and of a PostgreSQL database with two schemas, checked against what the
// databases' own clients list.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'

function sqlite(file, sql) {
  const r = spawnSync('sqlite3', [file, sql], { encoding: 'utf8' })
  assert.equal(r.status, 0, r.stderr)
  return r.stdout
}

function shopFile(dir) {
  const file = path.join(dir, 'shop.db')
  sqlite(
    file,
    `create table customers(id integer primary key, name text);
     create table orders(id integer primary key, customer_id integer references customers(id), total real);
     create table order_items(order_id integer references orders(id), sku text, qty integer);
     create view order_totals as select customer_id, sum(total) as total from orders group by customer_id;`,
  )
  return file
}

const PG = {
  host: process.env.TAVRINO_PG_HOST,
  port: process.env.TAVRINO_PG_PORT,
  user: process.env.TAVRINO_PG_USER,
  password: process.env.TAVRINO_PG_PASSWORD,
}

function psql(db, sql) {
  const r = spawnSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-At', '-F', '\t', '-h', PG.host, '-p', PG.port, '-U', PG.user, '-d', db, '-c', sql], {
    encoding: 'utf8',
    env: { ...process.env, PGPASSWORD: PG.password },
  })
  assert.equal(r.status, 0, r.stderr)
  return r.stdout.split('\n').filter((l) => l !== '').map((l) => l.split('\t'))
}

// The page's store connects the saved connection, as the connect screens do.
async function connect(app, saved, password = null) {
  assert.equal(await storeConnect(app, saved, password), null)
}

async function setTheme(app, theme) {
  await app.driver.executeScript('globalThis.__tavrinoStore.getState().setThemePreference(arguments[0])', theme)
  await app.until(`the ${theme} theme`, async () => (await app.driver.executeScript('return document.documentElement.dataset.theme')) === theme)
}

// What the browser draws: section headers and rows, top to bottom.
async function drawn(app) {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('[data-testid=sidebar-list] [data-section], [data-testid=pinned-separator]')]
      .filter((e) => !e.querySelector('[data-testid=pinned-separator]'))
      .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
      .map((e) => {
        if (e.dataset.testid === 'pinned-separator') return '---'
        const row = e.querySelector('[data-testid=sidebar-item]')
        return row ? row.dataset.type + ':' + (row.dataset.schema ? row.dataset.schema + '.' : '') + row.dataset.name : '[' + e.textContent + ']'
      })`)
}

async function waitForDrawn(app, want) {
  let last
  await app
    .until(`the list ${JSON.stringify(want)}`, async () => JSON.stringify((last = await drawn(app))) === JSON.stringify(want))
    .catch(() => assert.deepEqual(last, want))
}

function row(app, type, name, schema = '') {
  return app.driver.findElement(
    By.css(`[data-testid=sidebar-list] [data-section="${type}"] [data-testid=sidebar-item][data-name="${name}"][data-schema="${schema}"]`),
  )
}

async function clickRow(app, type, name, schema = '') {
  await (await row(app, type, name, schema)).click()
}

async function pin(app, type, name) {
  const r = await row(app, type, name)
  await app.driver.actions().move({ origin: r }).perform()
  await r.findElement(By.css('[data-testid=pin-button]')).click()
}

async function catchConsoleErrors(app) {
  await app.driver.executeScript(`
    globalThis.__e2eErrors = [];
    const log = console.error;
    console.error = (...a) => { globalThis.__e2eErrors.push(a.map(String).join(' ')); log(...a) };`)
}

test('a SQLite file: sections with counts, one tab per table, pins, search, refresh, and a catalog failure that keeps the list', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-sidebar-'))
  try {
    const file = shopFile(dir)
    const saved = { id: randomUUID(), name: 'order_items', type: 'Sqlite', database: file, color: 'green' }
    const dataHome = path.join(dir, 'home')
    fs.mkdirSync(dataHome)
    await withApp('sidebar-sqlite', { dataHome }, async (app) => {
      await setTheme(app, 'dark')
      await connect(app, saved)
      const catalog = sqlite(file, "select type || ':' || name from sqlite_master where type in ('table','view') and name not like 'sqlite_%' order by name;")
        .trim()
        .split('\n')
        .map((l) => l.replace(/^table:/, 'Table:').replace(/^view:/, 'View:'))
      await waitForDrawn(app, ['[Tables (3)]', ...catalog.filter((l) => l.startsWith('Table:')), '[Views (1)]', ...catalog.filter((l) => l.startsWith('View:'))])
      assert.deepEqual(await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=rail-label]")].map((e) => e.textContent)'), ['OI'])
      assert.equal(await app.driver.findElement(By.css('[data-testid=rail-connection] button')).getAttribute('title'), 'order_items')
      assert.equal(await app.driver.executeScript('return document.querySelector("[data-testid=rail-color]").style.backgroundColor'), 'rgb(34, 197, 94)')
      assert.equal(await app.driver.findElement(By.css('[data-testid=sidebar-search]')).getAttribute('placeholder'), 'Search tables, views...')
      await app.screenshot('sidebar-sqlite-dark')

      // Clicking a table twice leaves one tab; the view opens a tab of its own.
      await clickRow(app, 'Table', 'orders')
      await clickRow(app, 'Table', 'orders')
      await clickRow(app, 'View', 'order_totals')
      await clickRow(app, 'Table', 'orders')
      const { tabs, activeTable } = await app.storeState('tabs', 'activeTable')
      assert.deepEqual(tabs.map((t) => [t.type, t.title, t.tableName, t.database ?? null]), [
        ['table', 'orders', 'orders', file],
        ['table', 'order_totals', 'order_totals', file],
      ])
      assert.equal(activeTable, 'orders')
      assert.equal(await (await row(app, 'Table', 'orders')).getAttribute('aria-selected'), 'true')

      // Pinning shows the Pinned section with a separator; the row stays in Tables.
      await pin(app, 'Table', 'customers')
      await waitForDrawn(app, ['[Pinned (1)]', 'Table:customers', '---', '[Tables (3)]', 'Table:customers', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])
      assert.deepEqual((await app.storeState('pinnedItems')).pinnedItems, { [saved.id]: ['customers'] })
      await app.screenshot('sidebar-sqlite-pinned')

      // Search filters every section, Pinned included.
      await app.type('[data-testid=sidebar-search]', 'ord')
      await waitForDrawn(app, ['[Tables (2)]', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])
      await app.screenshot('sidebar-sqlite-search')

      // The settings menu, in the light theme.
      await setTheme(app, 'light')
      await app.click('[data-testid=sidebar-settings]')
      await app.until('the settings menu', async () => (await app.driver.findElements(By.css('[data-testid=sidebar-settings-menu]'))).length === 1)
      await app.screenshot('sidebar-sqlite-settings-light')
      await app.click('[data-testid=sidebar-settings]')
      const search = await app.driver.findElement(By.css('[data-testid=sidebar-search]'))
      await search.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
      await waitForDrawn(app, ['[Pinned (1)]', 'Table:customers', '---', '[Tables (3)]', 'Table:customers', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])
      await app.screenshot('sidebar-sqlite-light')

      // A table created through the core while the window runs appears after refresh.
      await app.invoke('execute_mutations', { connectionId: saved.id, statements: ['create table invoices(id integer primary key)'] })
      await app.click('button[title="Refresh (Ctrl+R)"]')
      await waitForDrawn(app, ['[Pinned (1)]', 'Table:customers', '---', '[Tables (4)]', 'Table:customers', 'Table:invoices', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])

      // The file stops being a database: the refresh fails, the console says so, the list stays.
      await catchConsoleErrors(app)
      const good = fs.readFileSync(file)
      const bad = Buffer.from(good)
      bad.fill(0x5a, 0, 32)
      fs.writeFileSync(file, bad)
      await app.click('button[title="Refresh (Ctrl+R)"]')
      // The shown table tab reloads on the refresh as well and logs its own failure: not counted.
      const errors = await app.until('the failure in the console', async () => {
        const e = (await app.driver.executeScript('return globalThis.__e2eErrors')).filter((t) => !t.startsWith('[ERROR] Failed to fetch table data:'))
        return e.length >= 2 && e
      })
      for (const e of errors) assert.match(e, /^Failed to fetch sidebar items: .+/)
      await waitForDrawn(app, ['[Pinned (1)]', 'Table:customers', '---', '[Tables (4)]', 'Table:customers', 'Table:invoices', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])
      await clickRow(app, 'Table', 'invoices')
      assert.deepEqual((await app.storeState('tabs')).tabs.map((t) => t.tableName), ['orders', 'order_totals', 'invoices'])
      await app.screenshot('sidebar-sqlite-failure-kept')
      fs.writeFileSync(file, good)

      // A second connection: the rail shows both; closing the selected one selects the other.
      const second = { id: randomUUID(), name: 'my-postgres-server', type: 'Sqlite', database: file, color: 'purple' }
      await connect(app, second)
      await app.until('two rail buttons', async () =>
        JSON.stringify(await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=rail-label]")].map((e) => e.textContent)')) === '["OI","MP"]')
      assert.deepEqual(
        await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=rail-connection]")].map((e) => e.dataset.selected)'),
        ['false', 'true'],
      )
      await app.screenshot('sidebar-rail-two-light')
      await setTheme(app, 'dark')
      await app.screenshot('sidebar-rail-two-dark')
      const selected = await app.driver.findElement(By.css('[data-testid=rail-connection][data-selected=true]'))
      await app.driver.actions().move({ origin: selected }).perform()
      await selected.findElement(By.css('[data-testid=rail-close]')).click()
      const s = await app.storeState('openConnectionIds', 'selectedConnectionId')
      assert.deepEqual(s, { openConnectionIds: [saved.id], selectedConnectionId: saved.id })
    })
    // The next run keeps the saved connection but none of the pins.
    await withApp('sidebar-sqlite-next-run', { dataHome }, async (app) => {
      assert.deepEqual((await app.storeState('savedConnections')).savedConnections.map((c) => c.name), ['order_items', 'my-postgres-server'])
      await connect(app, saved)
      await waitForDrawn(app, ['[Tables (4)]', 'Table:customers', 'Table:invoices', 'Table:order_items', 'Table:orders', '[Views (1)]', 'View:order_totals'])
      assert.deepEqual((await app.storeState('pinnedItems')).pinnedItems, {})
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('PostgreSQL with two schemas: the catalog’s items and kinds, and a same-named table of the second schema in its own tab', async () => {
  for (const v of ['TAVRINO_PG_HOST', 'TAVRINO_PG_PORT', 'TAVRINO_PG_USER', 'TAVRINO_PG_PASSWORD', 'TAVRINO_PG_DB']) {
    assert.ok(process.env[v], `${v} is not set: source the env.sh of scripts/services.sh`)
  }
  const db = `tv_sidebar_${randomUUID().replaceAll('-', '').slice(0, 12)}`
  psql(process.env.TAVRINO_PG_DB, `create database ${db}`)
  try {
    psql(
      db,
      `create table public.users(id int primary key, name text);
       create table public.orders(id int primary key, user_id int references public.users(id));
       create view public.user_names as select name from public.users;
       create schema sales;
       create table sales.users(id int primary key, region text, quota numeric);
       create table sales.regions(code text primary key);
       create function public.add_one(i int) returns int language sql as 'select i + 1';
       create function sales.quota_of(r text) returns numeric language sql as 'select 0::numeric';
       create procedure sales.close_quarter() language sql as 'select 1';
       create aggregate public.total_of(int) (sfunc = int4pl, stype = int, initcond = '0');`,
    )
    const saved = { id: randomUUID(), name: 'analytics', type: 'Postgres', host: PG.host, port: Number(PG.port), username: PG.user, database: db, color: 'orange' }
    await withApp('sidebar-postgres', async (app) => {
      await setTheme(app, 'light')
      await app.recordCommands()
      await connect(app, saved, PG.password)
      // What psql lists from the same catalog, kinds as the browser names them.
      const tables = psql(db, `select table_type, table_schema, table_name from information_schema.tables
        where table_schema not in ('information_schema', 'pg_catalog') order by table_name`)
      const routines = psql(db, `select coalesce(routine_type, ''), routine_schema, routine_name from information_schema.routines
        where routine_schema not in ('information_schema', 'pg_catalog') order by routine_name`)
      const items = [
        ...tables.map(([t, schema, name]) => `${t === 'VIEW' ? 'View' : 'Table'}:${schema}.${name}`),
        ...routines.map(([t, schema, name]) => `${t === 'PROCEDURE' ? 'Procedure' : 'Function'}:${schema}.${name}`),
      ]
      const of = (k) => items.filter((i) => i.startsWith(`${k}:`))
      assert.deepEqual(of('Function').sort(), ['Function:public.add_one', 'Function:public.total_of', 'Function:sales.quota_of'])
      assert.deepEqual(of('Procedure'), ['Procedure:sales.close_quarter'])
      await waitForDrawn(app, [`[Tables (${of('Table').length})]`, ...of('Table'), `[Views (${of('View').length})]`, ...of('View'),
        `[Functions (${of('Function').length})]`, `[Procedures (${of('Procedure').length})]`])
      await app.click('[data-testid=section-Function]')
      await app.click('[data-testid=section-Procedure]')
      const all = [`[Tables (4)]`, ...of('Table'), '[Views (1)]', ...of('View'), '[Functions (3)]', ...of('Function'), '[Procedures (1)]', ...of('Procedure')]
      await waitForDrawn(app, all)
      await app.screenshot('sidebar-postgres-light')
      await setTheme(app, 'dark')
      await app.screenshot('sidebar-postgres-dark')

      // public.users and sales.users: two tabs, each keeping its schema; a function opens none.
      await clickRow(app, 'Table', 'users', 'public')
      await clickRow(app, 'Table', 'users', 'sales')
      await clickRow(app, 'Function', 'add_one', 'public')
      await clickRow(app, 'Table', 'users', 'sales')
      const { tabs, activeTabId } = await app.storeState('tabs', 'activeTabId')
      assert.deepEqual(tabs.map((t) => [t.tableName, t.schema]), [['users', 'public'], ['users', 'sales']])
      assert.equal(activeTabId, tabs[1].id)
      assert.deepEqual(
        await app.driver.executeScript('return [...document.querySelectorAll("[data-testid=sidebar-item][data-name=users]")].map((e) => e.dataset.schema + ":" + e.getAttribute("aria-selected"))'),
        ['public:false', 'sales:true'],
      )
      await app.screenshot('sidebar-postgres-two-users')

      // The table commands name the tab's table with the tab's schema, as the table tab sends them.
      const tab = tabs[1]
      const ref = { connectionId: tab.connectionId, tableName: tab.tableName, schema: tab.schema }
      await app.invoke('get_table_count', ref)
      await app.invoke('get_table_structure', ref)
      // The table tabs send their own calls too: each one names its tab's table and schema.
      for (const cmd of ['get_table_count', 'get_table_structure']) {
        const posted = await app.commandsPosted(cmd)
        assert.ok(posted.some((m) => m.args.schema === 'sales'), `${cmd} went out for sales.users`)
        for (const m of posted) {
          assert.equal(m.args.connectionId, saved.id)
          assert.equal(m.args.tableName, 'users')
          assert.ok(['public', 'sales'].includes(m.args.schema), `${cmd} names the schema: ${JSON.stringify(m.args)}`)
        }
      }
      // Every catalog request the window made went out for this connection alone.
      const asked = await app.commandsPosted('get_sidebar_items')
      assert.ok(asked.length >= 1)
      for (const m of asked) assert.deepEqual(m.args, { connectionId: saved.id })
    })
  } finally {
    psql(process.env.TAVRINO_PG_DB, `drop database if exists ${db} with (force)`)
  }
})

test('a long list draws only what is in view and scrolls to its last table, which opens', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-sidebar-long-'))
  try {
    const file = path.join(dir, 'long.db')
    const names = Array.from({ length: 300 }, (_, i) => `t_${String(i).padStart(3, '0')}`)
    sqlite(file, `begin; ${names.map((n) => `create table ${n}(id integer primary key);`).join(' ')} commit;`)
    const saved = { id: randomUUID(), name: 'long', type: 'Sqlite', database: file }
    await withApp('sidebar-long', async (app) => {
      await connect(app, saved)
      await app.until('the header', async () => (await app.driver.executeScript('return document.querySelector("[data-testid=section-Table]")?.textContent')) === 'Tables (300)')
      const count = () => app.driver.executeScript('return document.querySelectorAll("[data-testid=sidebar-item]").length')
      assert.ok((await count()) < 60, `${await count()} rows in the document`)
      await app.driver.executeScript('const l = document.querySelector("[data-testid=sidebar-list]"); l.scrollTop = l.scrollHeight')
      const last = await app.until('the last table drawn', async () => (await app.driver.findElements(By.css('[data-testid=sidebar-item][data-name="t_299"]')))[0])
      assert.ok(await last.isDisplayed())
      assert.ok((await count()) < 60)
      await last.click()
      assert.deepEqual((await app.storeState('tabs')).tabs.map((t) => t.tableName), ['t_299'])
      await app.screenshot('sidebar-long-scrolled')
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})
