// SQL text the grid writes: identifier and literal quoting per database kind (the same rule the
// core's builders follow), and the copies of a row as CSV and as an INSERT.
import type { CellValue, DatabaseType } from '../../api/records'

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
