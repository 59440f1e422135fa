// What a finished run says: the statement kind tests, the log lines and the results header's
// status. Pure functions, so the tab only wires them to its state.
import type { QueryStats } from '../../store/records'
import { T } from '../../texts'

const Q = T.query

// The local time of day as the system's locale writes it.
export function timeOfDay(now: Date = new Date()): string {
  return now.toLocaleTimeString()
}

function withoutComments(sql: string): string {
  return sql.replace(/\/\*[\s\S]*?\*\//g, '').replace(/--[^\n]*/g, '')
}

// DDL: the text without its comments begins with a schema-changing keyword.
export function isDdl(sql: string): boolean {
  return /^(CREATE|DROP|ALTER|RENAME|TRUNCATE)\b/i.test(withoutComments(sql).trim())
}

// DML: the text itself (comments kept) begins with a row-changing keyword.
export function isDml(sql: string): boolean {
  return /^\s*(INSERT|UPDATE|DELETE)\b/i.test(sql)
}

// The elapsed counter: "700ms" below a second, else "12.3s".
export function formatElapsed(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(1)}s`
}

// The log line of a completed run; `sql` is the text that ran.
export function completionLine(stats: QueryStats, sql: string, t: string = timeOfDay()): string {
  const affected = stats.affectedRows ?? 0
  const time = String(stats.time)
  if (affected > 0) return Q.logAffected(t, String(stats.rows), time, String(affected))
  if (isDdl(sql) || isDml(sql)) return Q.logExecuted(t, time)
  return Q.logFetched(t, String(stats.rows), time)
}

// The results header's status after a run: time, then the rows shown, the rows affected or
// success.
export function statusText(stats: QueryStats, rowsShown: number): string {
  const parts = [`${stats.time}ms`]
  if (rowsShown > 0) {
    parts.push(`${Q.rowsShown} ${rowsShown}`)
    if (stats.totalRows) parts.push(`/ ${stats.totalRows}`)
    parts.push(Q.rowsWord)
  } else if (stats.affectedRows) {
    parts.push(Q.rowsAffected(String(stats.affectedRows)))
  } else {
    parts.push(Q.success)
  }
  return parts.join(' ')
}
