// The import dialog in the real window: a CSV file into a new table, into a missing one, an SQL
// dump, and an import that ends while the dialog is hidden. The open dialog is answered through
// the shell's queue.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { withApp } from './harness.mjs'
import { connectThroughStore, content, present, shots, sqlite, store, tempDir, theme, tid, waitFor, waitForContent } from './dialog-helpers.mjs'

const LONG_WAIT_MS = 120_000

function withFolder(fn) {
  const dir = tempDir('tavrino-e2e-import-')
  const db = path.join(dir, 'target.db')
  sqlite(db, 'create table existing(id integer primary key);')
  const saved = { id: randomUUID(), name: 'Target', type: 'Sqlite', database: db, color: 'blue', environment: 'local' }
  return Promise.resolve(fn({ dir, db, saved })).finally(() => fs.rmSync(dir, { recursive: true, force: true }))
}

// Until the core's import commands are built, they answer that they are not available.
async function importAvailable(app, saved) {
  try {
    await app.invoke('import_sql_dump', { connectionId: saved.id, importId: 'probe', options: {} })
  } catch (e) {
    return !/not available yet/.test(e.message)
  }
  return true
}

async function openImport(app, file) {
  await app.click('button[aria-label="Import Data"]')
  await waitForContent(app, tid('import-choose'), /Choose a file to import/)
  await app.queueDialogAnswer('open', file)
  await app.click(tid('import-choose'))
  await waitForContent(app, tid('import-file-name'), path.basename(file))
}

const count = (db, table) => Number(sqlite(db, `select count(*) from ${table};`).trim())

// The sidebar lists `table` without a Refresh.
async function sidebarShows(app, table) {
  await waitFor(app, `${table} in the sidebar`, () =>
    app.driver.executeScript('return !!document.querySelector(`[data-testid="sidebar-item"][data-name="${CSS.escape(arguments[0])}"]`)', table),
  )
}

test('a CSV file goes into a new table; create-table off into a missing table fails with the core text', async (t) => {
  await withFolder(({ dir, db, saved }) =>
    withApp('import-csv', async (app) => {
      await connectThroughStore(app, saved)
      const available = await importAvailable(app, saved)
      const csv = path.join(dir, 'people.csv')
      fs.writeFileSync(csv, 'name,city\nAda,London\nBrian,Paris\nChen,Rome\n')

      await app.click('button[aria-label="Import Data"]')
      await waitForContent(app, tid('import-choose'), /Choose a file to import/)
      await shots(app, 'import-dialog-selection')
      await app.queueDialogAnswer('open', csv)
      await app.click(tid('import-choose'))
      await waitForContent(app, tid('import-file-name'), 'people.csv')
      assert.equal(await app.driver.findElement({ css: tid('import-start') }).isEnabled(), false, 'a CSV needs a table name')
      await app.type(tid('import-table-name'), 'people')
      await shots(app, 'import-dialog-csv-config')
      await app.click(tid('import-start'))
      if (!available) {
        // A start the core refuses is shown as failed, with the core's text.
        await waitForContent(app, tid('import-heading'), 'Import Failed')
        assert.match(await content(app, tid('import-start-error')), /not available yet/)
        assert.equal(await present(app, tid('import-close')), true)
        await shots(app, 'import-dialog-start-refused')
        return t.skip('the core has no import yet')
      }
      await waitForContent(app, tid('import-heading'), 'Import Successful')
      assert.equal(await content(app, tid('import-line')), 'Processed 3 rows')
      assert.equal(count(db, 'people'), 3)
      assert.equal(sqlite(db, "select name || '/' || city from people order by rowid;").trim(), 'Ada/London\nBrian/Paris\nChen/Rome')
      await sidebarShows(app, 'people')
      await shots(app, 'import-dialog-complete')
      await app.click(tid('import-close'))
      assert.equal(await present(app, tid('import-dialog')), false)

      // The options stay; the file is chosen again.
      await openImport(app, csv)
      const name = await app.driver.findElement({ css: tid('import-table-name') })
      await name.clear()
      await app.type(tid('import-table-name'), 'nowhere')
      await app.click(tid('import-create-table'))
      await app.click(tid('import-start'))
      await waitForContent(app, tid('import-heading'), 'Import Failed')
      assert.equal(await content(app, tid('import-line')), 'Something went wrong during import')
      const text = await content(app, tid('import-error'))
      assert.match(text, /nowhere/)
      await shots(app, 'import-dialog-failed')
      await app.click(tid('import-close'))
    }),
  )
})

test('an SQL dump is accepted and restores', async (t) => {
  await withFolder(({ dir, db, saved }) =>
    withApp('import-sql', async (app) => {
      await connectThroughStore(app, saved)
      if (!(await importAvailable(app, saved))) return t.skip('the core has no import yet')
      const source = path.join(dir, 'source.db')
      sqlite(source, "create table books(id integer primary key, title text); insert into books(title) values ('Dune'), ('it''s; tricky'), ('Emma');")
      const dump = path.join(dir, 'books.SQL')
      fs.writeFileSync(dump, sqlite(source, '.dump'))

      await openImport(app, dump)
      assert.equal(await present(app, tid('import-sql-options')), true)
      assert.equal(await app.driver.findElement({ css: tid('import-start') }).isEnabled(), true)
      await shots(app, 'import-dialog-sql-config')
      await app.click(tid('import-start'))
      await waitForContent(app, tid('import-heading'), 'Import Successful')
      assert.equal(sqlite(db, 'select title from books order by id;').trim(), "Dune\nit's; tricky\nEmma")
      await sidebarShows(app, 'books')
      await app.click(tid('import-close'))
    }),
  )
})

test('an import that ends while the dialog is hidden shows its end when the dialog comes back', async (t) => {
  await withFolder(({ dir, db, saved }) =>
    withApp('import-hidden', async (app) => {
      await connectThroughStore(app, saved)
      if (!(await importAvailable(app, saved))) return t.skip('the core has no import yet')
      await theme(app, 'dark')
      const csv = path.join(dir, 'big.csv')
      const lines = ['id,word,a,b,c,d']
      for (let i = 1; i <= 200_000; i++) lines.push(`${i},w${i},alpha ${i},beta ${i},gamma ${i},delta ${i}`)
      fs.writeFileSync(csv, lines.join('\n') + '\n')

      await openImport(app, csv)
      await app.type(tid('import-table-name'), 'big')
      const events = await app.collectEvents('import-progress')
      await app.click(tid('import-start'))
      // Hidden at once, while the rows are still going in.
      await app.click(tid('import-dialog-close'))
      assert.equal(await present(app, tid('import-dialog')), false)
      const atHide = await events.read()
      assert.ok(!atHide.some((e) => e.status !== 'processing'), 'the import was still running when the dialog was hidden')
      // A look in between: the progress step as it runs.
      await store(app, 's.setShowImportDialog(true)')
      if ((await content(app, tid('import-heading'))) === 'Importing Data...') {
        const shot = await app.screenshot('import-dialog-running-dark')
        if ((await content(app, tid('import-heading'))) !== 'Importing Data...') fs.rmSync(shot)
      }
      await app.click(tid('import-dialog-close'))
      await app.driver.wait(async () => (await events.read()).some((e) => e.status !== 'processing'), LONG_WAIT_MS)
      await events.stop()
      assert.equal(count(db, 'big'), 200_000)
      await store(app, 's.setShowImportDialog(true)')
      await waitFor(app, 'the finished state', async () => (await content(app, tid('import-heading'))) === 'Import Successful')
      const n = await app.driver.executeScript('return (200000).toLocaleString()')
      assert.equal(await content(app, tid('import-line')), `Processed ${n} rows`)
      assert.equal(await present(app, tid('import-close')), true)
      await shots(app, 'import-dialog-shown-after-end')
      await app.click(tid('import-close'))
    }),
  )
})
