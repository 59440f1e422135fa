// Hostile messages on the bridge: nested far too deep, or far too long. Each is answered with an
// error naming the limit, and the window goes on serving.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { withApp } from './harness.mjs'

// Posts a message text to the shell as the page's bridge does, bypassing the page's own JSON
// writer (which could not even build such a value); resolves with the answer or the error text.
async function post(app, kind, name, depth) {
  return app.driver.executeAsyncScript(
    `const [kind, name, depth, done] = arguments;
     const args = '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
     const text = '{"' + kind + '":"' + name + '","args":' + args + '}';
     globalThis.webkit.messageHandlers.tavrino.postMessage(text).then(
       (v) => done({ ok: String(v) }), (e) => done({ err: String(e && e.message !== undefined ? e.message : e) }));`,
    kind,
    name,
    depth,
  )
}

test('a call nested 100,000 or 1,000,000 levels deep is refused, naming the limit, and the app keeps serving', async () => {
  await withApp('bridge-deep', async (app) => {
    for (const depth of [100_000, 1_000_000]) {
      for (const [kind, name] of [['cmd', 'get_tables'], ['op', 'event.emit'], ['cmd', 'no_such_command']]) {
        const r = await post(app, kind, name, depth)
        assert.ok('err' in r, `${kind} ${name} at depth ${depth} answered ${JSON.stringify(r).slice(0, 200)}`)
        assert.match(r.err, /nested deeper than 512 levels/, `${kind} ${name} at depth ${depth}`)
      }
    }
    // Just inside the limit: the message object, then 511 levels of arguments.
    const r = await post(app, 'op', 'app.name', 510)
    assert.deepEqual(r, { ok: '"Tavrino"' })
    // Still serving: a command and a shell operation answer as before.
    assert.equal(await app.invoke('cancel_query', { queryId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427' }), null)
    assert.equal(await app.callShell('app.version'), '0.4.1')
  })
})
