// A long stream into the query tab's grid in the real window: ROWS rows x 5 columns of the test
// PostgreSQL, run with the tab's RUN button, beside the same stream through the headless front
// door, rounds of the two sides taken alternately. Prints the load and, per side, the median of
// three rounds after a warm-up: time from the press to the
// first rows drawn in the grid, total time to the completion status, the longest frame while rows
// arrive, and the page's memory at the end (the JS heap where the engine tells it, the web
// process's resident memory always).
//
//   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
//   node bench/query_grid_bench.mjs [BUILD_DIR] [ROWS]
//
// Quote the ratio, not absolute times: the machines are shared.
import crypto from 'node:crypto'
import path from 'node:path'
import { headlessStreamer, loadAverage, median, pgConnectArgs } from './headless_stream.mjs'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROWS = Number(process.argv[3] ?? 1_000_000)
const ROUNDS = 3
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const { openApp, webProcessRssMiB, By } = await import('../tests/e2e/harness.mjs')

const SQL =
  "SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, " +
  `timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, ${ROWS}) g`
const connectArgs = pgConnectArgs(crypto.randomUUID())

// One run pressed in the page: frames are watched with requestAnimationFrame from the press on.
const ROUND = `const [rows, done] = arguments;
  const status = () => document.querySelector('[data-testid=query-status]')?.textContent ?? '';
  const complete = new RegExp('✓ ' + rows + ' / ' + rows + ' rows$');
  const start = performance.now();
  let first = null, last = start, longest = 0, frames = 0;
  const tick = () => {
    const now = performance.now();
    if (first !== null) { longest = Math.max(longest, now - last); frames++ }
    last = now;
    if (first === null && /Loading\\.\\.\\. [1-9]/.test(status()) && document.querySelector('[data-testid=results-row]')) first = now - start;
    if (complete.test(status())) {
      const drawn = document.querySelectorAll('[data-testid=results-row]').length;
      const heap = performance.memory ? performance.memory.usedJSHeapSize : null;
      done({ first, total: now - start, longest, frames, drawn, heap, status: status() });
    } else if (now - start > 600000) done({ error: 'no completion: ' + status() });
    else requestAnimationFrame(tick);
  };
  document.querySelector('[data-testid=query-run]').click();
  requestAnimationFrame(tick);`

// Both sides stay open; each round runs the headless stream, then the window's.
async function alternatedRounds() {
  const door = await headlessStreamer(BUILD, connectArgs)
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 })
    const saved = { id: connectArgs.config.id, name: 'bench', type: 'Postgres', host: connectArgs.config.host, port: connectArgs.config.port, username: connectArgs.config.username, database: connectArgs.config.database }
    const err = await app.driver.executeAsyncScript(
      `const [saved, password, sql, done] = arguments;
       const s = globalThis.__tavrinoStore.getState();
       s.addConnection(saved);
       s.connect(saved, password).then(() => {
         const t = globalThis.__tavrinoStore.getState();
         t.openTab({ type: 'query', title: 'SQL Query', connectionId: saved.id, query: sql });
         done(null);
       }, (e) => done(String(e)));`,
      saved,
      connectArgs.password,
      SQL,
    )
    if (err) throw new Error(err)
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 30_000)
    const headless = [], inWindow = []
    for (let i = 0; i <= ROUNDS; i++) {
      headless.push(await door.stream(SQL))
      const r = await app.driver.executeAsyncScript(ROUND, ROWS)
      if (r.error) throw new Error(r.error)
      inWindow.push(r)
    }
    return { headless: headless.slice(1), inWindow: { rounds: inWindow.slice(1), rssMiB: webProcessRssMiB(app) } }
  } finally {
    await app.close()
    await door.close()
  }
}

const loadBefore = loadAverage()
const { headless, inWindow } = await alternatedRounds()
for (const r of headless) if (r.rows !== ROWS) throw new Error(`headless: ${r.rows} rows arrived, expected ${ROWS}`)
const w = inWindow.rounds
const h = median(headless.map((r) => r.ms))
const total = median(w.map((r) => r.total))
const first = median(w.map((r) => r.first))
const longest = Math.max(...w.map((r) => r.longest))
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`
console.log(`== query tab grid, PostgreSQL, ${ROWS} rows x 5 columns, median of ${ROUNDS} alternated rounds after a warm-up`)
console.log(`load average before: ${loadBefore}, after: ${loadAverage()}`)
console.log(`headless front door, rows counted by the reader:   ${fmt(h)}   (rounds ${headless.map((r) => fmt(r.ms)).join(', ')})`)
console.log(`window, RUN to completion status in the grid:      ${fmt(total)}   (rounds ${w.map((r) => fmt(r.total)).join(', ')})`)
console.log(`window / headless: ${(total / h).toFixed(2)}x   (target: at most 1.30x)`)
console.log(`first rows drawn after RUN: ${first.toFixed(0)} ms   (rounds ${w.map((r) => r.first.toFixed(0)).join(', ')}; target: under 300 ms)`)
console.log(`longest frame while rows arrive: ${longest.toFixed(0)} ms   (per round ${w.map((r) => r.longest.toFixed(0)).join(', ')}; ` +
  `frames ${w.map((r) => r.frames).join(', ')}; target: none over 50 ms)`)
console.log(`row elements in the page at the end: ${w.map((r) => r.drawn).join(', ')}`)
const heap = w.at(-1).heap
console.log(`page memory at the end: JS heap ${heap === null ? 'not reported by this engine' : `${(heap / 1048576).toFixed(0)} MiB`}, ` +
  `web process resident ${inWindow.rssMiB.toFixed(0)} MiB`)
