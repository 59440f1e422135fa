// The window, the embedded page and its lazily loaded module.
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import { test } from 'node:test'
import { By, UI_DIST, withApp } from './harness.mjs'

function builtFiles() {
  const html = fs.readFileSync(path.join(UI_DIST, 'index.html'), 'utf8')
  const main = /<script[^>]*type="module"[^>]*src="([^"]+)"/.exec(html)[1]
  const css = /<link[^>]*rel="stylesheet"[^>]*href="([^"]+)"/.exec(html)[1]
  const parser = '/assets/' + fs.readdirSync(path.join(UI_DIST, 'assets')).find((f) => f.startsWith('urlParser-'))
  return { main, css, parser }
}

test('the window titled Tavrino shows the page from the embedded assets', async () => {
  await withApp('window', async (app) => {
    assert.equal(await app.callShell('window.title'), 'Tavrino')
    assert.equal(await app.driver.getTitle(), 'Tavrino')
    assert.equal(await app.driver.executeScript('return location.href'), 'tavrino://localhost/index.html')
    // The heading is the wordmark, named for readers of the page.
    assert.equal(await app.driver.executeScript('return document.querySelector("h1 svg")?.getAttribute("aria-label")'), 'Tavrino')
    // The style sheet arrived with its content type and applies.
    assert.equal(await app.driver.executeScript('return getComputedStyle(document.querySelector("main")).display'), 'flex')
    const size = await app.callShell('window.inner_size')
    assert.deepEqual(size, { width: 800, height: 600 })

    const { main, css, parser } = builtFiles()
    let { served } = await app.served()
    assert.ok(served.includes('/index.html'), served.join(' '))
    assert.ok(served.includes(main), served.join(' '))
    assert.ok(served.includes(css), served.join(' '))
    assert.ok(!served.includes(parser), 'the URL parser is not fetched before it is needed')

    // Importing a URL loads the parser module; it runs, so it came with a script content type.
    await app.click('[data-testid="welcome-import-url"]')
    await app.driver.wait(async () => (await app.driver.findElements(By.css('[data-testid="connection-url"]'))).length > 0, 30_000)
    await app.type('[data-testid="connection-url"]', 'postgres://me@db.example:5433/shop')
    await app.click('[data-testid="import-connection"]')
    // The form comes back once the module has loaded and read the URL.
    const host = () => app.driver.executeScript('return document.querySelector(\'[data-testid="field-host"]\')?.value ?? null')
    await app.driver.wait(async () => (await host()) === 'db.example', 30_000)
    assert.equal(await app.driver.findElement({ css: '[data-testid="field-port"]' }).getAttribute('value'), '5433')
    await app.click('[data-testid="connection-dialog"] button[aria-label="Close"]')
    ;({ served } = await app.served())
    assert.equal(served.filter((p) => p === parser).length, 1)

    // A picture of the running window for the build folder: it shows the page's wordmark and
    // buttons in the accent colour.
    const shot = await app.screenshotWindowShowing('window', '#007acc', 100)
    const colours = spawnSync('identify', ['-format', '%k', shot], { encoding: 'utf8' })
    assert.equal(colours.status, 0, colours.stderr)
    assert.ok(Number(colours.stdout) > 100, `the screenshot has only ${colours.stdout} colours`)
    await app.screenshot('page')

    // Every file of the build, fetched as the page fetches its modules, comes with the content
    // type of its extension and the bytes that were built.
    const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
    const files = fs.readdirSync(UI_DIST, { recursive: true }).filter((f) => fs.statSync(path.join(UI_DIST, f)).isFile())
    const got = await app.driver.executeAsyncScript(
      `const [paths, done] = arguments;
       Promise.all(paths.map(async (p) => {
         const r = await fetch(p);
         const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', await r.arrayBuffer()));
         return { path: p, status: r.status, type: r.headers.get('content-type'), sha256: btoa(String.fromCharCode(...digest)) };
       })).then(done, (e) => done(String(e)));`,
      files.map((f) => '/' + f.split(path.sep).join('/')),
    )
    assert.ok(Array.isArray(got), String(got))
    for (const f of files) {
      const entry = got.find((g) => g.path === '/' + f.split(path.sep).join('/'))
      assert.equal(entry.status, 200, f)
      assert.equal(entry.type, types[path.extname(f)], f)
      assert.equal(entry.sha256, crypto.createHash('sha256').update(fs.readFileSync(path.join(UI_DIST, f))).digest('base64'), f)
    }
  })
})
