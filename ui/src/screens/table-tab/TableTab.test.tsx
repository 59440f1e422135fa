import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { TableTab } from './TableTab'
import { hasNextPage, nextSort, perStatementMs, rangeText } from './tableView'
import { useElementSize } from '../../test/layout'

const CONN = '11111111-1111-4111-8111-111111111111'

describe('range and paging', () => {
  it.each([
    [0, 100, 0, '0-0 of 0 rows', false],
    [0, 100, 1, '1-1 of 1 row', false],
    [0, 100, 250, '1-100 of 250 rows', true],
    [100, 100, 250, '101-200 of 250 rows', true],
    [200, 100, 250, '201-250 of 250 rows', false],
    [300, 100, 250, '301-250 of 250 rows', false],
  ])('offset %i size %i total %i', (offset, size, total, text, next) => {
    expect(rangeText(offset, size, total)).toBe(text)
    expect(hasNextPage(offset, size, total)).toBe(next)
  })

  it('sort cycle: ascending, descending, none; another column starts ascending', () => {
    const a = nextSort(undefined, 'x')
    expect(a).toEqual({ column: 'x', direction: 'ASC' })
    const b = nextSort(a, 'x')
    expect(b).toEqual({ column: 'x', direction: 'DESC' })
    expect(nextSort(b, 'x')).toEqual({ column: null, direction: 'ASC' })
    expect(nextSort(b, 'y')).toEqual({ column: 'y', direction: 'ASC' })
  })

  it('three statements in 100 ms take 33 ms each', () => {
    expect(perStatementMs(100, 3)).toBe(33)
    expect(perStatementMs(5, 2)).toBe(3)
  })
})

// A table of `total` rows (id, name) served by a fake core, with hooks to fail or delay.
function serve(total: number, opts: { key?: boolean; mutations?: (s: string[]) => unknown } = {}) {
  const rows = Array.from({ length: total }, (_, i) => [i + 1, `n${i + 1}`])
  return installFakeShell({
    commands: {
      switch_database: () => null,
      get_sidebar_items: () => [],
      get_table_structure: () => ({
        columns: [
          { name: 'id', data_type: 'integer', is_nullable: false, default_value: null, is_primary_key: opts.key !== false, comment: null },
          { name: 'name', data_type: 'text', is_nullable: true, default_value: null, is_primary_key: false, comment: null },
        ],
        indexes: [],
        constraints: [],
      }),
      get_table_data: (a) => {
        const off = a.offset as number
        const lim = a.limit as number
        let list = rows
        const filters = (a.filters as { column: string; value: string }[]) ?? []
        if (filters.length) list = rows.filter((r) => String(r[0]).startsWith(filters[0].value))
        return { columns: ['id', 'name'], rows: list.slice(off, off + lim), affected_rows: 0, execution_time_ms: 3, total_count: null, page: null, page_size: null }
      },
      get_table_count: (a) => {
        const filters = (a.filters as { column: string; value: string }[]) ?? []
        return filters.length ? rows.filter((r) => String(r[0]).startsWith(filters[0].value)).length : rows.length
      },
      execute_mutations: (a) => (opts.mutations ? opts.mutations(a.statements as string[]) : (a.statements as string[]).length),
    },
  })
}

let shell: FakeShell
function openTable(kind: 'Postgres' | 'MySql' | 'Sqlite' = 'Postgres') {
  const s = useUiStore.getState()
  s.addConnection({ id: CONN, name: 'c', type: kind })
  s.selectConnection(CONN)
  s.openTab({ type: 'table', title: 'users', tableName: 'users', connectionId: CONN })
  const tab = useUiStore.getState().tabs[0]
  render(<TableTab tabId={tab.id} tableName="users" connectionId={CONN} />)
  return tab.id
}
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0))
})

useElementSize(1200, 800)

beforeEach(() => {
  localStorage.clear()
  resetUiStore()
})
afterEach(() => {
  cleanup()
  shell?.uninstall()
})

describe('TableTab', () => {
  it('pages through 250 rows', async () => {
    shell = serve(250)
    openTable()
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('1-100 of 250 rows')
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('101-200 of 250 rows')
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('201-250 of 250 rows')
    expect((screen.getByTestId('page-next') as HTMLButtonElement).disabled).toBe(true)
    const last = shell.calls('get_table_data').at(-1)!.args
    expect(last).toMatchObject({ connectionId: CONN, tableName: 'users', limit: 100, offset: 200, filters: [] })
    expect(screen.getByTestId('last-sql').textContent).toContain('SELECT * FROM "users" LIMIT 100 OFFSET 200;')
  })

  it('an empty table shows 0-0 and 30 placeholder rows', async () => {
    shell = serve(0)
    openTable()
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('0-0 of 0 rows')
    expect(screen.getAllByTestId('placeholder-row')).toHaveLength(30)
    expect((screen.getByTestId('page-previous') as HTMLButtonElement).disabled).toBe(true)
  })

  it('Apply Filters goes to the first page and sends only enabled filters', async () => {
    shell = serve(250)
    const id = openTable()
    await flush()
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    const s = useUiStore.getState()
    s.toggleFilterBar(id)
    s.addFilter(id, { id: 'f1', column: 'id', operator: 'LIKE', value: '1', enabled: true })
    s.addFilter(id, { id: 'f2', column: 'name', operator: '=', value: 'zz', enabled: false })
    await flush()
    expect(screen.getByTestId('filter-count').textContent).toBe('1 active filter')
    fireEvent.click(screen.getByTestId('filter-apply'))
    await flush()
    const last = shell.calls('get_table_data').at(-1)!.args
    expect(last.offset).toBe(0)
    expect((last.filters as { id: string }[]).map((f) => f.id)).toEqual(['f1'])
    // 1, 10-19, 100-199: 111 rows
    expect(screen.getByTestId('range-text').textContent).toBe('1-100 of 111 rows')
  })

  it('a header click cycles the sort', async () => {
    shell = serve(5)
    openTable()
    await flush()
    const header = () => screen.getAllByTestId('grid-header').find((h) => h.dataset.column === 'name')!
    fireEvent.click(header())
    await flush()
    expect(shell.calls('get_table_data').at(-1)!.args).toMatchObject({ sortColumn: 'name', sortDirection: 'ASC' })
    fireEvent.click(header())
    await flush()
    expect(shell.calls('get_table_data').at(-1)!.args).toMatchObject({ sortColumn: 'name', sortDirection: 'DESC' })
    fireEvent.click(header())
    await flush()
    expect(shell.calls('get_table_data').at(-1)!.args).toMatchObject({ sortColumn: null, sortDirection: 'ASC' })
  })

  it('an edit becomes an UPDATE; a failed commit keeps it and shows the error; a second commit sends it again', async () => {
    let fail = true
    const sent: string[][] = []
    shell = serve(3, {
      mutations: (list) => {
        sent.push(list)
        if (fail) throw 'duplicate key value'
        return 1
      },
    })
    openTable('MySql')
    await flush()
    const cell = screen.getAllByTestId('grid-row')[1].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(cell)
    const editor = screen.getByTestId('cell-editor') as HTMLInputElement
    fireEvent.change(editor, { target: { value: "o'k\\" } })
    fireEvent.keyDown(editor, { key: 'Enter' })
    await flush()
    expect(screen.getAllByTestId('pending-statement').map((e) => (e as HTMLTextAreaElement).value)).toEqual([
      "UPDATE `users` SET `name` = 'o''k\\\\' WHERE `id` = 2;",
    ])
    fireEvent.click(screen.getByTestId('pending-commit'))
    await flush()
    expect(screen.getByTestId('pending-error').textContent).toBe('duplicate key value')
    expect(screen.getAllByTestId('pending-statement')).toHaveLength(1)
    fail = false
    fireEvent.click(screen.getByTestId('pending-commit'))
    await flush()
    expect(sent).toHaveLength(2)
    expect(sent[1]).toEqual(sent[0])
    expect(screen.queryByTestId('pending-changes')).toBeNull()
    expect(useUiStore.getState().queryHistory[0].sql).toMatch(/^SELECT/)
    expect(useUiStore.getState().queryHistory[1]).toMatchObject({ sql: sent[1][0], rowsAffected: 1 })
  })

  it('a table without a key offers no edit or delete of its rows, but adds rows', async () => {
    shell = serve(2, { key: false })
    openTable('Sqlite')
    await flush()
    const row = screen.getAllByTestId('grid-row')[0]
    fireEvent.doubleClick(row.querySelectorAll('[data-testid="grid-cell"]')[1])
    expect(screen.queryByTestId('cell-editor')).toBeNull()
    fireEvent.contextMenu(row)
    const menu = screen.getByTestId('row-menu')
    expect((within(menu).getByText('Edit').closest('button') as HTMLButtonElement).disabled).toBe(true)
    expect((within(menu).getByText('Delete Row').closest('button') as HTMLButtonElement).disabled).toBe(true)
    fireEvent.click(within(menu).getByText('Duplicate Row'))
    await flush()
    expect(screen.getAllByTestId('pending-statement').map((e) => (e as HTMLTextAreaElement).value)).toEqual([
      `INSERT INTO "users" ("id", "name") VALUES (1, 'n1');`,
    ])
    fireEvent.keyDown(window, { key: 'i', ctrlKey: true })
    await flush()
    expect(screen.getAllByTestId('pending-statement')).toHaveLength(2)
    expect(screen.getAllByTestId('grid-row')).toHaveLength(4)
  })

  it('a page that fails to load leaves the page shown with its range, sort and SQL, and can be tried again', async () => {
    let fail = false
    const rows = Array.from({ length: 250 }, (_, i) => [i + 1, `n${i + 1}`])
    shell = installFakeShell({
      commands: {
        switch_database: () => null,
        get_sidebar_items: () => [],
        get_table_structure: () => ({ columns: [], indexes: [], constraints: [] }),
        get_table_data: (a) => {
          if (fail) throw 'Timed out after 5 s waiting for a database connection'
          const off = a.offset as number
          return { columns: ['id', 'name'], rows: rows.slice(off, off + 100), affected_rows: 0, execution_time_ms: 3, total_count: null, page: null, page_size: null }
        },
        get_table_count: () => 250,
      },
    })
    const id = openTable()
    await flush()
    const firstCell = () => screen.getAllByTestId('grid-row')[0].querySelectorAll('[data-testid="grid-cell"]')[0].textContent
    fail = true
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    const tab = () => useUiStore.getState().tabs.find((t) => t.id === id)!
    expect(screen.getByTestId('range-text').textContent).toBe('1-100 of 250 rows')
    expect(firstCell()).toBe('1')
    expect(tab().offset).toBe(0)
    expect(screen.getByTestId('last-sql').textContent).toContain('LIMIT 100 OFFSET 0;')
    expect(screen.getByTestId('load-error').textContent).toContain('Timed out after 5 s waiting for a database connection')
    expect(screen.getByTestId('table-tab').dataset.loading).toBe('false')
    // Putting the offset back asked for no load of its own.
    expect(shell.calls('get_table_data')).toHaveLength(2)

    const header = () => screen.getAllByTestId('grid-header').find((h) => h.dataset.column === 'id')!
    fireEvent.click(header())
    await flush()
    expect(tab().sortConfig).toBeUndefined()
    expect(screen.queryByTestId('sort-mark')).toBeNull()
    expect(shell.calls('get_table_data')).toHaveLength(3)

    fail = false
    fireEvent.click(screen.getByTestId('load-retry'))
    await flush()
    expect(screen.queryByTestId('load-error')).toBeNull()
    expect(tab().sortConfig).toEqual({ column: 'id', direction: 'ASC' })
    expect(shell.calls('get_table_data').at(-1)!.args).toMatchObject({ offset: 0, sortColumn: 'id', sortDirection: 'ASC' })
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('101-200 of 250 rows')
    expect(firstCell()).toBe('101')
    expect(screen.getByTestId('last-sql').textContent).toContain('LIMIT 100 OFFSET 100;')
  })

  it('a pending edit asks before paging, sorting, filtering or a refresh drops it', async () => {
    shell = serve(250)
    const id = openTable()
    await flush()
    const cell = screen.getAllByTestId('grid-row')[0].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(cell)
    const editor = screen.getByTestId('cell-editor') as HTMLInputElement
    fireEvent.change(editor, { target: { value: 'edited' } })
    fireEvent.keyDown(editor, { key: 'Enter' })
    await flush()
    const statements = () => screen.queryAllByTestId('pending-statement').map((e) => (e as HTMLTextAreaElement).value)
    const pending = [`UPDATE "users" SET "name" = 'edited' WHERE "id" = 1;`]
    expect(statements()).toEqual(pending)
    act(() => useUiStore.getState().toggleFilterBar(id))
    act(() => useUiStore.getState().addFilter(id, { id: 'f', column: 'id', operator: 'IS NOT NULL', value: '', enabled: true }))
    const header = () => screen.getAllByTestId('grid-header').find((h) => h.dataset.column === 'name')!
    const loads = () => shell.calls('get_table_data').length
    const steps: [string, () => void][] = [
      ['next page', () => fireEvent.click(screen.getByTestId('page-next'))],
      ['sort', () => fireEvent.click(header())],
      ['Apply Filters', () => fireEvent.click(screen.getByTestId('filter-apply'))],
      ['Clear All', () => fireEvent.click(screen.getByTestId('filter-clear'))],
      ['refresh', () => act(() => useUiStore.getState().triggerRefresh())],
    ]
    for (const [name, take] of steps) {
      const before = loads()
      const tab = useUiStore.getState().tabs.find((t) => t.id === id)!
      const refresh = useUiStore.getState().refreshTrigger
      take()
      await flush()
      expect(screen.getByTestId('discard-prompt-title').textContent, name).toBe('Discard 1 pending change(s)?')
      expect(document.activeElement, name).toBe(screen.getByTestId('discard-prompt-keep'))
      fireEvent.click(screen.getByTestId('discard-prompt-keep'))
      await flush()
      expect(screen.queryByTestId('discard-prompt'), name).toBeNull()
      expect(statements(), name).toEqual(pending)
      expect(loads(), name).toBe(before)
      const after = useUiStore.getState().tabs.find((t) => t.id === id)!
      expect([after.offset, after.sortConfig, after.filters, useUiStore.getState().refreshTrigger], name).toEqual([
        tab.offset,
        tab.sortConfig,
        tab.filters,
        refresh,
      ])
    }
    // Escape keeps editing too; Discard takes the step and drops the edit.
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    fireEvent.keyDown(window, { key: 'Escape' })
    await flush()
    expect(screen.queryByTestId('discard-prompt')).toBeNull()
    expect(statements()).toEqual(pending)
    fireEvent.click(screen.getByTestId('page-next'))
    await flush()
    fireEvent.click(screen.getByTestId('discard-prompt-discard'))
    await flush()
    expect(screen.getByTestId('range-text').textContent).toBe('101-200 of 250 rows')
    expect(statements()).toEqual([])
  })

  it('the load after a commit asks nothing', async () => {
    shell = serve(3)
    openTable('Sqlite')
    await flush()
    const cell = screen.getAllByTestId('grid-row')[0].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(cell)
    fireEvent.change(screen.getByTestId('cell-editor'), { target: { value: 'x' } })
    fireEvent.keyDown(screen.getByTestId('cell-editor'), { key: 'Enter' })
    await flush()
    const before = shell.calls('get_table_data').length
    fireEvent.click(screen.getByTestId('pending-commit'))
    await flush()
    expect(screen.queryByTestId('discard-prompt')).toBeNull()
    expect(shell.calls('get_table_data').length).toBe(before + 1)
  })

  it('an open cell editor counts: its text becomes the change the question is about', async () => {
    shell = serve(3)
    openTable('Sqlite')
    await flush()
    const cell = screen.getAllByTestId('grid-row')[0].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(cell)
    const editor = screen.getByTestId('cell-editor') as HTMLInputElement
    editor.focus()
    fireEvent.change(editor, { target: { value: 'typed' } })
    act(() => useUiStore.getState().triggerRefresh())
    await flush()
    expect(screen.getByTestId('discard-prompt-title').textContent).toBe('Discard 1 pending change(s)?')
    fireEvent.click(screen.getByTestId('discard-prompt-keep'))
    await flush()
    expect(screen.getAllByTestId('pending-statement').map((e) => (e as HTMLTextAreaElement).value)).toEqual([
      `UPDATE "users" SET "name" = 'typed' WHERE "id" = 1;`,
    ])
  })

  it('Discard in the pending panel shows the page as loaded again: edited values back, added rows gone', async () => {
    shell = serve(3)
    openTable('Sqlite')
    await flush()
    const nameCell = (i: number) => screen.getAllByTestId('grid-row')[i].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(nameCell(0))
    const editor = screen.getByTestId('cell-editor') as HTMLInputElement
    fireEvent.change(editor, { target: { value: 'edited' } })
    fireEvent.keyDown(editor, { key: 'Enter' })
    fireEvent.keyDown(window, { key: 'i', ctrlKey: true })
    await flush()
    expect(screen.getAllByTestId('pending-statement')).toHaveLength(2)
    expect(screen.getAllByTestId('grid-row')).toHaveLength(4)
    fireEvent.click(screen.getByTestId('pending-discard'))
    await flush()
    expect(screen.queryByTestId('pending-changes')).toBeNull()
    expect(screen.getAllByTestId('grid-row')).toHaveLength(3)
    expect(nameCell(0).textContent).toBe('n1')
    expect(shell.calls('get_table_data')).toHaveLength(1)
  })

  it('the question keeps the keyboard: Tab goes between its buttons only, and the focus comes back after it', async () => {
    shell = serve(250)
    openTable()
    await flush()
    const cell = screen.getAllByTestId('grid-row')[0].querySelectorAll('[data-testid="grid-cell"]')[1]
    fireEvent.doubleClick(cell)
    const editor = screen.getByTestId('cell-editor') as HTMLInputElement
    fireEvent.change(editor, { target: { value: 'edited' } })
    fireEvent.keyDown(editor, { key: 'Enter' })
    await flush()
    const next = screen.getByTestId('page-next')
    next.focus()
    fireEvent.click(next)
    await flush()
    const keep = screen.getByTestId('discard-prompt-keep')
    const discard = screen.getByTestId('discard-prompt-discard')
    expect(document.activeElement).toBe(keep)
    const order: (Element | null)[] = []
    for (const shiftKey of [false, false, true, true]) {
      expect(fireEvent.keyDown(document.activeElement ?? window, { key: 'Tab', shiftKey })).toBe(false)
      order.push(document.activeElement)
    }
    expect(order).toEqual([discard, keep, discard, keep])
    fireEvent.keyDown(window, { key: 'Escape' })
    await flush()
    expect(screen.queryByTestId('discard-prompt')).toBeNull()
    expect(document.activeElement).toBe(next)
    expect(screen.getAllByTestId('pending-statement')).toHaveLength(1)
  })

  it('a late answer of an older load is dropped', async () => {
    const answers: ((v: unknown) => void)[] = []
    shell = installFakeShell({
      commands: {
        switch_database: () => null,
        get_sidebar_items: () => [],
        get_table_structure: () => ({ columns: [], indexes: [], constraints: [] }),
        get_table_data: () => new Promise((r) => answers.push(r)),
        get_table_count: () => 1,
      },
    })
    const id = openTable()
    await flush()
    act(() => useUiStore.getState().triggerRefresh())
    await flush()
    const page = (v: string) => ({ columns: ['v'], rows: [[v]], affected_rows: 0, execution_time_ms: 1, total_count: null, page: null, page_size: null })
    await act(async () => answers[1](page('new')))
    await flush()
    await act(async () => answers[0](page('old')))
    await flush()
    expect(useUiStore.getState().tabs.find((t) => t.id === id)!.rows).toEqual([['new']])
  })
})
