// The connection dialog's form, and what it turns into: the profile sent to the core for a test
// or a connect, and the record saved after a connect succeeded. Neither password is ever part of
// the saved record.
import type { ConnectionConfig, DatabaseType } from '../../api/records'
import type { ColorTag, Environment, SavedConnection, SshAuthMethod, SslMode } from '../../store/records'
import { T } from '../../texts'

export interface ConnectionForm {
  type: DatabaseType
  name: string
  host: string
  port: string
  user: string
  password: string
  database: string
  color: ColorTag
  environment: Environment
  sshEnabled: boolean
  sshHost: string
  sshPort: string
  sshUser: string
  sshAuth: SshAuthMethod
  sshPassword: string
  sshKeyPath: string
  sslEnabled: boolean
  sslMode: SslMode
  sslCaPath: string
  sslCertPath: string
  sslKeyPath: string
}

export function defaultForm(): ConnectionForm {
  return {
    type: 'Postgres',
    name: '',
    host: '127.0.0.1',
    port: '5432',
    user: '',
    password: '',
    database: '',
    color: 'blue',
    environment: 'local',
    sshEnabled: false,
    sshHost: '',
    sshPort: '22',
    sshUser: '',
    sshAuth: 'password',
    sshPassword: '',
    sshKeyPath: '',
    sslEnabled: false,
    sslMode: 'prefer',
    sslCaPath: '',
    sslCertPath: '',
    sslKeyPath: '',
  }
}

// The port a driver sets when it is chosen; SQLite leaves the field as it is.
export const DRIVER_PORTS: Record<DatabaseType, string | null> = { Postgres: '5432', MySql: '3306', Sqlite: null }

export const SSL_MODES: readonly SslMode[] = ['disable', 'prefer', 'require', 'verify-ca', 'verify-full']

// A port text read as a decimal integer: leading white space skipped, reading stops at the first
// non-digit; no digits gives null.
export function readPort(text: string): number | null {
  const m = /^\s*(\d+)/.exec(text)
  return m ? Number(m[1]) : null
}

const orNull = (text: string): string | null => (text === '' ? null : text)

export function buildConfig(form: ConnectionForm, id: string): ConnectionConfig {
  const server = form.type !== 'Sqlite'
  return {
    id,
    name: form.name || T.connectionDialog.untitled,
    db_type: form.type,
    host: server ? form.host : null,
    port: server ? readPort(form.port) : null,
    username: server ? form.user : null,
    database: form.database,
    ssl_enabled: form.sslEnabled,
    ssl_mode: form.sslMode,
    ssl_ca_path: orNull(form.sslCaPath),
    ssl_cert_path: orNull(form.sslCertPath),
    ssl_key_path: orNull(form.sslKeyPath),
    ssh_enabled: form.sshEnabled,
    ssh_host: orNull(form.sshHost),
    ssh_port: form.sshEnabled ? readPort(form.sshPort) : null,
    ssh_username: orNull(form.sshUser),
    ssh_auth_method: form.sshAuth,
    ssh_password: orNull(form.sshPassword),
    ssh_private_key_path: orNull(form.sshKeyPath),
    environment: form.environment,
    color_tag: form.color,
  }
}

// The database password beside the profile: null when the field is empty.
export function passwordArgument(form: ConnectionForm): string | null {
  return orNull(form.password)
}

// The record without its undefined keys: stored records leave absent values out.
function withoutAbsent<R extends object>(record: R): R {
  return Object.fromEntries(Object.entries(record).filter(([, v]) => v !== undefined)) as R
}

// A value worth keeping: neither absent nor empty nor 0.
function kept<V extends string | number>(value: V | null): V | undefined {
  return value === null || value === '' || value === 0 ? undefined : value
}

// The record saved after `config` connected. Keys with no value are left out; no password of
// either kind is copied.
export function buildSavedConnection(config: ConnectionConfig, form: ConnectionForm): SavedConnection {
  const saved: SavedConnection = {
    id: config.id,
    name: config.name,
    type: config.db_type,
    host: kept(config.host),
    port: kept(config.port),
    username: kept(config.username),
    database: kept(config.database),
    ssl_enabled: config.ssl_enabled,
    ssl_mode: config.ssl_mode as SslMode,
    ssl_ca_path: kept(form.sslCaPath),
    ssl_cert_path: kept(form.sslCertPath),
    ssl_key_path: kept(form.sslKeyPath),
    ssh_enabled: config.ssh_enabled,
    ssh_host: kept(config.ssh_host),
    ssh_port: kept(config.ssh_port),
    ssh_username: kept(config.ssh_username),
    ssh_auth_method: config.ssh_auth_method as SshAuthMethod,
    ssh_private_key_path: kept(form.sshKeyPath),
    environment: config.environment as Environment,
    color: config.color_tag as ColorTag,
  }
  return withoutAbsent(saved)
}

// Values that fill the form from outside: a connection being edited, or a parsed URL.
export interface FormValues {
  db_type?: DatabaseType
  host?: string
  port?: number | string
  username?: string
  password?: string
  database?: string
  ssl_enabled?: boolean
  ssl_mode?: string
}

// What "Edit" carries from a saved record into the dialog: the type, the address, the user, the
// database and the SSL switch.
export function editValues(c: SavedConnection): Partial<SavedConnection> {
  const values: Partial<SavedConnection> = {
    type: c.type,
    host: c.host,
    port: c.port,
    username: c.username,
    database: c.database,
    ssl_enabled: c.ssl_enabled,
  }
  return withoutAbsent(values)
}

// The prefilled values, read into the form's terms.
export function valuesOfSaved(saved: Partial<SavedConnection> & { db_type?: DatabaseType; password?: string }): FormValues {
  return {
    db_type: saved.db_type ?? saved.type,
    host: saved.host,
    port: saved.port,
    username: saved.username,
    password: saved.password,
    database: saved.database,
    ssl_enabled: saved.ssl_enabled,
  }
}

const given = (v: string | number | undefined | null): v is string | number => v !== undefined && v !== null && v !== ''

// Only the values given (present and not empty) change the form; choosing the type this way
// does not touch the port.
export function applyValues(form: ConnectionForm, values: FormValues): ConnectionForm {
  const next = { ...form }
  if (values.db_type) next.type = values.db_type
  if (given(values.host)) next.host = values.host
  if (given(values.port)) next.port = String(values.port)
  if (given(values.username)) next.user = values.username
  if (given(values.password)) next.password = values.password
  if (given(values.database)) next.database = values.database
  if (values.ssl_enabled === true) next.sslEnabled = true
  if (values.ssl_mode && (SSL_MODES as readonly string[]).includes(values.ssl_mode)) next.sslMode = values.ssl_mode as SslMode
  return next
}
