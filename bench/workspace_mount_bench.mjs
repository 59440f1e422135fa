// The first workspace of a fresh window: from the store's connect on the welcome screen to the
// first frame that shows the toolbar, and the longest frame and the longest busy stretch of the
// script thread in the two seconds after it. Each round opens a new window (a cold page); a
// second connect in the same page is measured too, for what is cold and what is not.
//
// A window that has just been shown delivers its first animation frames late whatever the page
// does (the "idle" figure: the first frame of a page that does nothing, asked for as soon as the
// page is ready). Connecting in that moment adds that wait to the workspace's figures, so the
// cold round first waits for frames to come steadily and reports the idle wait on its own.
//
//   node bench/workspace_mount_bench.mjs [BUILD_DIR] [ROUNDS]
//
// Targets: a new window's first frame within 100 ms of the page being ready, connect to first
// workspace frame at most 250 ms, no frame over 100 ms. The machine's load is printed beside the
// figures; quote ratios, not absolute times: the machines are shared.
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { spawnSync } from 'node:child_process'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROUNDS = Number(process.argv[3] ?? 5)
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const { openApp } = await import('../tests/e2e/harness.mjs')

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(0)} ms`

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-bench-mount-'))
const file = path.join(dir, 'shop.db')
const r = spawnSync('sqlite3', [file], { input: 'create table customers(id integer primary key, name text); create table orders(id integer primary key, total real);', encoding: 'utf8' })
if (r.status !== 0) throw new Error(r.stderr)

// Connects in the page and answers at the first frame with the toolbar, then watches frames and
// the script thread (a 4 ms timer that comes late) for two seconds.
const CONNECT = `
  const [saved, done] = arguments;
  const s = globalThis.__tavrinoStore.getState();
  s.addConnection(saved);
  const gaps = [], beats = [];
  let last = 0, beat = performance.now(), first = null;
  const timer = setInterval(() => { const now = performance.now(); beats.push(now - beat); beat = now }, 4);
  const t0 = performance.now();
  const frame = () => {
    const now = performance.now();
    if (last) gaps.push(now - last);
    last = now;
    if (first === null && document.querySelector('[data-testid=toolbar]')) first = now - t0;
    if (first !== null && now - t0 > first + 2000) {
      clearInterval(timer);
      done({ first, longestFrame: Math.max(0, ...gaps), longestBusy: Math.max(0, ...beats) });
    } else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  s.connect(saved, null).catch((e) => done({ error: String(e) }));`

// Answers with the delay of the first frame asked for now, once ten frames in a row came on time.
const SETTLE = `
  const done = arguments[0];
  const t0 = performance.now(); let first = null, last = t0, steady = 0;
  const frame = () => {
    const now = performance.now();
    if (first === null) first = now - t0;
    steady = now - last < 50 ? steady + 1 : 0;
    last = now;
    if (steady >= 10) done(first); else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
const loadBefore = loadAverage()
const saved = () => ({ id: crypto.randomUUID(), name: 'shop', type: 'Sqlite', database: file })
const cold = []
const warm = []
const idle = []
try {
  for (let i = 0; i < ROUNDS; i++) {
    const app = await openApp()
    try {
      await app.driver.manage().setTimeouts({ script: 60_000 })
      idle.push(await app.driver.executeAsyncScript(SETTLE))
      const a = await app.driver.executeAsyncScript(CONNECT, saved())
      if (a.error) throw new Error(a.error)
      cold.push(a)
      // Back to the welcome screen and in again: the same page, everything loaded once.
      await app.driver.executeScript('globalThis.__tavrinoStore.setState({ activeConnectionId: null })')
      await app.driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(d))')
      const b = await app.driver.executeAsyncScript(CONNECT, saved())
      if (b.error) throw new Error(b.error)
      warm.push(b)
    } finally {
      await app.close()
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true })
}
const line = (name, xs) =>
  console.log(
    `${name}: connect to first workspace frame median ${ms(median(xs.map((x) => x.first)))} (${xs.map((x) => ms(x.first)).join(', ')}); ` +
      `longest frame median ${ms(median(xs.map((x) => x.longestFrame)))}; longest script stretch median ${ms(median(xs.map((x) => x.longestBusy)))}`,
  )
console.log(`== first workspace of a window, SQLite, ${ROUNDS} windows`)
console.log(`load average before: ${loadBefore}, after: ${loadAverage()}`)
console.log(`idle new window: first frame after the page is ready median ${ms(median(idle))} (${idle.map(ms).join(', ')}), with no connect at all`)
line('cold page, frames settled', cold)
line('same page again', warm)
