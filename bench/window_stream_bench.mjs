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
import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import path from 'node:path'
import readline from 'node:readline'

const BUILD = path.resolve(process.argv[2] ?? 'build')
const ROWS = Number(process.argv[3] ?? 1_000_000)
const ROUNDS = 3
process.env.TAVRINO_BIN ??= path.join(BUILD, 'tavrino')
const HEADLESS = process.env.TAVRINO_HEADLESS_BIN ?? path.join(BUILD, 'tavrino-headless')
const { openApp } = await import('../tests/e2e/harness.mjs')

for (const v of ['TAVRINO_PG_HOST', 'TAVRINO_PG_PORT', 'TAVRINO_PG_USER', 'TAVRINO_PG_PASSWORD', 'TAVRINO_PG_DB']) {
  if (!process.env[v]) throw new Error(`${v} is not set: source the env.sh of scripts/services.sh`)
}
const SQL =
  "SELECT g::int8 AS id, (g % 1000)::int4 AS n, 'row ' || g AS s, g / 7.0::float8 AS f, " +
  `timestamp '2024-01-01' + g * interval '1 second' AS t FROM generate_series(1, ${ROWS}) g`
const connectionId = crypto.randomUUID()
const connectArgs = {
  config: {
    id: connectionId,
    name: 'bench',
    db_type: 'Postgres',
    host: process.env.TAVRINO_PG_HOST,
    port: Number(process.env.TAVRINO_PG_PORT),
    username: process.env.TAVRINO_PG_USER,
    database: process.env.TAVRINO_PG_DB,
    ssl_enabled: false,
    ssh_enabled: false,
  },
  password: process.env.TAVRINO_PG_PASSWORD,
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// The headless front door: one process for all rounds, its answer and event lines read as they come.
async function headlessRounds() {
  const child = spawn(HEADLESS, [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  let waiting = null
  lines.on('line', (line) => waiting?.(line))
  let nextId = 1
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++
      waiting = (line) => {
        const m = JSON.parse(line)
        if (m.id !== id) return
        waiting = null
        'ok' in m ? resolve(m.ok) : reject(new Error(m.err))
      }
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n')
    })
  const stream = () =>
    new Promise((resolve, reject) => {
      const queryId = crypto.randomUUID()
      let rows = 0
      const start = performance.now()
      waiting = (line) => {
        const m = JSON.parse(line)
        if (m.event === 'query-batch' && m.payload.query_id === queryId) rows += m.payload.rows.length
        else if (m.event === 'query-complete' && m.payload.query_id === queryId) resolve({ ms: performance.now() - start, rows })
        else if (m.event === 'query-error' && m.payload.query_id === queryId) reject(new Error(m.payload.error))
        else if ('err' in m) reject(new Error(m.err))
      }
      child.stdin.write(JSON.stringify({ id: nextId++, cmd: 'execute_query_streaming', args: { connectionId, queryId, sql: SQL } }) + '\n')
    })
  try {
    await call('connect', connectArgs)
    const out = []
    for (let i = 0; i <= ROUNDS; i++) out.push(await stream())
    return out.slice(1)
  } finally {
    child.stdin.end()
    await new Promise((r) => child.on('exit', r))
  }
}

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
// Both sides sleep 5 ms after each full batch of 1000 rows; what is left is the path itself.
const floor = Math.floor(ROWS / 1000) * 5
console.log(`beyond the ${fmt(floor)} of pauses after full batches: headless ${fmt(h - floor)}, window ${fmt(w - floor)}, ` +
  `window / headless ${((w - floor) / (h - floor)).toFixed(2)}x`)
