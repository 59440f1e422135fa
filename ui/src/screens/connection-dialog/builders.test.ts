import { describe, expect, it } from 'vitest'
import { applyValues, buildConfig, buildSavedConnection, defaultForm, editValues, passwordArgument, readPort, type ConnectionForm } from './builders'

const ID = '00000000-0000-4000-8000-000000000001'
const form = (fields: Partial<ConnectionForm> = {}): ConnectionForm => ({ ...defaultForm(), ...fields })

describe('readPort', () => {
  it.each([
    ['5432', 5432],
    ['  3307', 3307],
    ['15x', 15],
    ['12 34', 12],
    ['', null],
    ['abc', null],
    ['-5', null],
    ['+5', null],
  ] as const)('%j gives %j', (text, port) => expect(readPort(text)).toBe(port))
})

describe('buildConfig', () => {
  it('sends the defaults as the core reads them, 21 keys in order', () => {
    const c = buildConfig(form(), ID)
    expect(Object.keys(c)).toEqual([
      'id', 'name', 'db_type', 'host', 'port', 'username', 'database', 'ssl_enabled', 'ssl_mode', 'ssl_ca_path',
      'ssl_cert_path', 'ssl_key_path', 'ssh_enabled', 'ssh_host', 'ssh_port', 'ssh_username', 'ssh_auth_method',
      'ssh_password', 'ssh_private_key_path', 'environment', 'color_tag',
    ])
    expect(c).toEqual({
      id: ID, name: 'Untitled Connection', db_type: 'Postgres', host: '127.0.0.1', port: 5432, username: '', database: '',
      ssl_enabled: false, ssl_mode: 'prefer', ssl_ca_path: null, ssl_cert_path: null, ssl_key_path: null,
      ssh_enabled: false, ssh_host: null, ssh_port: null, ssh_username: null, ssh_auth_method: 'password',
      ssh_password: null, ssh_private_key_path: null, environment: 'local', color_tag: 'blue',
    })
    expect(passwordArgument(form())).toBeNull()
    expect(passwordArgument(form({ password: ' ' }))).toBe(' ')
  })

  it('sends no address, port or user for SQLite, and the switches as they stand', () => {
    const c = buildConfig(form({ type: 'Sqlite', database: '/tmp/a.db', port: '3306', sshEnabled: true, sslEnabled: true }), ID)
    expect(c).toMatchObject({ host: null, port: null, username: null, database: '/tmp/a.db', ssh_enabled: true, ssl_enabled: true })
  })

  it('reads the SSH port only while SSH is on', () => {
    expect(buildConfig(form({ sshPort: '2222' }), ID).ssh_port).toBeNull()
    expect(buildConfig(form({ sshEnabled: true, sshPort: ' 2222' }), ID).ssh_port).toBe(2222)
    expect(buildConfig(form({ sshEnabled: true, sshPort: 'x' }), ID).ssh_port).toBeNull()
  })

  it('keeps typed texts as they are and empties as null only where the profile says so', () => {
    const c = buildConfig(form({ host: '', user: '', port: 'none', sshHost: 'jump', sshPassword: 'pw', sslCaPath: '/ca.pem' }), ID)
    expect(c).toMatchObject({ host: '', username: '', port: null, ssh_host: 'jump', ssh_password: 'pw', ssl_ca_path: '/ca.pem' })
  })
})

describe('buildSavedConnection', () => {
  it('leaves out empty, null and 0 values and never holds a password', () => {
    const f = form({
      name: 'Prod', host: '', port: '0', user: 'me', password: 'secret', database: 'shop', color: 'red', environment: 'production',
      sshEnabled: true, sshHost: 'jump', sshPort: '22', sshUser: 'ops', sshPassword: 'ssh-secret', sslKeyPath: '/k.pem',
    })
    const saved = buildSavedConnection(buildConfig(f, ID), f)
    expect(saved).toEqual({
      id: ID, name: 'Prod', type: 'Postgres', username: 'me', database: 'shop', ssl_enabled: false, ssl_mode: 'prefer',
      ssl_key_path: '/k.pem', ssh_enabled: true, ssh_host: 'jump', ssh_port: 22, ssh_username: 'ops', ssh_auth_method: 'password',
      environment: 'production', color: 'red',
    })
    expect(JSON.stringify(saved)).not.toMatch(/secret/)
  })

  it('keeps a SQLite file path as the database', () => {
    const f = form({ type: 'Sqlite', database: '/data/app.db' })
    expect(buildSavedConnection(buildConfig(f, ID), f)).toMatchObject({ type: 'Sqlite', database: '/data/app.db' })
    expect(buildSavedConnection(buildConfig(f, ID), f)).not.toHaveProperty('host')
  })
})

describe('applyValues', () => {
  it('changes only the values given; the type alone leaves the port', () => {
    const f = applyValues(form(), { db_type: 'MySql', host: '127.0.0.1', database: 'shop', username: '' })
    expect(f).toMatchObject({ type: 'MySql', host: '127.0.0.1', port: '5432', database: 'shop', user: '' })
  })

  it('switches SSL on only for true and takes only the modes it knows', () => {
    expect(applyValues(form(), { ssl_enabled: false }).sslEnabled).toBe(false)
    expect(applyValues(form(), { ssl_enabled: true, ssl_mode: 'verify-full' })).toMatchObject({ sslEnabled: true, sslMode: 'verify-full' })
    expect(applyValues(form(), { ssl_mode: 'allow' }).sslMode).toBe('prefer')
    expect(applyValues(form(), { port: 3306 }).port).toBe('3306')
  })

  it('"Edit" carries the type, address, user, database and SSL switch only', () => {
    expect(
      editValues({ id: ID, name: 'x', type: 'MySql', host: 'h', port: 3307, username: 'u', database: 'd', ssl_enabled: true, color: 'red', ssh_enabled: true }),
    ).toEqual({ type: 'MySql', host: 'h', port: 3307, username: 'u', database: 'd', ssl_enabled: true })
  })
})
