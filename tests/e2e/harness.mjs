// End-to-end harness: drives the real tavrino binary through WebKitWebDriver under Xvfb.
//
// Every app gets its own Xvfb (a free display chosen by Xvfb itself), its own driver on a free
// port and its own data folders; `withApp` always stops all of them by pid, also when the test
// fails, and keeps a screenshot of a failing test in the build folder.
import { spawn, spawnSync } from 'node:child_process'
import fs from 'node:fs'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { createRequire } from 'node:module'
import { fileURLToPath } from 'node:url'

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
// The Node packages live with the page's: one npm ci installs both.
const require = createRequire(path.join(repo, 'ui/package.json'))
const { WebDriver, By, Capabilities, Key } = require('selenium-webdriver')
const { Executor, HttpClient } = require('selenium-webdriver/http')

export { By, Key }
export const APP = process.env.TAVRINO_BIN ?? path.join(repo, 'build/tavrino')
export const ARTIFACTS = process.env.TAVRINO_ARTIFACTS ?? path.join(repo, 'build/e2e-artifacts')
export const UI_DIST = process.env.TAVRINO_UI_DIST ?? path.join(repo, 'ui/dist')
const WAIT_MS = 30_000

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer()
    srv.unref()
    srv.on('error', reject)
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address()
      srv.close(() => resolve(port))
    })
  })
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8')
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3)
    return state !== 'Z' && state !== 'X'
  } catch {
    return false
  }
}

// Every process below `pid`, children first.
export function descendants(pid) {
  const children = new Map()
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {
      // gone meanwhile
    }
  }
  const out = []
  const walk = (p) => {
    for (const c of children.get(p) ?? []) {
      out.push(c)
      walk(c)
    }
  }
  walk(pid)
  return out
}

// The resident memory of the app's web processes, in MiB.
export function webProcessRssMiB(app) {
  let kib = 0
  for (const pid of descendants(app.pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue
      kib += Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1])
    } catch {}
  }
  return kib / 1024
}

// Waits for the pids to end; what is left gets SIGTERM, then SIGKILL.
export async function stopPids(pids, graceMs = 10_000) {
  const waitGone = async (ms) => {
    const end = Date.now() + ms
    while (pids.some(alive) && Date.now() < end) await sleep(50)
    return !pids.some(alive)
  }
  if (await waitGone(graceMs)) return
  for (const p of pids.filter(alive)) {
    try {
      process.kill(p, 'SIGTERM')
    } catch {}
  }
  if (await waitGone(5_000)) return
  for (const p of pids.filter(alive)) {
    try {
      process.kill(p, 'SIGKILL')
    } catch {}
  }
  await waitGone(5_000)
}

export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  let log = ''
  child.stderr.on('data', (d) => (log += d))
  const display = await new Promise((resolve, reject) => {
    let buf = ''
    child.stdio[3].on('data', (d) => {
      buf += d
      if (buf.includes('\n')) resolve(`:${buf.trim()}`)
    })
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${log}`)))
    child.on('error', reject)
  })
  return { pid: child.pid, display, child }
}

async function driverReady(port, child) {
  const end = Date.now() + WAIT_MS
  while (Date.now() < end) {
    if (child.exitCode !== null) return false
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`)
      if (r.ok && (await r.json()).value?.ready) return true
    } catch {}
    await sleep(50)
  }
  throw new Error('WebKitWebDriver did not become ready')
}

async function startDriver(env, extra = []) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort()
    const child = spawn('WebKitWebDriver', [`--port=${port}`, ...extra], { env, stdio: ['ignore', 'ignore', 'pipe'] })
    let log = ''
    child.stderr.on('data', (d) => (log += d))
    if (await driverReady(port, child)) return { pid: child.pid, port, child, log: () => log }
    // Someone took the port between choosing and binding it: choose again.
    if (attempt >= 3) throw new Error(`WebKitWebDriver did not start: ${log}`)
  }
}

function errorFrom(text) {
  const e = new Error(text)
  e.text = text
  return e
}

export class App {
  constructor({ driver, xvfb, driverProc, dataHome, ownsDataHome }) {
    this.driver = driver
    this.xvfb = xvfb
    this.driverProc = driverProc
    this.dataHome = dataHome
    this.ownsDataHome = ownsDataHome
  }

  get display() {
    return this.xvfb.display
  }

  // The page is drawn: the first screen has rendered into the root element.
  async waitForPage() {
    await this.driver.wait(
      () => this.driver.executeScript('return !!document.getElementById("root")?.firstElementChild && !!globalThis.__tavrinoBridge'),
      WAIT_MS,
      'the page did not render',
    )
  }

  async text(css) {
    return this.driver.findElement(By.css(css)).getText()
  }

  async click(css) {
    await this.driver.findElement(By.css(css)).click()
  }

  async type(css, text) {
    await this.driver.findElement(By.css(css)).sendKeys(text)
  }

  async waitForText(css, expected) {
    let last
    await this.driver
      .wait(async () => {
        try {
          last = await this.text(css)
        } catch {
          return false
        }
        return expected instanceof RegExp ? expected.test(last) : last === expected
      }, WAIT_MS)
      .catch(() => {
        throw new Error(`${css} shows ${JSON.stringify(last)}, not ${expected}`)
      })
    return last
  }

  // Fields of the page's store, as plain JSON.
  async storeState(...fields) {
    const text = await this.driver.executeScript(
      `const s = globalThis.__tavrinoStore.getState();
       return JSON.stringify(Object.fromEntries(arguments[0].map((f) => [f, s[f]])))`,
      fields,
    )
    return JSON.parse(text)
  }

  // Waits until `check` answers something truthy and returns it; `what` names it in the error.
  async until(what, check) {
    let last
    await this.driver.wait(async () => !!(last = await check()), WAIT_MS).catch(() => {
      throw new Error(`timed out waiting for ${what}`)
    })
    return last
  }

  // Starts keeping every command the page posts to the shell (name and arguments, parsed);
  // `commandsPosted` reads them.
  recordCommands() {
    return this.driver.executeScript(`
      if (globalThis.__e2ePosted) return;
      const handler = globalThis.webkit.messageHandlers.tavrino;
      // Held, so that the engine keeps this very object (and the wrapper set on it) rather than
      // collecting it and handing the page a fresh one.
      globalThis.__e2eHandler = handler;
      const post = handler.postMessage.bind(handler);
      const posted = (globalThis.__e2ePosted = []);
      handler.postMessage = (m) => { try { const o = JSON.parse(m); if (o.cmd) posted.push(m) } catch {} return post(m) };`)
  }

  async commandsPosted(command) {
    const texts = await this.driver.executeScript('return globalThis.__e2ePosted ?? []')
    return texts.map((t) => JSON.parse(t)).filter((m) => command === undefined || m.cmd === command)
  }

  async #bridge(kind, name, args) {
    const r = await this.driver.executeAsyncScript(
      `const [kind, name, args, done] = arguments;
       const b = globalThis.__tavrinoBridge;
       const call = kind === 'cmd' ? b.invoke(name, args) : b.callShell(name, args);
       call.then((v) => done({ ok: b.toJson(v) }), (e) => done({ err: String(e) }));`,
      kind,
      name,
      args,
    )
    if ('err' in r) throw errorFrom(r.err)
    return JSON.parse(r.ok)
  }

  // Runs a command of the core through the page's bridge: resolves with its JSON result,
  // rejects with an Error whose message is the command's error text.
  invoke(command, args = {}) {
    return this.#bridge('cmd', command, args)
  }

  // Calls an operation of the shell through the page's bridge.
  callShell(op, args = {}) {
    return this.#bridge('op', op, args)
  }

  // Starts collecting the payloads of one event in the page with a listener of its own (`key`
  // tells several listeners of the same event apart); returns a reader.
  async collectEvents(name, key = name) {
    const err = await this.driver.executeAsyncScript(
      `const [name, key, done] = arguments;
       const b = globalThis.__tavrinoBridge;
       const store = (globalThis.__e2eEvents ??= {});
       const list = (store[key] = []);
       b.listen(name, (e) => list.push(b.toJson(e.payload)))
        .then((stop) => { (globalThis.__e2eStops ??= {})[key] = stop; done(null) }, (e) => done(String(e)));`,
      name,
      key,
    )
    if (err) throw errorFrom(err)
    const read = async () =>
      (await this.driver.executeScript('return globalThis.__e2eEvents[arguments[0]]', key)).map((t) => JSON.parse(t))
    return {
      read,
      waitFor: async (n) => {
        let got = []
        await this.driver.wait(async () => (got = await read()).length >= n, WAIT_MS).catch(() => {
          throw new Error(`${name}: ${got.length} events arrived, expected ${n}`)
        })
        return got
      },
      stop: () => this.driver.executeScript('globalThis.__e2eStops[arguments[0]]()', key),
    }
  }

  // The next open-file or save-file dialog answers with this path (null: the user cancels).
  queueDialogAnswer(dialog, filePath) {
    return this.callShell('automation.dialog_answer', { dialog, path: filePath })
  }

  // The next dialog of this kind is the real GTK one; drive it with `xdotool`.
  showNextDialog(dialog) {
    return this.callShell('automation.dialog_answer', { dialog, show: true })
  }

  // The app's own process (the driver started it).
  get pid() {
    const real = fs.realpathSync(APP)
    for (const p of descendants(this.driverProc.pid)) {
      try {
        if (fs.realpathSync(`/proc/${p}/exe`) === real) return p
      } catch {}
    }
    throw new Error('the app is not running')
  }

  // Runs xdotool on the app's display (keyboard and window queries for native dialogs).
  xdotool(...args) {
    const r = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: this.display }, timeout: WAIT_MS })
    if (r.error) throw r.error
    return { status: r.status, out: r.stdout.trim(), err: r.stderr.trim() }
  }

  // The app's visible windows (X window ids).
  visibleWindows() {
    const r = this.xdotool('search', '--onlyvisible', '--pid', String(this.pid), '.')
    return r.out ? r.out.split('\n') : []
  }

  // Waits until a visible window of the app appears that is not in `known`; gives it the
  // keyboard and returns its id.
  async focusNewWindow(known) {
    let found
    const end = Date.now() + WAIT_MS
    while (!found) {
      found = this.visibleWindows().find((w) => !known.includes(w))
      if (found) break
      if (Date.now() > end) throw new Error('no new window appeared')
      await sleep(50)
    }
    this.xdotool('windowfocus', '--sync', found)
    return found
  }

  // Paths the shell served, and navigations and windows it refused.
  served() {
    return this.callShell('automation.served')
  }

  // The page as WebDriver renders it.
  async screenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true })
    // The picture can lag the document by a frame: let two frames pass first.
    await this.driver
      .executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      .catch(() => {})
    const file = path.join(ARTIFACTS, `${name}.png`)
    // Drawn without accelerated compositing (a machine without a usable GPU), the picture waits
    // for the page's next paint, which an idle page never makes: the page keeps painting an
    // invisible outline until the picture is taken.
    await this.driver
      .executeScript(`if (!globalThis.__tavrinoShotPaint) {
          let k = 0;
          globalThis.__tavrinoShotPaint = setInterval(() => {
            document.documentElement.style.outline = k++ % 2 ? '1px solid transparent' : '';
          }, 16);
        }`)
      .catch(() => {})
    try {
      fs.writeFileSync(file, Buffer.from(await this.driver.takeScreenshot(), 'base64'))
    } finally {
      await this.driver
        .executeScript(`clearInterval(globalThis.__tavrinoShotPaint);
          delete globalThis.__tavrinoShotPaint;
          document.documentElement.style.outline = '';`)
        .catch(() => {})
    }
    return file
  }

  // The whole X screen: the GTK window with its menu bar and the page.
  screenshotWindow(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true })
    const file = path.join(ARTIFACTS, `${name}.png`)
    // Written aside and renamed, so a reader never sees half a picture or another run's.
    const part = path.join(ARTIFACTS, `.${name}.${process.pid}.png`)
    const r = spawnSync('import', ['-display', this.display, '-window', 'root', part], { encoding: 'utf8' })
    if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`)
    fs.renameSync(part, file)
    return file
  }

  // Pixels of one colour ("#3b82f6") in a picture of the X screen.
  countColour(file, colour) {
    const r = spawnSync(
      'convert',
      [file, '-fill', 'black', '+opaque', colour, '-fill', 'white', '-opaque', colour, '-format', '%[fx:mean*w*h]', 'info:'],
      { encoding: 'utf8' },
    )
    if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`)
    return Math.round(Number(r.stdout))
  }

  // Takes pictures of the X screen until one shows at least `min` pixels of `colour`: the page's
  // frames reach the screen a little after the document has changed.
  async screenshotWindowShowing(name, colour, min = 1) {
    let file, n = 0
    await this.driver
      .wait(async () => {
        const part = this.screenshotWindow(`.probe-${process.pid}`)
        n = this.countColour(part, colour)
        if (n < min) return false
        file = path.join(ARTIFACTS, `${name}.png`)
        fs.renameSync(part, file)
        return true
      }, WAIT_MS)
      .catch((e) => {
        throw new Error(`the window shows ${n} pixels of ${colour}, expected at least ${min} (${e.message})`)
      })
    return file
  }

  async close() {
    const appPids = descendants(this.driverProc.pid)
    try {
      await this.driver.quit()
    } catch {}
    // The app ends with the session; give it the time to write its storage.
    await stopPids(appPids)
    await stopPids([this.driverProc.pid], 0)
    await stopPids([this.xvfb.pid], 0)
    // maxRetries: a web process that outlived a crashed app may still be writing its cache.
    if (this.ownsDataHome) fs.rmSync(this.dataHome, { recursive: true, force: true, maxRetries: 5 })
  }
}

// Starts Xvfb, the driver and the app. `dataHome` is the XDG data folder (a fresh temporary one
// unless given; pass the same one to a second app to see what the first one stored); `args` go
// to the app after its automation flag.
export async function openApp({ dataHome, env = {}, args = [] } = {}) {
  if (!fs.existsSync(APP)) throw new Error(`${APP} is not built`)
  const ownsDataHome = !dataHome
  dataHome ??= fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-'))
  const xvfb = await startXvfb()
  let driverProc
  try {
    const appEnv = {
      ...process.env,
      ...env,
      DISPLAY: xvfb.display,
      XDG_DATA_HOME: path.join(dataHome, 'data'),
      XDG_CACHE_HOME: path.join(dataHome, 'cache'),
      XDG_CONFIG_HOME: path.join(dataHome, 'config'),
    }
    delete appEnv.WAYLAND_DISPLAY
    driverProc = await startDriver(appEnv)
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary: APP, args: ['--automation', ...args] } })
    const driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${driverProc.port}`)), caps)
    await driver.manage().setTimeouts({ script: WAIT_MS, pageLoad: WAIT_MS })
    const app = new App({ driver, xvfb, driverProc, dataHome, ownsDataHome })
    await app.waitForPage()
    return app
  } catch (e) {
    if (driverProc) {
      const pids = descendants(driverProc.pid)
      await stopPids([driverProc.pid, ...pids], 0)
    }
    await stopPids([xvfb.pid], 0)
    if (ownsDataHome) fs.rmSync(dataHome, { recursive: true, force: true })
    throw e
  }
}

// Opens a connection through the page's store, as the connect screens do: saves the profile
// first unless told not to (or it is saved already). Answers the rejection's text, or null.
export async function storeConnect(app, saved, password = null, { save = true } = {}) {
  return app.driver.executeAsyncScript(
    `const [saved, password, save, done] = arguments;
     const s = globalThis.__tavrinoStore.getState();
     if (save && !s.savedConnections.some((c) => c.id === saved.id)) s.addConnection(saved);
     s.connect(saved, password).then(() => done(null), (e) => done(String(e)));`,
    saved,
    password,
    save,
  )
}

// Runs `fn` with a fresh app; always stops it, and keeps a screenshot when `fn` fails.
export async function withApp(testName, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options]
  const failureShot = `failure-${testName.replace(/[^A-Za-z0-9_-]+/g, '_')}`
  fs.rmSync(path.join(ARTIFACTS, `${failureShot}.png`), { force: true })
  const app = await openApp(options)
  try {
    return await fn(app)
  } catch (e) {
    try {
      await app.screenshot(failureShot)
    } catch {}
    throw e
  } finally {
    await app.close()
  }
}

// An app the test starts itself, with the driver attached through the app's remote inspector
// server instead of starting it: the app outlives a session (a session ends when the page's web
// process dies), and `attach` starts a new session on the same app. `stderr()` reads what the
// app wrote there.
export class AttachedApp extends App {
  constructor(fields) {
    super(fields)
    this.appProc = fields.appProc
    this.err = fields.err
  }

  get pid() {
    return this.appProc.pid
  }

  stderr() {
    return this.err.text
  }

  // A new session on the app; retried while the app's inspector server is not answering yet.
  async attach() {
    try {
      await this.driver?.quit()
    } catch {}
    const end = Date.now() + WAIT_MS
    for (;;) {
      try {
        const caps = new Capabilities({ 'webkitgtk:browserOptions': {} })
        this.driver = await WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${this.driverProc.port}`)), caps)
        break
      } catch (e) {
        if (Date.now() > end || this.appProc.exitCode !== null) throw e
        await sleep(200)
      }
    }
    await this.driver.manage().setTimeouts({ script: WAIT_MS, pageLoad: WAIT_MS })
    await this.waitForPage()
  }

  async close() {
    try {
      await this.driver?.quit()
    } catch {}
    await stopPids([this.appProc.pid, ...descendants(this.appProc.pid)])
    await stopPids([this.driverProc.pid], 0)
    await stopPids([this.xvfb.pid], 0)
    if (this.ownsDataHome) fs.rmSync(this.dataHome, { recursive: true, force: true, maxRetries: 5 })
  }
}

export async function openAttachedApp({ env = {}, args = [] } = {}) {
  if (!fs.existsSync(APP)) throw new Error(`${APP} is not built`)
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-e2e-'))
  const xvfb = await startXvfb()
  const inspector = await freePort()
  const appEnv = {
    ...process.env,
    ...env,
    DISPLAY: xvfb.display,
    WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
    XDG_DATA_HOME: path.join(dataHome, 'data'),
    XDG_CACHE_HOME: path.join(dataHome, 'cache'),
    XDG_CONFIG_HOME: path.join(dataHome, 'config'),
  }
  delete appEnv.WAYLAND_DISPLAY
  const err = { text: '' }
  const appProc = spawn(APP, ['--automation', ...args], { env: appEnv, stdio: ['ignore', 'ignore', 'pipe'] })
  appProc.stderr.on('data', (d) => (err.text += d))
  let driverProc
  try {
    driverProc = await startDriver(appEnv, [`--target=127.0.0.1:${inspector}`])
    const app = new AttachedApp({ driver: null, xvfb, driverProc, dataHome, ownsDataHome: true, appProc, err })
    await app.attach()
    return app
  } catch (e) {
    await stopPids([appProc.pid, ...descendants(appProc.pid), ...(driverProc ? [driverProc.pid] : []), xvfb.pid], 0)
    fs.rmSync(dataHome, { recursive: true, force: true })
    throw e
  }
}
