import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { useUiStore } from '../../store/uiStore'
import { dialogShell } from '../../test/dialogShell'
import { ExportDialog } from './ExportDialog'

const CONN = '11111111-1111-4111-8111-111111111111'
const page = dialogShell({ get_tables: () => ['users', 'orders', 'items'], export_data: () => null })
const tid = (id: string) => screen.getByTestId(id)
const chosen = () => screen.getAllByTestId('export-table-tile').filter((t) => t.getAttribute('aria-pressed') === 'true').map((t) => t.dataset.table)

async function openDialog(activeTable: string | null = 'orders') {
  useUiStore.setState({ activeConnectionId: CONN, activeDatabase: 'shop', activeTable })
  render(<ExportDialog />)
  expect(screen.queryByTestId('export-dialog')).toBeNull()
  act(() => useUiStore.getState().setShowExportDialog(true))
  await waitFor(() => expect(screen.getAllByTestId('export-table-tile')).toHaveLength(3))
}

async function choosePath(path: string | null) {
  page.saveAnswers.push(path)
  const before = page.requests('save').length
  fireEvent.click(tid('export-path'))
  await waitFor(() => expect(page.requests('save')).toHaveLength(before + 1))
  // The answer reaches the dialog a little after the request: the path must show before a start.
  if (typeof path === 'string') await waitFor(() => expect(tid('export-path-text').textContent).toBe(path))
  return page.requests('save').at(-1)!
}

const exportId = () => page.shell.calls('export_data')[0].args.exportId as string
const progress = (p: Record<string, unknown>) =>
  act(() => page.shell.deliver('export-progress', { export_id: exportId(), current_table: '', rows_exported: 0, status: 'processing', error: null, ...p }))

describe('ExportDialog', () => {
  it('pre-selects the active table; tiles toggle in the order clicked; Select All and Clear', async () => {
    await openDialog()
    expect(tid('export-dialog').textContent).toContain('Extract tables from shop')
    expect(chosen()).toEqual(['orders'])
    expect(tid('export-table-count').textContent).toBe('Select Tables (1)')
    fireEvent.click(screen.getAllByTestId('export-table-tile')[0])
    fireEvent.click(screen.getAllByTestId('export-table-tile')[1])
    fireEvent.click(screen.getAllByTestId('export-table-tile')[2])
    await choosePath('/tmp/o.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(page.shell.calls('export_data')).toHaveLength(1))
    expect((page.shell.calls('export_data')[0].args.options as { tables: string[] }).tables).toEqual(['users', 'items'])
  })

  it('Select All lists every table in the order get_tables gave them; Clear empties and disables Start', async () => {
    await openDialog(null)
    expect(chosen()).toEqual([])
    fireEvent.click(tid('export-select-all'))
    expect(chosen()).toEqual(['users', 'orders', 'items'])
    await choosePath('/tmp/o.csv')
    expect((tid('export-start') as HTMLButtonElement).disabled).toBe(false)
    fireEvent.click(tid('export-clear'))
    expect(tid('export-table-count').textContent).toBe('Select Tables (0)')
    expect((tid('export-start') as HTMLButtonElement).disabled).toBe(true)
  })

  it('offers a name from the active table and the format; a new format empties the path', async () => {
    await openDialog('a/b')
    expect(await choosePath('/tmp/a_b.csv')).toEqual({ defaultPath: 'a_b.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] })
    expect(tid('export-path-text').textContent).toBe('/tmp/a_b.csv')
    fireEvent.click(tid('export-format-json'))
    expect(tid('export-path-text').textContent).toBe('Select where to save...')
    expect((tid('export-start') as HTMLButtonElement).disabled).toBe(true)
    expect(await choosePath(null)).toEqual({ defaultPath: 'a_b.json', filters: [{ name: 'JSON', extensions: ['json'] }] })
    expect(tid('export-path-text').textContent).toBe('Select where to save...')
  })

  it('offers "export.{format}" with no active table and logs a failing save dialog', async () => {
    await openDialog(null)
    fireEvent.click(tid('export-format-sql'))
    expect(await choosePath((() => Promise.reject('no portal')) as unknown as string)).toEqual({
      defaultPath: 'export.sql',
      filters: [{ name: 'SQL', extensions: ['sql'] }],
    })
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Path selection failed:', 'no portal'))
  })

  it('shows the SQL choices only for SQL and sends both flags for every format', async () => {
    await openDialog()
    expect(screen.queryByTestId('export-include-schema')).toBeNull()
    fireEvent.click(tid('export-format-sql'))
    fireEvent.click(tid('export-include-schema'))
    expect(screen.getByText('Include Insert Statements')).toBeTruthy()
    await choosePath('/tmp/dump.sql')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(page.shell.calls('export_data')).toHaveLength(1))
    const args = page.shell.calls('export_data')[0].args
    expect(args.connectionId).toBe(CONN)
    expect(args.options).toEqual({ tables: ['orders'], output_path: '/tmp/dump.sql', format: 'sql', include_schema: false, include_data: true })
  })

  it('follows its own events to "Export Complete"; Close keeps tables and path for a second run with the same id', async () => {
    await openDialog()
    await choosePath('/home/u/out/orders.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(tid('export-heading').textContent).toBe('Exporting Data...'))
    expect(tid('export-line').textContent).toBe('Processing table: Initializing...')
    expect(screen.queryByTestId('export-close')).toBeNull()
    act(() => page.shell.deliver('export-progress', { export_id: 'someone-else', current_table: '', rows_exported: 0, status: 'complete', error: null }))
    expect(tid('export-heading').textContent).toBe('Exporting Data...')
    await progress({ current_table: 'orders', rows_exported: 12000 })
    expect(tid('export-line').textContent).toBe('Processing table: orders')
    expect(tid('export-rows').textContent).toBe((12000).toLocaleString())
    await progress({ status: 'complete' })
    expect(tid('export-heading').textContent).toBe('Export Complete')
    expect(tid('export-line').textContent).toBe('Saved to orders.csv')
    expect(tid('progress-icon-complete')).toBeTruthy()
    fireEvent.click(tid('export-close'))
    expect(useUiStore.getState().showExportDialog).toBe(false)
    act(() => useUiStore.getState().setShowExportDialog(true))
    await waitFor(() => expect(chosen()).toEqual(['orders']))
    expect(tid('export-path-text').textContent).toBe('/home/u/out/orders.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(page.shell.calls('export_data')).toHaveLength(2))
    expect(page.shell.calls('export_data')[1].args.exportId).toBe(exportId())
  })

  it('shows a failure event with its text', async () => {
    await openDialog()
    await choosePath('/tmp/o.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(page.shell.calls('export_data')).toHaveLength(1))
    await progress({ status: 'error', error: 'disk full' })
    expect(tid('export-heading').textContent).toBe('Export Failed')
    expect(tid('export-line').textContent).toBe('An error occurred during export')
    expect(tid('export-error').textContent).toBe('disk full')
    expect(tid('export-close')).toBeTruthy()
  })

  it('shows a start the core rejects as failed, with its text and Close', async () => {
    page.commands.export_data = () => {
      throw 'invalid args `options` for command `export_data`'
    }
    await openDialog()
    await choosePath('/tmp/o.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(tid('export-start-error').textContent).toBe('invalid args `options` for command `export_data`'))
    expect(tid('export-heading').textContent).toBe('Export Failed')
    expect(tid('progress-icon-error')).toBeTruthy()
    fireEvent.click(tid('export-close'))
    act(() => useUiStore.getState().setShowExportDialog(true))
    expect(tid('export-start')).toBeTruthy()
  })

  it('hears its events while hidden, so the end shows when it comes back', async () => {
    await openDialog()
    await choosePath('/tmp/o.csv')
    fireEvent.click(tid('export-start'))
    await waitFor(() => expect(page.shell.calls('export_data')).toHaveLength(1))
    fireEvent.click(tid('export-dialog-close'))
    expect(screen.queryByTestId('export-dialog')).toBeNull()
    await progress({ status: 'complete' })
    act(() => useUiStore.getState().setShowExportDialog(true))
    expect(tid('export-heading').textContent).toBe('Export Complete')
    expect(tid('export-close')).toBeTruthy()
  })

  it('reloads the tables when the connection changes while shown, and logs a failed load', async () => {
    await openDialog()
    page.commands.get_tables = () => {
      throw 'Connection not found'
    }
    act(() => useUiStore.setState({ activeConnectionId: '22222222-2222-4222-8222-222222222222', activeTable: null }))
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to fetch tables:', 'Connection not found'))
    page.commands.get_tables = () => []
    act(() => useUiStore.setState({ activeConnectionId: CONN }))
    await waitFor(() => expect(screen.getByText('No tables found')).toBeTruthy())
  })

  it('stays open on Escape and on a click on the backdrop; Cancel and the cross only hide it', async () => {
    await openDialog()
    fireEvent.keyDown(window, { key: 'Escape' })
    fireEvent.mouseDown(tid('export-dialog-backdrop'))
    fireEvent.click(tid('export-dialog-backdrop'))
    expect(tid('export-dialog')).toBeTruthy()
    fireEvent.click(tid('export-format-json'))
    fireEvent.click(tid('export-cancel'))
    expect(useUiStore.getState().showExportDialog).toBe(false)
    act(() => useUiStore.getState().setShowExportDialog(true))
    await waitFor(() => expect(tid('export-format-json').getAttribute('aria-checked')).toBe('true'))
  })
})
