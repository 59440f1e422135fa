import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { FilterConfig } from '../../api'
import type { SortConfig } from '../../store/records'
import { dialogShell } from '../../test/dialogShell'
import { exposeTableExportToAutomation } from './automationMount'
import { TableExportDialog } from './TableExportDialog'

const CONN = '11111111-1111-4111-8111-111111111111'
const FILTERS: FilterConfig[] = [
  { id: 'a', column: 'n', operator: '>', value: '2', enabled: true },
  { id: 'b', column: 'n', operator: '=', value: '9', enabled: false },
]
const page = dialogShell({ export_table_data: () => 5 })
const tid = (id: string) => screen.getByTestId(id)

function mount(extra: { sort?: SortConfig | null; tableName?: string; schema?: string | null; onClose?: () => void } = {}) {
  const onClose = extra.onClose ?? vi.fn()
  const view = render(
    <TableExportDialog open onClose={onClose} connectionId={CONN} tableName={extra.tableName ?? 'orders'} schema={extra.schema} filters={FILTERS} sort={extra.sort} />,
  )
  return { onClose, view }
}

describe('TableExportDialog', () => {
  it('draws nothing while closed', () => {
    render(<TableExportDialog open={false} onClose={() => {}} connectionId={CONN} tableName="t" filters={[]} />)
    expect(screen.queryByTestId('table-export-dialog')).toBeNull()
  })

  it('asks for a path named after the table, sends the whole view, logs the count and closes', async () => {
    page.saveAnswers.push('/tmp/out/orders.json')
    const { onClose } = mount({ sort: { column: 'n', direction: 'DESC' }, schema: 'sales' })
    expect(tid('table-export-dialog').textContent).toContain('Export Table: orders')
    fireEvent.click(tid('table-export-format-json'))
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1))
    expect(page.requests('save')).toEqual([{ defaultPath: 'orders.json', filters: [{ name: 'JSON', extensions: ['json'] }] }])
    expect(page.shell.calls('export_table_data').map((c) => c.args)).toEqual([
      { connectionId: CONN, tableName: 'orders', schema: 'sales', filters: FILTERS, sortColumn: 'n', sortDirection: 'DESC', format: 'json', filePath: '/tmp/out/orders.json' },
    ])
    expect(console.log).toHaveBeenCalledWith('Successfully exported 5 rows to /tmp/out/orders.json')
  })

  it.each([
    ['no sort: no sort keys', undefined, {}],
    ['unsorted after the cycle: a null column', { column: null, direction: 'ASC' } as SortConfig, { sortColumn: null, sortDirection: 'ASC' }],
  ])('%s', async (_name, sort, keys) => {
    page.saveAnswers.push('/tmp/x.csv')
    const { onClose } = mount({ sort })
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    const args = page.shell.calls('export_table_data')[0].args
    expect(Object.fromEntries(Object.entries(args).filter(([k]) => k.startsWith('sort')))).toEqual(keys)
    expect('schema' in args).toBe(false)
  })

  it.each([
    ['a/b', 'a_b.csv'],
    ['tab\there\u0000x\u007f', 'tab_here_x_.csv'],
    ['plain name', 'plain name.csv'],
  ])('suggests a safe file name for %j', async (table, name) => {
    mount({ tableName: table })
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(page.requests('save')).toHaveLength(1))
    expect(page.requests('save')[0].defaultPath).toBe(name)
  })

  it('stays open and usable when the save dialog is cancelled', async () => {
    const { onClose } = mount()
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(page.requests('save')).toHaveLength(1))
    await waitFor(() => expect((tid('table-export-start') as HTMLButtonElement).disabled).toBe(false))
    expect(tid('table-export-start').textContent).toBe('Export')
    expect(onClose).not.toHaveBeenCalled()
    expect(page.shell.calls('export_table_data')).toHaveLength(0)
    expect(screen.queryByTestId('table-export-error')).toBeNull()
  })

  it('shows the core error after "Error: ", keeps it across a format change and clears it on the next try', async () => {
    page.commands.export_table_data = () => {
      throw 'Permission denied'
    }
    page.saveAnswers.push('/root/x.csv')
    const { onClose } = mount()
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(tid('table-export-error').textContent).toBe('Error: Permission denied'))
    expect(console.error).toHaveBeenCalledWith('[ERROR] Export failed:', 'Permission denied')
    expect(onClose).not.toHaveBeenCalled()
    fireEvent.click(tid('table-export-format-sql'))
    expect(tid('table-export-error').textContent).toBe('Error: Permission denied')
    let release!: (v: string | null) => void
    page.saveAnswers.push(() => new Promise((r) => (release = r)))
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(tid('table-export-start').textContent).toBe('Exporting...'))
    expect((tid('table-export-start') as HTMLButtonElement).disabled).toBe(true)
    expect(screen.queryByTestId('table-export-error')).toBeNull()
    await act(async () => release(null))
    await waitFor(() => expect(tid('table-export-start').textContent).toBe('Export'))
  })

  it('reports 0 rows for a view with no matching rows', async () => {
    page.commands.export_table_data = () => 0
    page.saveAnswers.push('/tmp/empty.csv')
    const { onClose } = mount()
    fireEvent.click(tid('table-export-start'))
    await waitFor(() => expect(onClose).toHaveBeenCalled())
    expect(console.log).toHaveBeenCalledWith('Successfully exported 0 rows to /tmp/empty.csv')
  })

  it('closes on Cancel and on the cross, and each opening starts with CSV', async () => {
    const { onClose, view } = mount()
    fireEvent.click(tid('table-export-format-sql'))
    fireEvent.click(tid('table-export-cancel'))
    fireEvent.click(tid('table-export-dialog-close'))
    expect(onClose).toHaveBeenCalledTimes(2)
    view.rerender(<TableExportDialog open={false} onClose={onClose} connectionId={CONN} tableName="orders" filters={FILTERS} />)
    view.rerender(<TableExportDialog open onClose={onClose} connectionId={CONN} tableName="orders" filters={FILTERS} />)
    expect(tid('table-export-format-csv').getAttribute('aria-checked')).toBe('true')
  })

  it('opens for automation in a root of its own and closes itself', async () => {
    exposeTableExportToAutomation()
    const hook = (globalThis as unknown as { __tavrinoTableExport: { open(p: object): void; isOpen(): boolean } }).__tavrinoTableExport
    act(() => hook.open({ connectionId: CONN, tableName: 'orders', filters: [] }))
    await waitFor(() => expect(screen.getByTestId('table-export-name').textContent).toBe('orders'))
    fireEvent.click(tid('table-export-cancel'))
    await waitFor(() => expect(hook.isOpen()).toBe(false))
    expect(screen.queryByTestId('table-export-dialog')).toBeNull()
  })
})
