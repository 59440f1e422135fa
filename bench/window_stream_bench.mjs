// The window's event path for a long stream: execute_query_streaming of ROWS rows x 5 columns on
// the test PostgreSQL into a page listener that only counts rows, beside the same stream through
// the headless front door read by a process that only counts rows. Both sides: one warm-up, then
// the median of three rounds, wall time from the call to the last row; the row counts are checked.
// Needs the servers of scripts/services.sh, a display-less machine is fine (Xvfb):
//
//   D=$(mktemp -d); bash scripts/services.sh start $D; source $D/env.sh
//   node bench/window_stream_bench.mjs [BUILD_DIR] [ROWS]
//
// Quote the ratio, not absolute times: the machines are shared.
import crypto from 'node:crypto'
import path from 'node:path'
import { headlessRounds as headlessFrontDoor, median, pgConnectArgs } from './headless_stream.mjs'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROWS = Number(process.argv[3] ?? 1_000_000)
const ROUNDS = 3
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const { openApp } = await import('../tests/e2e/harness.mjs')

const SQL =
  "SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, " +
  `timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, ${ROWS}) g`
const connectionId = crypto.randomUUID()
const connectArgs = pgConnectArgs(connectionId)
const headlessRounds = () => headlessFrontDoor(BUILD, connectArgs, SQL, ROUNDS)

// The window: the page's own bridge, a listener per query event that only counts rows.
async function windowRounds() {
  const app = await openApp()
  try {
    await app.driver.manage().setTimeouts({ script: 600_000 })
    await app.invoke('connect', connectArgs)
    const err = await app.driver.executeAsyncScript(`const done = arguments[0];
      const b = globalThis.__tavrinoBridge;
      const s = (globalThis.__benchStream = { id: null, rows: 0, end: null });
      Promise.all([
        b.listen('query-batch', (e) => { if (e.payload.query_id === s.id) s.rows += e.payload.rows.length }),
        b.listen('query-complete', (e) => { if (e.payload.query_id === s.id) s.end?.(null) }),
        b.listen('query-error', (e) => { if (e.payload.query_id === s.id) s.end?.(String(e.payload.error)) }),
      ]).then(() => done(null), (e) => done(String(e)));`)
    if (err) throw new Error(err)
    const out = []
    for (let i = 0; i <= ROUNDS; i++) {
      const r = await app.driver.executeAsyncScript(
        `const [connectionId, queryId, sql, done] = arguments;
         const b = globalThis.__tavrinoBridge, s = globalThis.__benchStream;
         s.id = queryId; s.rows = 0;
         const start = performance.now();
         s.end = (error) => done({ error, ms: performance.now() - start, rows: s.rows });
         b.invoke('execute_query_streaming', { connectionId, queryId, sql }).catch((e) => done({ error: String(e) }));`,
        connectionId,
        crypto.randomUUID(),
        SQL,
      )
      if (r.error) throw new Error(r.error)
      out.push(r)
    }
    return out.slice(1)
  } finally {
    await app.close()
  }
}

const headless = await headlessRounds()
const inWindow = await windowRounds()
for (const [name, rounds] of [['headless', headless], ['window', inWindow]]) {
  for (const r of rounds) {
    if (r.rows !== ROWS) throw new Error(`${name}: ${r.rows} rows arrived, expected ${ROWS}`)
  }
}
const h = median(headless.map((r) => r.ms))
const w = median(inWindow.map((r) => r.ms))
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`
console.log(`== execute_query_streaming, PostgreSQL, ${ROWS} rows x 5 columns, median of ${ROUNDS} after a warm-up`)
console.log(`headless front door, rows counted by the reader:   ${fmt(h)}   (rounds ${headless.map((r) => fmt(r.ms)).join(', ')})`)
console.log(`window, rows counted by a page listener:           ${fmt(w)}   (rounds ${inWindow.map((r) => fmt(r.ms)).join(', ')})`)
console.log(`window / headless: ${(w / h).toFixed(2)}x   (target: at most 1.30x)`)
