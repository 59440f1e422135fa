// The native GTK file dialogs, driven by keyboard as a person would.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { withApp } from './harness.mjs'

function folderWith(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-dialog-'))
  for (const f of files) fs.writeFileSync(path.join(dir, f), 'old')
  return dir
}

test('the save-file dialog asks before overwriting a file', async () => {
  const dir = folderWith(['out.csv'])
  try {
    await withApp('dialog-save-overwrite', async (app) => {
      const before = app.visibleWindows()
      await app.showNextDialog('save')
      const answer = app.callShell('dialog.save', { title: 'Export', defaultPath: path.join(dir, 'out.csv') })
      const chooser = await app.focusNewWindow(before)
      app.xdotool('key', 'Return')
      // The chooser does not answer yet: it asks first.
      await app.focusNewWindow([...before, chooser])
      app.screenshotWindow('save-overwrite-question')
      app.xdotool('key', 'Return') // "Replace" is the default
      assert.equal(await answer, path.join(dir, 'out.csv'))
      assert.equal(fs.readFileSync(path.join(dir, 'out.csv'), 'utf8'), 'old', 'the dialog itself writes nothing')
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('the save-file dialog answers a new name at once, and null on cancel', async () => {
  const dir = folderWith(['out.csv'])
  try {
    await withApp('dialog-save-new', async (app) => {
      const before = app.visibleWindows()
      await app.showNextDialog('save')
      let answer = app.callShell('dialog.save', { title: 'Export', defaultPath: path.join(dir, 'out.csv') })
      await app.focusNewWindow(before)
      app.xdotool('key', 'ctrl+a')
      app.xdotool('type', '--delay', '20', 'fresh.csv')
      app.xdotool('key', 'Return')
      assert.equal(await answer, path.join(dir, 'fresh.csv'))

      await app.showNextDialog('save')
      answer = app.callShell('dialog.save', { title: 'Export', defaultPath: path.join(dir, 'out.csv') })
      await app.focusNewWindow(before)
      app.xdotool('key', 'Escape')
      assert.equal(await answer, null)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('the open-file dialog answers the chosen file, and null on cancel', async () => {
  const dir = folderWith(['people.csv', 'other.txt'])
  try {
    await withApp('dialog-open', async (app) => {
      const before = app.visibleWindows()
      await app.showNextDialog('open')
      let answer = app.callShell('dialog.open', {
        title: 'Import',
        multiple: false,
        directory: false,
        filters: [{ name: 'CSV', extensions: ['csv'] }],
        defaultPath: path.join(dir, 'people.csv'),
      })
      await app.focusNewWindow(before)
      app.xdotool('key', 'Return') // the default path is selected
      assert.equal(await answer, path.join(dir, 'people.csv'))

      await app.showNextDialog('open')
      answer = app.callShell('dialog.open', { title: 'Import' })
      await app.focusNewWindow(before)
      app.xdotool('key', 'Escape')
      assert.equal(await answer, null)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})

test('message, ask and confirm dialogs answer with the button pressed', async () => {
  await withApp('dialog-questions', async (app) => {
    const before = app.visibleWindows()
    let answer = app.callShell('dialog.confirm', { message: 'Drop the table?', title: 'Confirm' })
    await app.focusNewWindow(before)
    app.xdotool('key', 'Return')
    assert.equal(await answer, true)

    answer = app.callShell('dialog.ask', { message: 'Keep going?', title: 'Ask' })
    await app.focusNewWindow(before)
    app.xdotool('key', 'Escape')
    assert.equal(await answer, false)

    answer = app.callShell('dialog.message', { message: 'Done.', kind: 'info' })
    await app.focusNewWindow(before)
    app.xdotool('key', 'Return')
    assert.equal(await answer, null)
  })
})
