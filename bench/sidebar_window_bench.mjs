// The sidebar of a database with TABLES tables in the real window: time from connect to the list
// drawn, and from a keystroke in the search field to the frame that shows the filtered list,
// beside get_sidebar_items alone through the headless front door on the same database. Long
// tasks are watched the whole time (gaps between animation frames, and the browser's own
// long-task entries where it has them). SQLite always; PostgreSQL too when the test servers'
// variables are set:
//
//   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
//   node bench/sidebar_window_bench.mjs [BUILD_DIR] [TABLES]
//
// Targets: connect to drawn under 1 s, keystroke to filtered list under 50 ms, no long task over
// 100 ms. The PostgreSQL database is built in batches and dropped at the end, also after a
// failure. The load is printed beside; quote ratios, not absolute times: the machines are shared.
import { spawn, spawnSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import readline from 'node:readline'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const TABLES = Number(process.argv[3] ?? 2000)
const ROUNDS = 5
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const HEADLESS = process.env.TAVRINO_HEADLESS_BIN ?? path.join(BUILD, 'tavrino-headless')
const { openApp, Key } = await import('../tests/e2e/harness.mjs')

const WORDS = ['customer', 'order', 'invoice', 'product', 'shipment']
const NAMES = Array.from({ length: TABLES }, (_, i) => `${WORDS[i % WORDS.length]}_${String(i).padStart(4, '0')}`)
// Keys typed into the search field, one at a time, and the text the field holds after each.
const KEYS = ['o', 'r', 'd', Key.BACK_SPACE, Key.BACK_SPACE, Key.BACK_SPACE, '1', '7', Key.BACK_SPACE, Key.BACK_SPACE]
const TERMS = (() => {
  let t = ''
  return KEYS.map((k) => (t = k === Key.BACK_SPACE ? t.slice(0, -1) : t + k))
})()
const headerFor = (term) => {
  const n = NAMES.filter((x) => x.toLowerCase().includes(term)).length
  return n === 0 ? null : `Tables (${n})`
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${x.toFixed(1)} ms`

function sqliteDatabase() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrino-bench-sidebar-'))
  const file = path.join(dir, 'wide.db')
  const sql = ['begin;', ...NAMES.map((n) => `create table ${n}(id integer primary key, label text);`), 'commit;'].join('\n')
  const r = spawnSync('sqlite3', [file], { input: sql, encoding: 'utf8' })
  if (r.status !== 0) throw new Error(r.stderr)
  return { kind: 'SQLite', dir, saved: (id) => ({ id, name: 'wide', type: 'Sqlite', database: file }), password: null, drop() {} }
}

function postgresDatabase() {
  const env = process.env
  if (!env.TAVRINO_PG_HOST || !env.TAVRINO_PG_PASSWORD) return null
  const db = `tv_bench_sidebar_${crypto.randomUUID().replaceAll('-', '').slice(0, 10)}`
  const psql = (database, input) => {
    const r = spawnSync('psql', ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', env.TAVRINO_PG_HOST, '-p', env.TAVRINO_PG_PORT, '-U', env.TAVRINO_PG_USER, '-d', database], {
      input,
      encoding: 'utf8',
      env: { ...env, PGPASSWORD: env.TAVRINO_PG_PASSWORD },
    })
    if (r.status !== 0) throw new Error(r.stderr)
  }
  const drop = () => psql(env.TAVRINO_PG_DB, `drop database if exists ${db} with (force);`)
  psql(env.TAVRINO_PG_DB, `create database ${db};`)
  try {
    // A transaction per batch: every table created in one transaction holds a lock each until
    // the commit, more than the server's lock table has room for ("out of shared memory").
    const BATCH = 500
    for (let i = 0; i < NAMES.length; i += BATCH) {
      const batch = NAMES.slice(i, i + BATCH)
      psql(db, ['begin;', ...batch.map((n) => `create table ${n}(id int primary key, label text);`), 'commit;'].join('\n'))
    }
  } catch (e) {
    drop()
    throw e
  }
  return {
    kind: 'PostgreSQL',
    saved: (id) => ({ id, name: 'wide', type: 'Postgres', host: env.TAVRINO_PG_HOST, port: Number(env.TAVRINO_PG_PORT), username: env.TAVRINO_PG_USER, database: db }),
    password: env.TAVRINO_PG_PASSWORD,
    drop,
  }
}

// The config `connect` reads, as the page's store builds it.
function config(saved) {
  return {
    id: saved.id, name: saved.name, db_type: saved.type, host: saved.host ?? null, port: saved.port ?? null,
    username: saved.username ?? null, database: saved.database ?? null, ssl_enabled: false, ssl_mode: 'prefer',
    ssl_ca_path: null, ssl_cert_path: null, ssl_key_path: null, ssh_enabled: false, ssh_host: null, ssh_port: null,
    ssh_username: null, ssh_auth_method: 'password', ssh_password: null, ssh_private_key_path: null,
    environment: 'local', color_tag: 'blue',
  }
}

async function headless(target) {
  const child = spawn(HEADLESS, [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  const waiting = new Map()
  lines.on('line', (line) => {
    const m = JSON.parse(line)
    waiting.get(m.id)?.(m)
  })
  let nextId = 1
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      waiting.set(id, (m) => {
        waiting.delete(id)
        'ok' in m ? resolve(m.ok) : reject(new Error(m.err))
      })
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
    })
  try {
    const connectionId = crypto.randomUUID()
    let start = performance.now()
    await call('connect', { config: config(target.saved(connectionId)), password: target.password })
    const first = await call('get_sidebar_items', { connectionId })
    const connectAndList = performance.now() - start
    if (first.length !== TABLES) throw new Error(`headless: ${first.length} items, expected ${TABLES}`)
    const rounds = []
    for (let i = 0; i < ROUNDS; i++) {
      start = performance.now()
      await call('get_sidebar_items', { connectionId })
      rounds.push(performance.now() - start)
    }
    return { connectAndList, list: median(rounds) }
  } finally {
    child.stdin.end()
    await new Promise((r) => child.on('exit', r))
  }
}

// In the page: a watch of the frames (every gap between two animation frames from here on), of
// the script thread (late timers) and the browser's long-task entries, where it reports them.
const WATCH = `
  const w = (globalThis.__benchWatch = { gaps: [], beats: [], longTasks: [], last: 0, supported: false });
  // A timer every 4 ms: a late one means the script thread was busy (a long task); a late
  // frame with timers on time means the drawing itself was slow.
  let beat = performance.now();
  setInterval(() => { const now = performance.now(); if (now - beat > 50) w.beats.push(now - beat); beat = now }, 4);
  const frame = () => { const now = performance.now(); if (w.last) w.gaps.push(now - w.last); w.last = now; requestAnimationFrame(frame) };
  requestAnimationFrame(frame);
  try {
    if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
      w.supported = true;
      new PerformanceObserver((l) => { for (const e of l.getEntries()) w.longTasks.push(e.duration) }).observe({ type: 'longtask' });
    }
  } catch {}`

// Resolves, in the page, at the first animation frame in which `check()` holds; with the time
// from `t0` to that frame.
const UNTIL_FRAME = `
  const untilFrame = (t0, check, done) => {
    const step = () => {
      let ok = false; try { ok = check() } catch {}
      if (ok) done({ ms: performance.now() - t0 }); else requestAnimationFrame(step)
    };
    requestAnimationFrame(step);
  };`

async function inWindow(target) {
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 120_000 })
    await app.driver.executeScript(WATCH)
    const connects = []
    let lastSaved
    for (let i = 0; i <= ROUNDS; i++) {
      lastSaved = target.saved(crypto.randomUUID())
      const r = await app.driver.executeAsyncScript(
        `const [saved, password, tables, done] = arguments; ${UNTIL_FRAME}
         const s = globalThis.__tavrinoStore.getState(); const w = globalThis.__benchWatch;
         s.addConnection(saved);
         const t0 = performance.now();
         s.connect(saved, password).catch((e) => done({ error: String(e) }));
         untilFrame(t0, () => document.querySelector('[data-testid=section-Table]')?.textContent === 'Tables (' + tables + ')' &&
           !!document.querySelector('[data-testid=sidebar-item]') &&
           globalThis.__tavrinoStore.getState().selectedConnectionId === saved.id, done);`,
        lastSaved,
        target.password,
        TABLES,
      )
      if (r.error) throw new Error(r.error)
      connects.push(r.ms)
    }
    const drawnRows = await app.driver.executeScript('return document.querySelectorAll("[data-testid=sidebar-item]").length')
    const search = await app.driver.findElement({ css: '[data-testid=sidebar-search]' })
    await search.click()
    const keys = []
    for (let round = 0; round < 3; round++) {
      for (let k = 0; k < KEYS.length; k++) {
        // The page notes the key's arrival, then waits for the frame that shows its list.
        await app.driver.executeScript(
          `const [header] = arguments; ${UNTIL_FRAME}
           const field = document.querySelector('[data-testid=sidebar-search]');
           const b = (globalThis.__benchKey = { result: null });
           field.addEventListener('keydown', (e) => {
             const t0 = performance.now();
             untilFrame(t0, () => (document.querySelector('[data-testid=section-Table]')?.textContent ?? null) === header,
               (r) => { b.result = r });
           }, { once: true, capture: true });`,
          headerFor(TERMS[k]),
        )
        await search.sendKeys(KEYS[k])
        const r = await app.until('the filtered list', () => app.driver.executeScript('return globalThis.__benchKey.result'))
        keys.push(r.ms)
      }
    }
    const watch = await app.driver.executeScript('const w = globalThis.__benchWatch; return { gaps: w.gaps, beats: w.beats, longTasks: w.longTasks, supported: w.supported }')
    return { firstConnect: connects[0], connects: connects.slice(1), keys, drawnRows, watch }
  } finally {
    await app.close()
  }
}

// The same first connect of a page with the sidebar switched off: what the window itself costs
// before its first workspace frame, whatever the sidebar draws.
async function firstConnectWithoutSidebar(target) {
  const app = await openApp()
  try {
    const saved = target.saved(crypto.randomUUID())
    const r = await app.driver.executeAsyncScript(
      `const [saved, password, done] = arguments; ${UNTIL_FRAME}
       const s = globalThis.__tavrinoStore.getState();
       s.togglePanel('sidebar');
       s.addConnection(saved);
       const t0 = performance.now();
       s.connect(saved, password).catch((e) => done({ error: String(e) }));
       untilFrame(t0, () => !!document.querySelector('[data-testid=toolbar]') &&
         globalThis.__tavrinoStore.getState().sidebarItems[saved.id] !== undefined, done);`,
      saved,
      target.password,
    )
    if (r.error) throw new Error(r.error)
    return r.ms
  } finally {
    await app.close()
  }
}

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
const targets = [sqliteDatabase()]
try {
  const pg = postgresDatabase()
  if (pg) targets.push(pg)
  console.log(`load average before: ${loadAverage()}`)
  for (const t of targets) {
    const h = await headless(t)
    const w = await inWindow(t)
    const bare = await firstConnectWithoutSidebar(t)
    const maxGap = Math.max(0, ...w.watch.gaps)
    console.log(`== sidebar of ${TABLES} tables, ${t.kind}; window medians of ${ROUNDS} connects after a warm-up and of ${w.keys.length} keystrokes`)
    console.log(`headless: connect + get_sidebar_items ${ms(h.connectAndList)}; get_sidebar_items alone ${ms(h.list)} (median of ${ROUNDS})`)
    console.log(`window:   first connect of the page to list drawn ${ms(w.firstConnect)}   target < 1000 ms` +
      `   (the same with the sidebar off, to the first workspace frame: ${ms(bare)})`)
    console.log(`          connect to list drawn ${ms(median(w.connects))} (rounds ${w.connects.map(ms).join(', ')})   target < 1000 ms`)
    console.log(`          window / headless connect + list: ${(median(w.connects) / h.connectAndList).toFixed(2)}x`)
    console.log(`          keystroke to the frame with the filtered list: median ${ms(median(w.keys))}, worst ${ms(Math.max(...w.keys))}   target < 50 ms`)
    console.log(`          every keystroke: ${w.keys.map((k) => k.toFixed(0)).join(' ')}`)
    console.log(`          rows in the document for ${TABLES} items: ${w.drawnRows}`)
    console.log(`          longest gap between frames ${ms(maxGap)}; gaps over 100 ms: ${w.watch.gaps.filter((g) => g > 100).map(ms).join(', ') || 'none'}` +
      `; script thread busy over 100 ms at a time: ${w.watch.beats.filter((g) => g > 100).map(ms).join(', ') || 'never'}, longest ${ms(Math.max(0, ...w.watch.beats))}` +
      `; long-task entries: ${w.watch.supported ? `${w.watch.longTasks.length}, longest ${ms(Math.max(0, ...w.watch.longTasks))}` : 'not reported by this browser'}`)
  }
  console.log(`load average after: ${loadAverage()}`)
} finally {
  for (const t of targets) {
    t.drop()
    if (t.dir) fs.rmSync(t.dir, { recursive: true, force: true })
  }
}
