import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { useUiStore } from '../../store/uiStore'
import { dialogShell } from '../../test/dialogShell'
import { ImportDialog, kindOf } from './ImportDialog'

const CONN = '11111111-1111-4111-8111-111111111111'
const page = dialogShell({ import_csv: () => null, import_sql_dump: () => null, get_sidebar_items: () => [] })
const tid = (id: string) => screen.getByTestId(id)
const startButton = () => tid('import-start') as HTMLButtonElement

async function openWith(path: string | string[] | null | (() => unknown)) {
  useUiStore.setState({ activeConnectionId: CONN, activeDatabase: 'shop' })
  render(<ImportDialog />)
  expect(screen.queryByTestId('import-dialog')).toBeNull()
  act(() => useUiStore.getState().setShowImportDialog(true))
  page.openAnswers.push(path)
  fireEvent.click(tid('import-choose'))
  await waitFor(() => expect(page.requests('open')).toHaveLength(1))
  if (typeof path === 'string') await waitFor(() => expect(tid('import-file-name')).toBeTruthy())
}

const importId = (cmd = 'import_csv') => page.shell.calls(cmd)[0].args.importId as string
const progress = (p: Record<string, unknown>, cmd = 'import_csv') =>
  act(() =>
    page.shell.deliver('import-progress', { import_id: importId(cmd), rows_processed: 0, total_rows: null, percentage: null, status: 'processing', error: null, ...p }),
  )

describe('kindOf', () => {
  it.each([
    ['/d/dump.sql', 'sql'],
    ['/d/DUMP.SQL', 'sql'],
    ['/d/x.Sql', 'sql'],
    ['/d/data.csv', 'csv'],
    ['/d/data.txt', 'csv'],
    ['/d/noextension', 'csv'],
    ['/d/sql', 'csv'],
  ])('%s is %s', (path, kind) => expect(kindOf(path)).toBe(kind))
})

describe('ImportDialog', () => {
  it('asks for one data file, shows its name, and needs a table name for CSV', async () => {
    await openWith('/home/u/data/people.csv')
    expect(page.requests('open')[0]).toEqual({ multiple: false, filters: [{ name: 'Data Files', extensions: ['csv', 'sql', 'txt'] }] })
    expect(tid('import-dialog').textContent).toContain('Import CSV or SQL dump into shop')
    expect(tid('import-file-name').textContent).toBe('people.csv')
    expect(startButton().disabled).toBe(true)
    fireEvent.change(tid('import-table-name'), { target: { value: 'people' } })
    expect(startButton().disabled).toBe(false)
  })

  it('sends the CSV options with the fixed skip, batch and mapping; Tab sends one tab character', async () => {
    await openWith('/d/people.txt')
    fireEvent.change(tid('import-table-name'), { target: { value: 'people' } })
    fireEvent.click(tid('import-create-table'))
    fireEvent.click(tid('import-has-header'))
    fireEvent.change(tid('import-separator'), { target: { value: '\t' } })
    expect(screen.getByText('Tab (\\t)')).toBeTruthy()
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_csv')).toHaveLength(1))
    const args = page.shell.calls('import_csv')[0].args
    expect(args.connectionId).toBe(CONN)
    expect(args.options).toEqual({
      file_path: '/d/people.txt',
      table_name: 'people',
      create_table_if_missing: false,
      has_header: false,
      delimiter: '\t',
      skip_rows: 0,
      batch_size: 1000,
      column_mapping: {},
    })
  })

  it('starts an SQL dump at once and sends the stop-on-error box', async () => {
    await openWith('/d/backup.SQL')
    expect(tid('import-sql-options').textContent).toContain('valid SQL for shop.')
    expect(startButton().disabled).toBe(false)
    fireEvent.click(tid('import-stop-on-error'))
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_sql_dump')).toHaveLength(1))
    expect(page.shell.calls('import_sql_dump')[0].args.options).toEqual({ file_path: '/d/backup.SQL', stop_on_error: true })
    await progress({ rows_processed: 100 }, 'import_sql_dump')
    await progress({ rows_processed: 140, total_rows: 140, percentage: 100, status: 'complete' }, 'import_sql_dump')
    expect(tid('import-heading').textContent).toBe('Import Successful')
    expect(tid('import-line').textContent).toBe('Processed 140 rows')
  })

  it('follows its own events, draws the bar only for a number, and Close forgets the file but keeps the options', async () => {
    await openWith('/d/people.csv')
    fireEvent.change(tid('import-table-name'), { target: { value: 'people' } })
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_csv')).toHaveLength(1))
    expect(tid('import-heading').textContent).toBe('Importing Data...')
    expect(tid('import-line').textContent).toBe('Total rows processed: 0')
    act(() =>
      page.shell.deliver('import-progress', { import_id: 'other', rows_processed: 9, total_rows: 9, percentage: 100, status: 'complete', error: null }),
    )
    expect(tid('import-heading').textContent).toBe('Importing Data...')
    await progress({ rows_processed: 2000 })
    expect(tid('import-line').textContent).toBe(`Total rows processed: ${(2000).toLocaleString()}`)
    expect(screen.queryByTestId('import-bar')).toBeNull()
    await progress({ rows_processed: 3000, percentage: 42.6 })
    expect(tid('import-bar').textContent).toBe('Progress43%')
    expect(screen.queryByTestId('import-close')).toBeNull()
    await progress({ rows_processed: 3, total_rows: 3, percentage: 100, status: 'complete' })
    expect(tid('import-heading').textContent).toBe('Import Successful')
    expect(tid('import-line').textContent).toBe('Processed 3 rows')
    expect(screen.queryByTestId('import-bar')).toBeNull()
    fireEvent.click(tid('import-close'))
    expect(useUiStore.getState().showImportDialog).toBe(false)
    act(() => useUiStore.getState().setShowImportDialog(true))
    expect(tid('import-choose')).toBeTruthy()
    page.openAnswers.push('/d/more.csv')
    fireEvent.click(tid('import-choose'))
    await waitFor(() => expect(tid('import-file-name').textContent).toBe('more.csv'))
    expect((tid('import-table-name') as HTMLInputElement).value).toBe('people')
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_csv')).toHaveLength(2))
    expect(page.shell.calls('import_csv')[1].args.importId).toBe(importId())
  })

  it.each([
    ['an SQL dump that completes', '/d/dump.sql', true, 'complete', 1],
    ['an SQL dump that fails part way', '/d/dump.sql', true, 'error', 1],
    ['a CSV import that may create its table', '/d/people.csv', true, 'complete', 1],
    ['a CSV import into an existing table only', '/d/people.csv', false, 'complete', 0],
  ] as const)('after %s the sidebar is fetched again as needed', async (_, path, create, status, times) => {
    await openWith(path)
    const cmd = path.endsWith('.sql') ? 'import_sql_dump' : 'import_csv'
    if (cmd === 'import_csv') {
      fireEvent.change(tid('import-table-name'), { target: { value: 'people' } })
      if (!create) fireEvent.click(tid('import-create-table'))
    }
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls(cmd)).toHaveLength(1))
    await progress({ rows_processed: 5 }, cmd)
    expect(page.shell.calls('get_sidebar_items')).toHaveLength(0)
    // The end may come while the dialog is hidden.
    fireEvent.click(tid('import-dialog-close'))
    await progress({ rows_processed: 5, status, error: status === 'error' ? 'syntax error' : null }, cmd)
    await waitFor(() => expect(page.shell.calls('get_sidebar_items')).toHaveLength(times))
    if (times) expect(page.shell.calls('get_sidebar_items')[0].args).toEqual({ connectionId: CONN })
    // Showing the ended import again fetches nothing more.
    act(() => useUiStore.getState().setShowImportDialog(true))
    await act(async () => {})
    expect(page.shell.calls('get_sidebar_items')).toHaveLength(times)
  })

  it('shows a failure event with the fixed line and its text', async () => {
    await openWith('/d/people.csv')
    fireEvent.change(tid('import-table-name'), { target: { value: 'missing' } })
    fireEvent.click(tid('import-create-table'))
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_csv')).toHaveLength(1))
    await progress({ status: 'error', error: 'no such table: missing' })
    expect(tid('import-heading').textContent).toBe('Import Failed')
    expect(tid('import-line').textContent).toBe('Something went wrong during import')
    expect(tid('import-error').textContent).toBe('no such table: missing')
    expect(tid('progress-icon-error')).toBeTruthy()
    expect(tid('import-close')).toBeTruthy()
  })

  it('shows a start the core rejects as failed, with its text and Close', async () => {
    page.commands.import_sql_dump = () => {
      throw 'invalid args `options` for command `import_sql_dump`: missing field `file_path`'
    }
    await openWith('/d/x.sql')
    fireEvent.click(startButton())
    await waitFor(() => expect(tid('import-start-error').textContent).toContain('missing field'))
    expect(tid('import-heading').textContent).toBe('Import Failed')
    expect(tid('import-close')).toBeTruthy()
  })

  it('hears its events while hidden; the close button keeps the step', async () => {
    await openWith('/d/big.csv')
    fireEvent.change(tid('import-table-name'), { target: { value: 'big' } })
    fireEvent.click(startButton())
    await waitFor(() => expect(page.shell.calls('import_csv')).toHaveLength(1))
    fireEvent.click(tid('import-dialog-close'))
    expect(screen.queryByTestId('import-dialog')).toBeNull()
    await progress({ rows_processed: 200000, total_rows: 200000, percentage: 100, status: 'complete' })
    act(() => useUiStore.getState().setShowImportDialog(true))
    expect(tid('import-heading').textContent).toBe('Import Successful')
    expect(tid('import-line').textContent).toBe(`Processed ${(200000).toLocaleString()} rows`)
    expect(tid('import-close')).toBeTruthy()
  })

  it('goes back to the choice through Change and Back; a cancelled or failing choice stays', async () => {
    await openWith(null)
    expect(tid('import-choose')).toBeTruthy()
    page.openAnswers.push(() => Promise.reject('portal gone'))
    fireEvent.click(tid('import-choose'))
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('File selection failed:', 'portal gone'))
    page.openAnswers.push('/d/a.csv')
    fireEvent.click(tid('import-choose'))
    await waitFor(() => expect(tid('import-change')).toBeTruthy())
    fireEvent.click(tid('import-change'))
    page.openAnswers.push('/d/a.csv')
    fireEvent.click(tid('import-choose'))
    await waitFor(() => expect(tid('import-back')).toBeTruthy())
    fireEvent.click(tid('import-back'))
    expect(tid('import-choose')).toBeTruthy()
    expect(screen.getByText('SQL DUMP')).toBeTruthy()
  })
})
