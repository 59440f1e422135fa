// The web process's resident memory for a big result in the query tab: before the first run,
// after one run of ROWS rows x 5 columns of the test PostgreSQL, after seven re-runs, and after the
// tab is closed; beside the engine's own floor, an otherwise empty page of the same app that holds
// the same rows, parsed from the same events, in one array (one array of cell values per row).
// Each figure is read once the process has settled (6 s, then no change over 2% for 3 s, at most
// 30 s more).
// The floor also lets its rows go as the tab does, for what the engine itself gives back.
//
//   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
//   node bench/result_memory_bench.mjs [BUILD_DIR] [ROWS]
//
// Targets: one run at most 1.3x the floor's growth; seven re-runs no more than one run; the closed
// tab back within 10% of before the first run. Quote ratios: the machines are shared.
import crypto from 'node:crypto'
import os from 'node:os'
import path from 'node:path'
import { pgConnectArgs } from './headless_stream.mjs'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROWS = Number(process.argv[3] ?? 1_000_000)
const RERUNS = 7
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const { openApp, webProcessRssMiB, By } = await import('../tests/e2e/harness.mjs')

const SQL =
  "SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, " +
  `timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, ${ROWS}) g`
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// The resident size once it stops moving.
// The page asks for collections over the 5 s after it lets rows go: the first sample comes after.
async function settled(app) {
  await sleep(6000)
  const samples = [webProcessRssMiB(app)]
  const end = Date.now() + 30_000
  while (Date.now() < end) {
    await sleep(500)
    samples.push(webProcessRssMiB(app))
    const recent = samples.slice(-7)
    if (recent.length === 7 && Math.max(...recent) - Math.min(...recent) < 0.02 * Math.min(...recent)) break
  }
  return samples.at(-1)
}

async function connectAndOpen(app, connectArgs, openTab) {
  const saved = { id: connectArgs.config.id, name: 'bench', type: 'Postgres', host: connectArgs.config.host, port: connectArgs.config.port, username: connectArgs.config.username, database: connectArgs.config.database }
  const err = await app.driver.executeAsyncScript(
    `const [saved, password, sql, openTab, done] = arguments;
     const s = globalThis.__tavrinoStore.getState();
     s.addConnection(saved);
     s.connect(saved, password).then(() => {
       if (openTab) globalThis.__tavrinoStore.getState().openTab({ type: 'query', title: 'SQL Query', connectionId: saved.id, query: sql });
       done(null);
     }, (e) => done(String(e)));`,
    saved,
    connectArgs.password,
    SQL,
    openTab,
  )
  if (err) throw new Error(err)
}

const RUN = `const [rows, done] = arguments;
  const status = () => document.querySelector('[data-testid=query-status]')?.textContent ?? '';
  const complete = new RegExp('✓ ' + rows + ' / ' + rows + ' rows$');
  const start = performance.now();
  const tick = () => {
    if (complete.test(status())) done({ ms: performance.now() - start });
    else if (performance.now() - start > 600000) done({ error: 'no completion: ' + status() });
    else setTimeout(tick, 50);
  };
  document.querySelector('[data-testid=query-run]').click();
  setTimeout(tick, 50);`

async function queryTab() {
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 })
    await connectAndOpen(app, pgConnectArgs(crypto.randomUUID()), true)
    await app.driver.wait(async () => (await app.driver.findElements(By.css('.cm-content'))).length > 0, 30_000)
    const before = await settled(app)
    const run = async () => {
      const r = await app.driver.executeAsyncScript(RUN, ROWS)
      if (r.error) throw new Error(r.error)
    }
    await run()
    const one = await settled(app)
    for (let i = 0; i < RERUNS; i++) await run()
    const reruns = await settled(app)
    await app.driver.executeScript('const s = globalThis.__tavrinoStore.getState(); s.closeTab(s.activeTabId)')
    const closed = await settled(app)
    return { before, one, reruns, closed }
  } finally {
    await app.close()
  }
}

// The floor: the same rows from the same events, pushed into one array by a bare listener.
async function floor() {
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 })
    const connectArgs = pgConnectArgs(crypto.randomUUID())
    await connectAndOpen(app, connectArgs, false)
    const before = await settled(app)
    const r = await app.driver.executeAsyncScript(
      `const [connectionId, queryId, sql, done] = arguments;
       const b = globalThis.__tavrinoBridge;
       const held = (globalThis.__held = []);
       const stops = [];
       const end = (v) => { stops.forEach((s) => s()); done(v) };
       Promise.all([
         b.listen('query-batch', (e) => { if (e.payload.query_id === queryId) for (const row of e.payload.rows) held.push(row) }),
         b.listen('query-complete', (e) => { if (e.payload.query_id === queryId) end({ rows: held.length }) }),
         b.listen('query-error', (e) => { if (e.payload.query_id === queryId) end({ error: String(e.payload.error) }) }),
       ]).then((s) => { stops.push(...s); return b.invoke('execute_query_streaming', { connectionId, queryId, sql }) })
         .catch((e) => end({ error: String(e) }));`,
      connectArgs.config.id,
      crypto.randomUUID(),
      SQL,
    )
    if (r.error) throw new Error(r.error)
    if (r.rows !== ROWS) throw new Error(`the floor holds ${r.rows} rows, expected ${ROWS}`)
    const holding = await settled(app)
    // Let go the way the query tab does: the one reference dropped, a few collections asked for.
    await app.driver.executeAsyncScript(`const done = arguments[0];
      globalThis.__held = null;
      const nudge = () => { for (let k = 0; k < 4; k++) new ArrayBuffer(64 * 1024 * 1024) };
      setTimeout(nudge, 100); setTimeout(nudge, 1500); setTimeout(() => { nudge(); done() }, 5000);`)
    const dropped = await settled(app)
    return { before, holding, dropped }
  } finally {
    await app.close()
  }
}

const f = await floor()
const q = await queryTab()
const mib = (x) => `${x.toFixed(0)} MiB`
const floorGrowth = f.holding - f.before
console.log(`== web process resident memory, query tab, PostgreSQL, ${ROWS} rows x 5 columns (load: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}, ${os.cpus().length} CPUs)`)
console.log(`floor, an empty page holding the rows in one array: ${mib(f.holding)} (page before ${mib(f.before)}, the rows ${mib(floorGrowth)})`)
console.log(`floor after letting the rows go:                   ${mib(f.dropped)} (${(f.dropped / f.before).toFixed(2)}x its page before)`)
console.log(`query tab before the first run:                    ${mib(q.before)}`)
console.log(`after one run:                                     ${mib(q.one)} (the rows ${mib(q.one - q.before)}; ` +
  `${((q.one - q.before) / floorGrowth).toFixed(2)}x the floor's rows, target at most 1.30x)`)
console.log(`after ${RERUNS} re-runs:                                  ${mib(q.reruns)} (${(q.reruns / q.one).toFixed(2)}x one run, target at most 1.00x)`)
console.log(`after closing the tab:                             ${mib(q.closed)} (${(q.closed / q.before).toFixed(2)}x before the first run, target at most 1.10x)`)
