// The command bridge, events, shell operations and their grants, dialogs and navigation.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { test } from 'node:test'
import { withApp } from './harness.mjs'

const HEADLESS = process.env.TAVRINO_HEADLESS_BIN

// The core's own answer to one call, through the headless front door.
function headlessAnswer(cmd, args) {
  const r = spawnSync(HEADLESS, [], { input: JSON.stringify({ id: 1, cmd, args }) + '\n', encoding: 'utf8' })
  assert.equal(r.status, 0, r.stderr)
  return JSON.parse(r.stdout.trim().split('\n')[0])
}

test('commands answer through the bridge; unknown names are rejected as not found', async () => {
  await withApp('bridge-commands', async (app) => {
    await assert.rejects(app.invoke('get_tables', {}), (e) => {
      assert.match(e.message, /connectionId/)
      assert.match(e.message, /get_tables/)
      // The page gets the core's text unchanged.
      if (HEADLESS) assert.equal(e.message, headlessAnswer('get_tables', {}).err)
      return true
    })
    await assert.rejects(app.invoke('no_such_command', {}), (e) => {
      assert.match(e.message, /not found/)
      if (HEADLESS) assert.equal(e.message, headlessAnswer('no_such_command', {}).err)
      return true
    })
    await assert.rejects(app.invoke('Connect', {}), /not found/)
    await assert.rejects(app.invoke('get_table', {}), /not found/)
    // A known command with good arguments answers its result.
    assert.equal(await app.invoke('cancel_query', { queryId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427' }), null)
  })
})

test('events from worker threads reach every listener in order, until it stops', async () => {
  await withApp('bridge-events', async (app) => {
    const first = await app.collectEvents('e2e-order', 'first')
    const second = await app.collectEvents('e2e-order', 'second')
    const other = await app.collectEvents('e2e-other')
    await app.callShell('automation.emit_from_threads', { event: 'e2e-order', threads: 4, count: 250 })
    const a = await first.waitFor(1000)
    const b = await second.waitFor(1000)
    assert.deepEqual(a.map((e) => e.seq), [...Array(1000).keys()])
    assert.deepEqual(b, a)
    assert.deepEqual(await other.read(), [])

    await first.stop()
    await app.callShell('automation.emit_from_threads', { event: 'e2e-order', threads: 1, count: 5 })
    const b2 = await second.waitFor(1005)
    assert.deepEqual(b2.slice(1000).map((e) => e.seq), [0, 1, 2, 3, 4])
    assert.equal((await first.read()).length, 1000, 'a stopped listener gets nothing more')

    // 64-bit integers cross the bridge both ways without loss.
    const exact = await app.driver.executeAsyncScript(`const done = arguments[0];
      const b = globalThis.__tavrinoBridge;
      b.listen('e2e-big', (e) => done(b.toJson(e.payload)))
        .then(() => b.callShell('event.emit', { event: 'e2e-big', payload: { n: 18446744073709551615n, m: -9007199254740993n } }))
        .catch((e) => done('failed: ' + e));`)
    assert.match(exact, /"n":18446744073709551615[,}]/)
    assert.match(exact, /"m":-9007199254740993[,}]/)

    // The page's own emit goes the same way.
    await app.callShell('event.emit', { event: 'e2e-other', payload: { text: 'a\u2028b"</script>' } })
    assert.deepEqual(await other.waitFor(1), [{ text: 'a\u2028b"</script>' }])
  })
})

test('an event payload with bytes that are not UTF-8 arrives with U+FFFD, and its neighbours arrive too', async () => {
  await withApp('bridge-event-bytes', async (app) => {
    const events = await app.collectEvents('e2e-bytes')
    const bytes = (text) => [...Buffer.from(text, 'latin1')]
    // {"t":"f\xfcr"} is a Latin-1 text, as a database or the system may send one.
    await app.callShell('automation.emit_bytes', {
      event: 'e2e-bytes',
      payloads: [bytes('{"n":1}'), bytes('{"t":"f\xfcr"}'), bytes('{"n":3}')],
    })
    assert.deepEqual(await events.waitFor(3), [{ n: 1 }, { t: 'f\ufffdr' }, { n: 3 }])
  })
})

test('an error text with bytes that are not UTF-8, or a NUL, reaches the page whole', async () => {
  await withApp('bridge-error-bytes', async (app) => {
    const bytes = [...Buffer.from('Passwort f\xfcr ', 'latin1'), 0, ...Buffer.from(' Benutzer', 'latin1')]
    await assert.rejects(app.callShell('automation.fail_with_bytes', { bytes }), (e) => {
      assert.equal(e.message, 'Passwort f\ufffdr \ufffd Benutzer')
      return true
    })
  })
})

test('shell operations are checked against the grants of the main window', async () => {
  await withApp('bridge-grants', async (app) => {
    assert.equal(await app.callShell('app.name'), 'Tavrino')
    assert.equal(await app.callShell('app.version'), '0.4.1')
    assert.deepEqual(await app.callShell('window.list'), ['main'])
    assert.equal(await app.callShell('window.is_fullscreen'), false)
    assert.equal(await app.callShell('window.is_resizable'), true)
    // Granted, but this shell has no tray: the call says so instead of doing nothing.
    await assert.rejects(app.callShell('tray.new', {}), /not available in this shell/)
    await assert.rejects(app.callShell('opener.open_path', { path: '/etc/passwd' }), /not allowed/)
    await assert.rejects(app.callShell('window.close'), /not allowed/)
    await assert.rejects(app.callShell('no.such_op'), /not found/)
    await assert.rejects(app.callShell('opener.open_url', { url: 'file:///etc/passwd' }), /may not open/)
  })
})

test('open-file and save-file dialogs answer from the queue the tests fill', async () => {
  await withApp('bridge-dialogs', async (app) => {
    await app.queueDialogAnswer('open', '/tmp/people.csv')
    await app.queueDialogAnswer('open', '/tmp/dump.sql')
    await app.queueDialogAnswer('save', null)
    await app.queueDialogAnswer('save', '/tmp/out.json')
    const filters = [{ name: 'CSV', extensions: ['csv'] }]
    assert.equal(await app.callShell('dialog.open', { multiple: false, directory: false, filters }), '/tmp/people.csv')
    assert.deepEqual(await app.callShell('dialog.open', { multiple: true }), ['/tmp/dump.sql'])
    assert.equal(await app.callShell('dialog.save', { defaultPath: 'out.json' }), null)
    assert.equal(await app.callShell('dialog.save', { defaultPath: 'out.json' }), '/tmp/out.json')
    await assert.rejects(app.callShell('dialog.open', {}), /no answer queued for the open-file dialog/)
  })
})

test('navigation to other origins and new windows are refused', async () => {
  await withApp('bridge-navigation', async (app) => {
    await app.driver.executeScript('globalThis.__e2eMarker = 42')
    assert.equal(await app.driver.executeScript('return window.open("https://example.org/script-popup")'), null)
    // A link the user clicks that asks for a new window.
    await app.driver.executeScript(`const a = document.createElement('a');
      a.id = 'e2e-link'; a.target = '_blank'; a.href = 'https://example.org/popup'; a.textContent = 'link';
      document.body.prepend(a);`)
    await app.click('#e2e-link')
    await app.driver.wait(async () => (await app.served()).refused.includes('https://example.org/popup'), 30_000)
    // A frame of another origin is refused as well, so no foreign document can reach the bridge.
    await app.driver.executeScript(`const f = document.createElement('iframe');
      f.src = 'https://example.org/frame'; document.body.append(f);`)
    await app.driver.wait(async () => (await app.served()).refused.includes('https://example.org/frame'), 30_000)
    await app.driver.executeScript('location.href = "https://example.org/away"')
    await app.driver.wait(async () => (await app.served()).refused.includes('https://example.org/away'), 30_000)
    assert.equal((await app.driver.getAllWindowHandles()).length, 1)
    assert.equal(await app.driver.executeScript('return location.href'), 'tavrino://localhost/index.html')
    assert.equal(await app.driver.executeScript('return globalThis.__e2eMarker'), 42, 'the page stayed')
  })
})

test('revealing an item opens its folder and never the item or another file', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-reveal-'))
  const file = path.join(dir, 'notes.txt')
  fs.writeFileSync(file, 'text')
  try {
    await withApp('bridge-reveal', async (app) => {
      // The "folder" of this path is a file: opening it would open a file, which is not granted.
      await assert.rejects(app.callShell('opener.reveal_item_in_dir', { path: path.join(file, 'inside') }), /cannot reveal/)
      await assert.rejects(app.callShell('opener.reveal_item_in_dir', { path: path.join(dir, 'missing.txt') }), /cannot reveal/)
      await assert.rejects(app.callShell('opener.reveal_item_in_dir', { path: 'notes.txt' }), /cannot reveal/)
      await assert.rejects(app.callShell('opener.reveal_item_in_dir', { path: '/' }), /cannot reveal/)
    })
  } finally {
    fs.rmSync(dir, { recursive: true, force: true })
  }
})
