// The records that cross the bridge, as the core reads and writes them. Field names and order
// are the core's own (snake_case). Unsigned 64-bit counts arrive as `number` while a double holds
// them exactly and as `bigint` beyond that (the bridge parses losslessly).

export type U64 = number | bigint

export type DatabaseType = 'Postgres' | 'MySql' | 'Sqlite'

// One connection profile as `connect` and `test_connection` read it; the password travels apart.
export interface ConnectionConfig {
  id: string
  name: string
  db_type: DatabaseType
  host: string | null
  port: number | null
  username: string | null
  database: string | null
  ssl_enabled: boolean
  ssl_mode: string | null
  ssl_ca_path: string | null
  ssl_cert_path: string | null
  ssl_key_path: string | null
  ssh_enabled: boolean
  ssh_host: string | null
  ssh_port: number | null
  ssh_username: string | null
  ssh_auth_method: string | null
  ssh_password: string | null
  ssh_private_key_path: string | null
  environment: string | null
  color_tag: string | null
}

export interface FilterConfig {
  id: string
  column: string
  operator: string
  value: string
  enabled: boolean
}

// One cell: null, a boolean, a number (bigint when a double cannot hold it) or a text.
export type CellValue = null | boolean | number | bigint | string

export interface QueryResult {
  columns: string[]
  rows: CellValue[][]
  affected_rows: U64
  execution_time_ms: U64
  total_count: U64 | null
  page: number | null
  page_size: number | null
}

export interface TableColumnStructure {
  name: string
  data_type: string
  is_nullable: boolean
  default_value: string | null
  is_primary_key: boolean
  comment: string | null
}

export interface TableIndexStructure {
  name: string
  columns: string[]
  is_unique: boolean
  index_type: string
}

export interface TableConstraintStructure {
  name: string
  constraint_type: string
  definition: string
}

export interface TableStructure {
  columns: TableColumnStructure[]
  indexes: TableIndexStructure[]
  constraints: TableConstraintStructure[]
}

export interface TableMetadata {
  total_size: string | null
  data_size: string | null
  index_size: string | null
  comment: string | null
}

export type SidebarItemType = 'Table' | 'View' | 'Function' | 'Procedure'

export interface SidebarItem {
  name: string
  item_type: SidebarItemType
  schema: string | null
}

// Payloads of the four events of a streamed query.
export interface StreamingMetadata {
  query_id: string
  columns: string[]
}

export interface StreamingBatch {
  query_id: string
  rows: CellValue[][]
}

export interface StreamingComplete {
  query_id: string
  execution_time_ms: U64
  total_rows: U64
  affected_rows: U64
}

export interface QueryErrorPayload {
  error: string
  query_id: string
}

export type ExportFormat = 'csv' | 'sql' | 'json'

export interface ExportOptions {
  tables: string[]
  output_path: string
  format: ExportFormat
  include_schema: boolean
  include_data: boolean
}

export type ProgressStatus = 'processing' | 'complete' | 'error'

export interface ExportProgress {
  export_id: string
  current_table: string
  rows_exported: U64
  status: ProgressStatus
  error: string | null
}

export interface CsvImportOptions {
  file_path: string
  table_name: string
  create_table_if_missing: boolean
  // CSV column name (or position) to table column; empty maps each header column to its name.
  column_mapping: Record<string, string>
  has_header: boolean
  delimiter: string
  skip_rows: number
  batch_size: number
}

export interface SqlImportOptions {
  file_path: string
  // true (the default): stop at the first failing statement.
  stop_on_error?: boolean
}

export interface ImportProgress {
  import_id: string
  rows_processed: U64
  total_rows: U64 | null
  percentage: number | null
  status: ProgressStatus
  error: string | null
}
