// Reads a connection URL into the fields of a connection profile. Loaded on demand: only the
// connection dialog needs it, so it imports nothing.
export type DbKind = 'Postgres' | 'MySql' | 'Sqlite'

export interface ParsedConnectionUrl {
  db_type: DbKind
  host?: string
  port?: number
  username?: string
  password?: string
  database?: string
  // Only ever true: set when the URL asks for TLS.
  ssl_enabled?: true
  // The URL's sslmode as it stands; the dialog takes the modes it knows.
  ssl_mode?: string
}

const SQLITE_PREFIX = 'sqlite:'

const KINDS: Record<string, Exclude<DbKind, 'Sqlite'>> = {
  'postgres:': 'Postgres',
  'postgresql:': 'Postgres',
  'mysql:': 'MySql',
  'mariadb:': 'MySql',
}

const DEFAULT_PORTS: Record<Exclude<DbKind, 'Sqlite'>, number> = { Postgres: 5432, MySql: 3306 }

const TLS_MODES = new Set(['require', 'verify-ca', 'verify-full', 'prefer'])

// The fields a URL gives, or null when it is no URL of a kind we open.
export function parseConnectionUrl(text: string): ParsedConnectionUrl | null {
  try {
    if (text.startsWith(SQLITE_PREFIX)) {
      let path = text.slice(SQLITE_PREFIX.length)
      if (path.startsWith('///')) path = path.slice(3)
      return path ? { db_type: 'Sqlite', database: path } : { db_type: 'Sqlite' }
    }
    if (!URL.canParse(text)) return null
    const url = new URL(text)
    const kind = KINDS[url.protocol]
    if (!kind) return null
    const result: ParsedConnectionUrl = { db_type: kind }
    // An IPv6 address comes in brackets; the profile holds the bare address.
    const host = url.hostname.replace(/^\[(.*)\]$/, '$1')
    if (host) result.host = host
    result.port = url.port ? Number(url.port) : DEFAULT_PORTS[kind]
    if (url.username) result.username = decodeURIComponent(url.username)
    if (url.password) result.password = decodeURIComponent(url.password)
    const database = decodeURIComponent(url.pathname.slice(1))
    if (database) result.database = database
    const sslmode = url.searchParams.get('sslmode')
    if (sslmode) {
      result.ssl_mode = sslmode
      if (TLS_MODES.has(sslmode)) result.ssl_enabled = true
    }
    return result
  } catch (e) {
    console.error('Failed to parse URL:', e)
    return null
  }
}
