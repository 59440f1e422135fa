// Typed wrappers of the core's 21 commands. Each sends its arguments under the command's own
// camelCase keys through the bridge and resolves with the command's JSON result; a rejection
// carries the core's error text.
import { invoke } from '../bridge'
import type {
  ConnectionConfig,
  CsvImportOptions,
  ExportFormat,
  ExportOptions,
  FilterConfig,
  QueryResult,
  SidebarItem,
  SqlImportOptions,
  TableMetadata,
  TableStructure,
  U64,
} from './records'

export const COMMAND_NAMES = [
  'connect',
  'test_connection',
  'switch_database',
  'disconnect',
  'get_databases',
  'get_tables',
  'get_sidebar_items',
  'get_table_structure',
  'get_table_metadata',
  'get_table_data',
  'get_table_count',
  'execute_query',
  'execute_query_streaming',
  'cancel_query',
  'execute_mutations',
  'create_database',
  'export_data',
  'export_table_data',
  'preview_csv',
  'import_csv',
  'import_sql_dump',
  'text_to_sql',
] as const

export type CommandName = (typeof COMMAND_NAMES)[number]

function call<T>(command: CommandName, args: object): Promise<T> {
  return invoke<T>(command, args as Record<string, unknown>)
}

export type SortDirection = 'ASC' | 'DESC'

// A table outside the default schema is named with its schema; absent means the default.
export interface TableRef {
  connectionId: string
  tableName: string
  schema?: string | null
}

export interface TableView extends TableRef {
  filters?: FilterConfig[] | null
  sortColumn?: string | null
  sortDirection?: SortDirection | null
}

export const connect = (a: { config: ConnectionConfig; password: string | null }) => call<null>('connect', a)

export const testConnection = (a: { config: ConnectionConfig; password: string | null }) =>
  call<null>('test_connection', a)

export const disconnect = (a: { connectionId: string }) => call<null>('disconnect', a)

export const switchDatabase = (a: { connectionId: string; dbName: string }) => call<null>('switch_database', a)

export const getDatabases = (a: { connectionId: string }) => call<string[]>('get_databases', a)

export const getTables = (a: { connectionId: string }) => call<string[]>('get_tables', a)

export const getSidebarItems = (a: { connectionId: string }) => call<SidebarItem[]>('get_sidebar_items', a)

export const getTableStructure = (a: TableRef) => call<TableStructure>('get_table_structure', a)

export const getTableMetadata = (a: TableRef) => call<TableMetadata>('get_table_metadata', a)

export const getTableData = (a: TableView & { limit: number; offset: number }) =>
  call<QueryResult>('get_table_data', a)

export const getTableCount = (a: TableRef & { filters?: FilterConfig[] | null }) => call<U64>('get_table_count', a)

export const executeQuery = (a: { connectionId: string; sql: string; page?: number | null; pageSize?: number | null }) =>
  call<QueryResult>('execute_query', a)

export const executeQueryStreaming = (a: { connectionId: string; queryId: string; sql: string }) =>
  call<null>('execute_query_streaming', a)

export const cancelQuery = (a: { queryId: string }) => call<null>('cancel_query', a)

export const executeMutations = (a: { connectionId: string; statements: string[] }) =>
  call<U64>('execute_mutations', a)

export const createDatabase = (a: { connectionId: string; dbName: string }) => call<null>('create_database', a)

export const exportData = (a: { connectionId: string; exportId: string; options: ExportOptions }) =>
  call<null>('export_data', a)

export const exportTableData = (a: TableView & { format: ExportFormat; filePath: string }) =>
  call<U64>('export_table_data', a)

export const previewCsv = (a: { filePath: string; delimiter: string; hasHeader: boolean; skipRows: number }) =>
  call<string[][]>('preview_csv', a)

export const importCsv = (a: { connectionId: string; importId: string; options: CsvImportOptions }) =>
  call<null>('import_csv', a)

export const importSqlDump = (a: { connectionId: string; importId: string; options: SqlImportOptions }) =>
  call<null>('import_sql_dump', a)

export const textToSql = (a: { connectionId: string; prompt: string }) => call<string>('text_to_sql', a)
