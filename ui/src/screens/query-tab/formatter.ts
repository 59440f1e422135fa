// The SQL pretty-printer, in its own chunk: keywords in upper case, in the dialect of the
// connection's kind (generic SQL when the kind is unknown).
import { formatDialect, mariadb, postgresql, sql, sqlite } from 'sql-formatter'
import type { DatabaseType } from '../../api'

const DIALECTS = { Postgres: postgresql, MySql: mariadb, Sqlite: sqlite } as const

export function formatSql(text: string, kind: DatabaseType | null): string {
  return formatDialect(text, { dialect: kind ? DIALECTS[kind] : sql, keywordCase: 'upper' })
}
