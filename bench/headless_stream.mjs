// The headless front door as a stream reference for the window benches: one process for all
// rounds, its answer and event lines read as they come, rows only counted.
import { spawn } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import path from 'node:path'
import readline from 'node:readline'

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// The test PostgreSQL of scripts/services.sh as `connect` reads it.
export function pgConnectArgs(connectionId, name = 'bench') {
  for (const v of ['TAVRINO_PG_HOST', 'TAVRINO_PG_PORT', 'TAVRINO_PG_USER', 'TAVRINO_PG_PASSWORD', 'TAVRINO_PG_DB']) {
    if (!process.env[v]) throw new Error(`${v} is not set: source the env.sh of scripts/services.sh`)
  }
  return {
    config: {
      id: connectionId,
      name,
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
}

// A running headless front door: `call(cmd, args)` answers the command's result (or rejects with
// its error), `onLine` sees every other line, `close()` ends the process.
export function headlessSession(buildDir) {
  const bin = process.env.TAVRINO_HEADLESS_BIN ?? path.join(buildDir, 'tavrino-headless')
  const child = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = readline.createInterface({ input: child.stdout })
  const session = { waiting: null, nextId: 1 }
  lines.on('line', (line) => session.waiting?.(line))
  session.send = (cmd, args) => child.stdin.write(JSON.stringify({ id: session.nextId++, cmd, args }) + '\n')
  session.call = (cmd, args) =>
    new Promise((resolve, reject) => {
      const id = session.nextId
      session.waiting = (line) => {
        const m = JSON.parse(line)
        if (m.id !== id) return
        session.waiting = null
        'ok' in m ? resolve(m.ok) : reject(new Error(m.err))
      }
      session.send(cmd, args)
    })
  // Several commands sent at once, as the page sends them; answers their results in order.
  session.callAll = (calls) =>
    new Promise((resolve, reject) => {
      const first = session.nextId
      const results = new Array(calls.length)
      let left = calls.length
      session.waiting = (line) => {
        const m = JSON.parse(line)
        const k = m.id - first
        if (!(k >= 0 && k < calls.length)) return
        if (!('ok' in m)) {
          session.waiting = null
          reject(new Error(m.err))
          return
        }
        results[k] = m.ok
        if (--left === 0) {
          session.waiting = null
          resolve(results)
        }
      }
      for (const [cmd, args] of calls) session.send(cmd, args)
    })
  session.close = async () => {
    child.stdin.end()
    await new Promise((r) => child.on('exit', r))
  }
  return session
}

// A connected headless front door whose `stream(sql)` runs one stream and answers { ms, rows },
// wall time from the call to the last row; `close()` ends it.
export async function headlessStreamer(buildDir, connectArgs) {
  const connectionId = connectArgs.config.id
  const session = headlessSession(buildDir)
  const stream = (sql) =>
    new Promise((resolve, reject) => {
      const queryId = crypto.randomUUID()
      let rows = 0
      const start = performance.now()
      session.waiting = (line) => {
        const m = JSON.parse(line)
        if (m.event === 'query-batch' && m.payload.query_id === queryId) rows += m.payload.rows.length
        else if (m.event === 'query-complete' && m.payload.query_id === queryId) resolve({ ms: performance.now() - start, rows })
        else if (m.event === 'query-error' && m.payload.query_id === queryId) reject(new Error(m.payload.error))
        else if ('err' in m) reject(new Error(m.err))
      }
      session.send('execute_query_streaming', { connectionId, queryId, sql })
    })
  try {
    await session.call('connect', connectArgs)
  } catch (e) {
    await session.close()
    throw e
  }
  return { stream, close: () => session.close() }
}

// `rounds` streams of `sql` after one warm-up: [{ ms, rows }], wall time from the call to the
// last row.
export async function headlessRounds(buildDir, connectArgs, sql, rounds) {
  const door = await headlessStreamer(buildDir, connectArgs)
  try {
    const out = []
    for (let i = 0; i <= rounds; i++) out.push(await door.stream(sql))
    return out.slice(1)
  } finally {
    await door.close()
  }
}

// The machine's load average (1, 5, 15 minutes), for the figures' context.
export function loadAverage() {
  try {
    return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
  } catch {
    return 'unknown'
  }
}
