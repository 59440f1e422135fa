// Reads a connection URL into the fields of a connection profile. Loaded on demand: only the
// connection dialog needs it.
export type DbKind = 'Postgres' | 'MySql' | 'Sqlite'

export interface ParsedConnectionUrl {
  db_type: DbKind
  host?: string
  port?: number
  username?: string
  password?: string
  database?: string
  ssl_mode?: string
}

const DEFAULT_PORTS: Record<Exclude<DbKind, 'Sqlite'>, number> = { Postgres: 5432, MySql: 3306 }

function kindOf(scheme: string): DbKind | null {
  switch (scheme) {
    case 'postgres:':
    case 'postgresql:':
      return 'Postgres'
    case 'mysql:':
    case 'mariadb:':
      return 'MySql'
    case 'sqlite:':
      return 'Sqlite'
    default:
      return null
  }
}

export function parseConnectionUrl(text: string): ParsedConnectionUrl {
  const trimmed = text.trim()
  const scheme = /^[a-z][a-z0-9+.-]*:/i.exec(trimmed)?.[0].toLowerCase() ?? ''
  const kind = kindOf(scheme)
  if (!kind) throw new Error('Unsupported connection URL')
  if (kind === 'Sqlite') {
    const path = trimmed.slice(scheme.length).replace(/^\/\//, '')
    return { db_type: kind, database: decodeURIComponent(path) }
  }
  const url = new URL(trimmed)
  const host = url.hostname.replace(/^\[(.*)\]$/, '$1')
  const database = decodeURIComponent(url.pathname.replace(/^\//, ''))
  const result: ParsedConnectionUrl = {
    db_type: kind,
    host: host || undefined,
    port: url.port ? Number(url.port) : DEFAULT_PORTS[kind],
    username: url.username ? decodeURIComponent(url.username) : undefined,
    password: url.password ? decodeURIComponent(url.password) : undefined,
    database: database || undefined,
  }
  const sslmode = url.searchParams.get('sslmode')
  if (sslmode) result.ssl_mode = sslmode
  return result
}
