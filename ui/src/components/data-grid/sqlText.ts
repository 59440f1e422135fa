// SQL text the grid writes: identifier and literal quoting per database kind (the same rule the
// core's builders follow), and the copies of a row as CSV and as an INSERT.
import type { CellValue, DatabaseType, TableColumnStructure } from '../../api/records'

// A table as a statement names it: schema-qualified on PostgreSQL when the tab has a schema.
export interface TableName {
  name: string
  schema?: string | null
}

export function quoteIdentifier(name: string, kind: DatabaseType): string {
  return kind === 'MySql' ? '`' + name.replaceAll('`', '``') + '`' : '"' + name.replaceAll('"', '""') + '"'
}

// Single quotes doubled; MySQL also doubles backslashes. A PostgreSQL text holding a backslash is
// written E'...' with backslashes doubled, so its meaning does not hang on
// standard_conforming_strings.
export function quoteLiteral(text: string, kind: DatabaseType): string {
  const backslash = text.includes('\\')
  const escape = kind === 'Postgres' && backslash
  let body = text.replaceAll("'", "''")
  if (kind === 'MySql' || escape) body = body.replaceAll('\\', '\\\\')
  return `${escape ? 'E' : ''}'${body}'`
}

export function quoteTable(table: TableName, kind: DatabaseType): string {
  const name = quoteIdentifier(table.name, kind)
  return kind === 'Postgres' && table.schema ? `${quoteIdentifier(table.schema, kind)}.${name}` : name
}

// The text a cell shows and is compared by: empty for null, numbers in their decimal form.
export function shownText(value: CellValue | undefined): string {
  if (value === null || value === undefined) return ''
  return typeof value === 'string' ? value : String(value)
}

export function sameValue(a: CellValue | undefined, b: CellValue | undefined): boolean {
  return shownText(a) === shownText(b)
}

// A value in a statement: NULL, a quoted text, or a number's or boolean's own text.
export function sqlValue(value: CellValue | undefined, kind: DatabaseType): string {
  if (value === null || value === undefined) return 'NULL'
  return typeof value === 'string' ? quoteLiteral(value, kind) : String(value)
}

// What a column holds, as far as writing a value back depends on it: bytes (shown as 0x + hex, or
// on MySQL a 16-byte value as a UUID), a boolean (shown as true or false), or anything else.
export type ColumnClass = 'binary' | 'boolean' | 'other'
export type ColumnClasses = ReadonlyMap<string, ColumnClass>

const MYSQL_BINARY = new Set(['tinyblob', 'blob', 'mediumblob', 'longblob', 'binary', 'varbinary'])
// Spatial values arrive as their stored bytes too.
const MYSQL_SPATIAL = new Set(['geometry', 'point', 'linestring', 'polygon', 'multipoint', 'multilinestring', 'multipolygon', 'geometrycollection'])

// The class of a column from the type the structure lists: PostgreSQL's data_type, MySQL's
// column type ("tinyint(1)", "varbinary(16)"), SQLite's declared type.
export function columnClass(dataType: string, kind: DatabaseType): ColumnClass {
  const t = dataType.trim().toLowerCase()
  if (kind === 'Postgres') return t === 'bytea' ? 'binary' : t === 'boolean' ? 'boolean' : 'other'
  if (kind === 'MySql') {
    // BOOLEAN is TINYINT(1), and the core reads every display width 1 TINYINT as a boolean.
    if (t === 'bool' || t === 'boolean' || /^tinyint\(1\)/.test(t)) return 'boolean'
    const base = t.split(/[\s(]/)[0]
    return MYSQL_BINARY.has(base) || MYSQL_SPATIAL.has(base) ? 'binary' : 'other'
  }
  if (t === 'bool' || t === 'boolean') return 'boolean'
  // BLOB affinity (a type naming BLOB, or none at all) keeps a blob a blob.
  const affinityBlob = t === '' || (t.includes('blob') && !t.includes('int') && !/char|clob|text/.test(t))
  return affinityBlob ? 'binary' : 'other'
}

export function columnClasses(columns: TableColumnStructure[], kind: DatabaseType): Map<string, ColumnClass> {
  return new Map(columns.map((c) => [c.name, columnClass(c.data_type, kind)]))
}

const HEX_BYTES = /^0x((?:[0-9a-fA-F]{2})*)$/
const UUID = /^([0-9a-fA-F]{8})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{4})-([0-9a-fA-F]{12})$/

// The hex digits of the bytes a binary cell's text stands for, or null for a text of another form.
function bytesOf(text: string, kind: DatabaseType): string | null {
  const hex = HEX_BYTES.exec(text)
  if (hex) return hex[1]
  const uuid = kind === 'MySql' ? UUID.exec(text) : null
  return uuid ? uuid.slice(1).join('') : null
}

function boolLiteral(on: boolean, kind: DatabaseType): string {
  if (kind === 'Postgres') return on ? 'TRUE' : 'FALSE'
  return on ? '1' : '0'
}

// A value as a statement the grid runs writes it, so the database stores what it held (or what
// was typed into a boolean or binary column), not the text the cell shows: bytes as a binary
// literal, true/false (any case) and 1/0 in a boolean column as the kind's boolean, numbers with
// every digit they arrived with. Any other text stays a quoted text.
export function storedValue(value: CellValue | undefined, kind: DatabaseType, cls: ColumnClass = 'other'): string {
  if (value === null || value === undefined) return 'NULL'
  if (cls === 'boolean') {
    if (typeof value === 'boolean') return boolLiteral(value, kind)
    if (typeof value === 'string') {
      const t = value.toLowerCase()
      if (t === 'true' || t === '1') return boolLiteral(true, kind)
      if (t === 'false' || t === '0') return boolLiteral(false, kind)
    }
  }
  if (cls === 'binary' && typeof value === 'string') {
    const hex = bytesOf(value, kind)
    if (hex !== null) return kind === 'Postgres' ? `'\\x${hex}'` : `X'${hex}'`
  }
  // -0 keeps its sign (String(-0) is "0").
  if (typeof value === 'number' && Object.is(value, -0)) return '-0.0'
  return sqlValue(value, kind)
}

export function rowAsCsv(values: CellValue[]): string {
  return values
    .map((v) => (v === null || v === undefined ? 'NULL' : typeof v === 'string' ? '"' + v.replaceAll('"', '""') + '"' : String(v)))
    .join(',')
}

// The copy a user pastes elsewhere: a fixed placeholder table and standard quoting.
export function rowAsInsert(values: CellValue[], columns: string[]): string {
  const names = columns.map((c) => '"' + c.replaceAll('"', '""') + '"').join(', ')
  const vals = values
    .map((v) => (v === null || v === undefined ? 'NULL' : typeof v === 'string' ? "'" + v.replaceAll("'", "''") + "'" : String(v)))
    .join(', ')
  return `INSERT INTO "table_name" (${names}) VALUES (${vals});`
}
