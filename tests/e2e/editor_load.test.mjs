// The SQL editor while the machine is busy: a long text typed as fast as the driver can type it,
// then run at once, must run and be recorded exactly as typed. Busy loops on every core, each
// ending by itself after a bounded time, keep the machine loaded while the keys arrive.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { By, Key, storeConnect, withApp } from './harness.mjs'
import { sqlite, tempDir } from './dialog-helpers.mjs'

const RUNS = 20
const LENGTH = 2000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const store = (app, expr) => app.driver.executeScript(`const s = globalThis.__tavrinoStore.getState(); return ${expr}`)

// One busy loop per core; each stops on its own after `ms`, whatever happens to this process.
function loadEveryCore(ms) {
  const loops = []
  for (let i = 0; i < os.availableParallelism(); i++) {
    loops.push(spawn(process.execPath, ['-e', `const end = Date.now() + ${ms}; while (Date.now() < end) {}`], { stdio: 'ignore' }))
  }
  return async () => {
    for (const p of loops) if (p.exitCode === null) p.kill('SIGKILL')
    await Promise.all(loops.map((p) => (p.exitCode !== null || p.signalCode !== null ? null : new Promise((r) => p.once('exit', r)))))
  }
}

// A statement of exactly LENGTH characters whose result is its own literal: letters, digits,
// spaces and punctuation, no quote and no line break.
function statement(run) {
  const head = `SELECT ${run} AS run, '`
  const tail = `' AS typed`
  const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-+*/=<>()[]_%$#@!?'
  const bytes = crypto.randomBytes(LENGTH)
  let body = ''
  for (let i = 0; body.length < LENGTH - head.length - tail.length; i++) body += alphabet[bytes[i] % alphabet.length]
  return { sql: head + body + tail, body }
}

test('text typed at full speed on a loaded machine runs and is recorded exactly as typed', async () => {
  const dir = tempDir('tavrino-editor-load-')
  const file = path.join(dir, 'load.db')
  sqlite(file, 'CREATE TABLE t(a INT)')
  try {
    await withApp('editor-load', async (app) => {
      const saved = { id: crypto.randomUUID(), name: 'load', type: 'Sqlite', database: file }
      assert.equal(await storeConnect(app, saved), null)
      await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="toolbar"]'))).length > 0, 20_000)
      await app.driver.actions().keyDown(Key.CONTROL).sendKeys('e').keyUp(Key.CONTROL).perform()
      await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 20_000, 'the editor did not load')
      const content = await app.driver.findElement(By.css('.cm-content'))
      const wrong = []
      let recorded = 0
      const typingMs = []
      for (let run = 1; run <= RUNS; run++) {
        const { sql, body } = statement(run)
        assert.equal(sql.length, LENGTH)
        await content.click()
        await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform()
        await app.driver.wait(async () => (await app.driver.executeScript('return document.querySelector(".cm-content").textContent')) === '', 10_000)
        const stopLoad = loadEveryCore(30_000)
        const began = Date.now()
        try {
          await content.sendKeys(sql)
          await app.driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys(Key.ENTER).keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()
        } finally {
          await stopLoad()
        }
        // The run ends recorded in the history, or failed with its error in the log.
        await app.driver.wait(
          async () => (await store(app, 's.queryHistory.length')) >= recorded + 1 || (await store(app, "s.tabs.find((t) => t.id === s.activeTabId).messages.some((m) => m.includes('] Error: '))")),
          30_000,
          `run ${run} did not end`,
        )
        typingMs.push(Date.now() - began)
        console.log(`run ${run}: typed and started in ${typingMs.at(-1)} ms`)
        const ended = await store(app, 's.queryHistory.length')
        const history = ended > recorded ? await store(app, 's.queryHistory[0].sql') : null
        recorded = ended
        // What ran answers with its own literal: the same columns, run number and text.
        const tab = await store(app, 's.tabs.find((t) => t.id === s.activeTabId)')
        const answer = JSON.stringify({ columns: tab.columns, rows: tab.rows })
        if (history !== sql || answer !== JSON.stringify({ columns: ['run', 'typed'], rows: [[run, body]] })) {
          wrong.push({ run, historyLength: history?.length, historyEnd: history?.slice(-30), typedEnd: sql.slice(-30), log: tab.messages?.at(-1) })
        }
      }
      await app.screenshot('editor-load-last-run')
      console.log(`typing and running ${LENGTH} characters took ${Math.min(...typingMs)}..${Math.max(...typingMs)} ms per run`)
      assert.deepEqual(wrong, [], `${wrong.length} of ${RUNS} runs differed from the typed text`)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
    await sleep(0)
  }
})
