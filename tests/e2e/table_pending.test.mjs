// Pending edits are never dropped without the user's word: every step that would reload or
// unmount the table tab asks "Discard N pending change(s)?" first. "Keep editing" leaves the
// edit, the page, the tab and the connection as they were; "Discard" takes the step.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'
import { cellCss, commit, content, count, editCell, openTable, saved, sqlite, statements, tid, waitFor, waitForContent, waitForIdle } from './table-helpers.mjs'

const rows = (n) => Array.from({ length: n }, (_, i) => `(${i + 1}, 'name ${i + 1}')`).join(', ')

test('every load, switch and close asks before it drops pending changes', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-pending-'))
  const fileA = path.join(dir, 'a.db')
  const fileB = path.join(dir, 'b.db')
  sqlite(fileA, `CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES ${rows(150)};
                 CREATE TABLE u (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO u VALUES ${rows(2)};`)
  sqlite(fileB, `CREATE TABLE w (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO w VALUES ${rows(1)};`)
  const a = saved('Sqlite', fileA, 'first')
  const b = saved('Sqlite', fileB, 'second')
  try {
    await withApp('pending-prompt', async (app) => {
      const state = async () => app.storeState('activeTabId', 'activeConnectionId')
      const tabOf = async (table) =>
        app.driver.executeScript('return globalThis.__tavrinoStore.getState().tabs.find((t) => t.tableName === arguments[0])?.id ?? null', table)
      await openTable(app, a, 'u')
      const uTab = await tabOf('u')
      await openTable(app, a, 't', { connect: false })
      assert.equal(await storeConnect(app, b.conn, null), null)
      await waitFor(app, 'the second connection', async () => (await state()).activeConnectionId === b.conn.id)
      const railButton = ({ conn }) => `[data-testid="rail-connection"][data-connection-id="${conn.id}"] button[aria-pressed]`
      await app.click(railButton(a))
      await waitForIdle(app)
      const tTab = await tabOf('t')
      assert.deepEqual(await state(), { activeTabId: tTab, activeConnectionId: a.conn.id })

      let edits = 0
      const edit = async () => {
        edits += 1
        await editCell(app, 0, 'name', `edited ${edits}`)
        return statements(app)
      }
      const askedText = async () => {
        await waitFor(app, 'the question', async () => (await count(app, tid('discard-prompt'))) === 1)
        return content(app, tid('discard-prompt-title'))
      }
      const answer = async (which) => {
        await app.click(tid(`discard-prompt-${which}`))
        await waitFor(app, 'the question to close', async () => (await count(app, tid('discard-prompt'))) === 0)
      }
      const ctrl = (key) => app.driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform()

      const steps = [
        { name: 'Ctrl+R', take: () => ctrl('r') },
        { name: 'Refresh', take: () => app.click(`${tid('toolbar')} button[title^="Refresh"]`) },
        {
          name: 'next page',
          take: () => app.click(tid('page-next')),
          after: async () => {
            await waitForContent(app, tid('range-text'), '101-150 of 150 rows')
            await waitForIdle(app)
            await app.click(tid('page-previous'))
            await waitForContent(app, tid('range-text'), '1-100 of 150 rows')
          },
        },
        {
          name: 'sort',
          take: async () => app.driver.findElement(By.css('[data-testid="grid-header"][data-column="id"]')).then((h) => h.click()),
          kept: async () => assert.equal(await count(app, tid('sort-mark')), 0),
          after: async () => {
            await waitFor(app, 'the sort', async () => (await count(app, tid('sort-mark'))) === 1)
            await waitForIdle(app)
          },
        },
        {
          name: 'Apply Filters',
          before: async () => {
            await app.click(tid('toggle-filters'))
            await app.click(tid('filter-add'))
            await app.driver.findElement(By.css(`${tid('filter-operator')} option[value="IS NOT NULL"]`)).click()
          },
          take: () => app.click(tid('filter-apply')),
        },
        {
          name: 'Clear All',
          take: () => app.click(tid('filter-clear')),
          kept: async () => assert.equal(await count(app, tid('filter-row')), 1),
          after: async () => {
            await waitFor(app, 'no filter', async () => (await count(app, tid('filter-row'))) === 0)
            await waitForIdle(app)
            await app.click(tid('toggle-filters'))
          },
        },
        {
          name: 'tab switch',
          take: () => app.click(`[role="tab"][data-tab-id="${uTab}"]`),
          after: async () => {
            await waitFor(app, 'the other tab', async () => (await state()).activeTabId === uTab)
            await waitForIdle(app)
            await app.click(`[role="tab"][data-tab-id="${tTab}"]`)
          },
        },
        {
          name: 'connection switch',
          take: () => app.click(railButton(b)),
          after: async () => {
            await waitFor(app, 'the other connection', async () => (await state()).activeConnectionId === b.conn.id)
            await app.click(railButton(a))
          },
        },
        {
          name: 'close tab',
          take: () => app.click(`[role="tab"][data-tab-id="${tTab}"] ${tid('tab-close')}`),
          after: async () => {
            await waitFor(app, 'the tab to close', async () => (await tabOf('t')) === null)
            await openTable(app, a, 't', { connect: false })
          },
        },
      ]

      for (const step of steps) {
        await step.before?.()
        await waitForIdle(app)
        const pending = await edit()
        assert.equal(pending.length, 1, step.name)
        const range = await content(app, tid('range-text'))
        const where = await state()

        await step.take()
        assert.equal(await askedText(), 'Discard 1 pending change(s)?', step.name)
        if (step.name === 'Ctrl+R') await app.screenshot('pending-prompt')
        await answer('keep')
        assert.deepEqual(await statements(app), pending, `${step.name}: the edit is kept`)
        assert.equal(await content(app, cellCss(0, 'name')), `edited ${edits}`, step.name)
        assert.equal(await content(app, tid('range-text')), range, step.name)
        assert.deepEqual(await state(), where, step.name)
        await step.kept?.()

        await step.take()
        await askedText()
        await answer('discard')
        if (step.after) await step.after()
        await waitForIdle(app)
        assert.equal(await count(app, tid('pending-changes')), 0, `${step.name}: the edit is dropped`)
        await waitForContent(app, cellCss(0, 'name'), 'name 1')
      }

      // Two changes are counted as two.
      await editCell(app, 0, 'name', 'first')
      await editCell(app, 1, 'name', 'second')
      await ctrl('r')
      assert.equal(await askedText(), 'Discard 2 pending change(s)?')
      await answer('keep')

      // The keyboard: Tab and Shift+Tab stay on its two buttons, Escape keeps editing and gives
      // the focus back, Enter answers with the focused button.
      const focused = () => app.driver.executeScript('return document.activeElement?.dataset?.testid ?? document.activeElement?.tagName ?? null')
      const refresh = `${tid('toolbar')} button[title^="Refresh"]`
      const press = (...keys) => app.driver.actions().sendKeys(...keys).perform()
      await app.click(refresh)
      await askedText()
      const seen = [await focused()]
      for (const shift of [false, false, true]) {
        if (shift) await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform()
        else await press(Key.TAB)
        seen.push(await focused())
      }
      assert.deepEqual(seen, ['discard-prompt-keep', 'discard-prompt-discard', 'discard-prompt-keep', 'discard-prompt-discard'])
      await press(Key.ESCAPE)
      await waitFor(app, 'the question to close', async () => (await count(app, tid('discard-prompt'))) === 0)
      assert.equal(await app.driver.executeScript('return document.activeElement === document.querySelector(arguments[0])', refresh), true)
      await app.click(refresh)
      await askedText()
      await press(Key.ENTER)
      await waitFor(app, 'the question to close', async () => (await count(app, tid('discard-prompt'))) === 0)
      assert.equal((await statements(app)).length, 2)

      // The load after a commit asks nothing.
      await commit(app)
      assert.equal(await count(app, tid('discard-prompt')), 0)
      assert.equal(sqlite(fileA, 'SELECT name FROM t WHERE id IN (1, 2) ORDER BY id'), 'first\nsecond\n')
      await waitForContent(app, cellCss(0, 'name'), 'first')

      // Enter on "Discard" takes the step.
      await editCell(app, 0, 'name', 'dropped')
      await ctrl('r')
      await askedText()
      await press(Key.TAB)
      assert.equal(await focused(), 'discard-prompt-discard')
      await press(Key.ENTER)
      await waitFor(app, 'the question to close', async () => (await count(app, tid('discard-prompt'))) === 0)
      await waitForIdle(app)
      assert.equal(await count(app, tid('pending-changes')), 0)
      await waitForContent(app, cellCss(0, 'name'), 'first')

      // "Discard" of the pending panel shows the page as loaded: the edit and an added row go.
      await editCell(app, 0, 'name', 'dropped too')
      await app.click(tid('add-row'))
      await waitFor(app, 'two pending changes', async () => (await statements(app)).length === 2)
      const added = '[data-testid="grid-row"][data-row-index="100"]'
      await waitFor(app, 'the added row', async () => (await count(app, added)) === 1)
      await app.click(tid('pending-discard'))
      await waitFor(app, 'the panel to close', async () => (await count(app, tid('pending-changes'))) === 0)
      assert.equal(await content(app, cellCss(0, 'name')), 'first')
      assert.equal(await count(app, added), 0)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})
