import { afterEach, expect, it } from 'vitest'
import { installFakeShell } from '../test/fakeShell'
import * as api from './commands'

afterEach(() => installFakeShell().uninstall())

const cfg = { id: 'i', name: 'n', db_type: 'Sqlite' } as never
const calls: [keyof typeof api, object, string][] = [
  ['connect', { config: cfg, password: null }, 'connect'],
  ['testConnection', { config: cfg, password: 'p' }, 'test_connection'],
  ['switchDatabase', { connectionId: 'c', dbName: 'd' }, 'switch_database'],
  ['disconnect', { connectionId: 'c' }, 'disconnect'],
  ['getDatabases', { connectionId: 'c' }, 'get_databases'],
  ['getTables', { connectionId: 'c' }, 'get_tables'],
  ['getSidebarItems', { connectionId: 'c' }, 'get_sidebar_items'],
  ['getTableStructure', { connectionId: 'c', tableName: 't', schema: 's' }, 'get_table_structure'],
  ['getTableMetadata', { connectionId: 'c', tableName: 't' }, 'get_table_metadata'],
  ['getTableData', { connectionId: 'c', tableName: 't', limit: 100, offset: 0, filters: [], sortColumn: 'a', sortDirection: 'DESC' }, 'get_table_data'],
  ['getTableCount', { connectionId: 'c', tableName: 't', filters: null }, 'get_table_count'],
  ['executeQuery', { connectionId: 'c', sql: 'select 1', page: 1, pageSize: 10 }, 'execute_query'],
  ['executeQueryStreaming', { connectionId: 'c', queryId: 'q', sql: 'select 1' }, 'execute_query_streaming'],
  ['cancelQuery', { queryId: 'q' }, 'cancel_query'],
  ['executeMutations', { connectionId: 'c', statements: ['delete from t'] }, 'execute_mutations'],
  ['createDatabase', { connectionId: 'c', dbName: 'd' }, 'create_database'],
  ['exportData', { connectionId: 'c', exportId: 'e', options: { tables: ['t'], output_path: '/tmp/x', format: 'csv', include_schema: true, include_data: true } }, 'export_data'],
  ['exportTableData', { connectionId: 'c', tableName: 't', format: 'json', filePath: '/tmp/x.json' }, 'export_table_data'],
  ['previewCsv', { filePath: '/tmp/a.csv', delimiter: ',', hasHeader: true, skipRows: 0 }, 'preview_csv'],
  ['importCsv', { connectionId: 'c', importId: 'i', options: {} }, 'import_csv'],
  ['importSqlDump', { connectionId: 'c', importId: 'i', options: { file_path: '/tmp/d.sql', stop_on_error: false } }, 'import_sql_dump'],
  ['textToSql', { connectionId: 'c', prompt: 'all users' }, 'text_to_sql'],
]

it('covers every command of the core once', () => {
  expect(new Set(calls.map((c) => c[2]))).toEqual(new Set(api.COMMAND_NAMES))
  expect(api.COMMAND_NAMES).toHaveLength(22)
})

it.each(calls)('%s sends %j as %s and resolves with the answer', async (fn, args, command) => {
  const shell = installFakeShell({ commands: { [command]: () => 18446744073709551615n } })
  const call = api[fn] as (a: object) => Promise<unknown>
  await expect(call(args)).resolves.toBe(18446744073709551615n)
  expect(shell.sent).toEqual([{ cmd: command, args }])
})
