// localStorage lives in the per-application data folder and survives a restart.
import assert from 'node:assert/strict'
import { randomUUID } from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { withApp } from './harness.mjs'

test('a value written to localStorage is there after the app is restarted', async () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-storage-'))
  const value = randomUUID()
  try {
    await withApp('storage-write', { dataHome }, async (app) => {
      assert.equal(await app.driver.executeScript('return localStorage.getItem("tavrino_e2e_value")'), null)
      await app.driver.executeScript('localStorage.setItem("tavrino_e2e_value", arguments[0])', value)
    })
    assert.ok(fs.existsSync(path.join(dataHome, 'data', 'dev.tavrino.app')), 'the per-application data folder')
    await withApp('storage-read', { dataHome }, async (app) => {
      assert.equal(await app.driver.executeScript('return localStorage.getItem("tavrino_e2e_value")'), value)
    })
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true })
  }
})
