import { afterEach, describe, expect, it, vi } from 'vitest'
import { parseConnectionUrl, type ParsedConnectionUrl } from './urlParser'

afterEach(() => vi.restoreAllMocks())

const cases: [string, ParsedConnectionUrl | null][] = [
  [
    'postgresql://user:p%40ss@localhost:5433/db?sslmode=require',
    { db_type: 'Postgres', host: 'localhost', port: 5433, username: 'user', password: 'p@ss', database: 'db', ssl_mode: 'require', ssl_enabled: true },
  ],
  ['postgres://me@db.example/shop', { db_type: 'Postgres', host: 'db.example', port: 5432, username: 'me', database: 'shop' }],
  ['mysql://root:secret@127.0.0.1/shop', { db_type: 'MySql', host: '127.0.0.1', port: 3306, username: 'root', password: 'secret', database: 'shop' }],
  ['mariadb://app@db:3307/', { db_type: 'MySql', host: 'db', port: 3307, username: 'app' }],
  ['MySQL://u@h/x', { db_type: 'MySql', host: 'h', port: 3306, username: 'u', database: 'x' }],
  // Percent-encoded user, password and database are decoded.
  ['postgres://J%C3%BCrgen:a%2Fb%3Ac@h/my%20db', { db_type: 'Postgres', host: 'h', port: 5432, username: 'Jürgen', password: 'a/b:c', database: 'my db' }],
  // An IPv6 host loses its brackets.
  ['postgres://u@[::1]:6543/d', { db_type: 'Postgres', host: '::1', port: 6543, username: 'u', database: 'd' }],
  ['mysql://[2001:db8::5]/d', { db_type: 'MySql', host: '2001:db8::5', port: 3306, database: 'd' }],
  // Only the first slash of the path goes: the rest is the database's name.
  ['postgres://h//odd', { db_type: 'Postgres', host: 'h', port: 5432, database: '/odd' }],
  // sslmode carries over; the modes that ask for TLS switch it on.
  ['postgres://h/d?sslmode=verify-full', { db_type: 'Postgres', host: 'h', port: 5432, database: 'd', ssl_mode: 'verify-full', ssl_enabled: true }],
  ['postgres://h/d?sslmode=prefer', { db_type: 'Postgres', host: 'h', port: 5432, database: 'd', ssl_mode: 'prefer', ssl_enabled: true }],
  ['postgres://h/d?sslmode=verify-ca', { db_type: 'Postgres', host: 'h', port: 5432, database: 'd', ssl_mode: 'verify-ca', ssl_enabled: true }],
  ['postgres://h/d?sslmode=disable', { db_type: 'Postgres', host: 'h', port: 5432, database: 'd', ssl_mode: 'disable' }],
  // SQLite: the rest of the text as it stands, without three slashes right after the scheme.
  ['sqlite:///tmp/x.db', { db_type: 'Sqlite', database: 'tmp/x.db' }],
  ['sqlite:////var/data/app.db', { db_type: 'Sqlite', database: '/var/data/app.db' }],
  ['sqlite:notes.db', { db_type: 'Sqlite', database: 'notes.db' }],
  ['sqlite:my%20file.db', { db_type: 'Sqlite', database: 'my%20file.db' }],
  // Not a URL of a kind we open.
  ['ftp://x/y', null],
  ['https://example.com/db', null],
  ['SQLite:notes.db', null],
  ['not a url', null],
  ['', null],
  ['postgres://h:99999/d', null],
]

describe('parseConnectionUrl', () => {
  it.each(cases)('%s', (text, expected) => {
    expect(parseConnectionUrl(text)).toEqual(expected)
  })

  it('gives null and logs when a part does not decode', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(parseConnectionUrl('postgres://u:%E0%A4%A@h/d')).toBeNull()
    expect(log).toHaveBeenCalledWith('Failed to parse URL:', expect.anything())
  })
})
