import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SidebarItem } from '../../api/records'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { Sidebar } from './Sidebar'

const A = '11111111-1111-4111-8111-111111111111'
const B = '22222222-2222-4222-8222-222222222222'
const it_ = (name: string, item_type: SidebarItem['item_type'], schema: string | null = null): SidebarItem => ({ name, item_type, schema })
const SHOP = [it_('customers', 'Table'), it_('orders', 'Table'), it_('order_items', 'Table'), it_('order_totals', 'View'), it_('add_order', 'Function'), it_('archive', 'Procedure')]

let shell: FakeShell
let answers: Record<string, () => unknown>

beforeEach(() => {
  localStorage.clear()
  answers = { [A]: () => SHOP, [B]: () => [it_('users', 'Table', 'public'), it_('users', 'Table', 'sales')] }
  shell = installFakeShell({
    commands: {
      switch_database: () => null,
      get_sidebar_items: (a) => answers[a.connectionId as string]?.() ?? [],
    },
  })
  resetUiStore()
  const s = useUiStore.getState()
  s.addConnection({ id: A, name: 'order_items', type: 'Sqlite', database: '/tmp/shop.db', color: 'green' })
  s.addConnection({ id: B, name: 'analytics', type: 'Postgres', database: 'analytics' })
})
afterEach(() => {
  cleanup()
  shell.uninstall()
  vi.restoreAllMocks()
})

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
})

async function shown(id = A) {
  await act(async () => useUiStore.getState().selectConnection(id))
  render(<Sidebar />)
  await flush()
}

const headers = () => screen.queryAllByTestId(/^section-/).map((h) => h.textContent)
const rows = () => screen.queryAllByTestId('sidebar-item').map((r) => r.dataset.name)
const row = (name: string, section = 'Table') =>
  screen.getAllByTestId('sidebar-item').find((r) => r.dataset.name === name && r.closest('[data-section]')?.getAttribute('data-section') === section)!

describe('object browser', () => {
  it('shows the sections with their counts; functions and procedures start closed', async () => {
    await shown()
    expect(headers()).toEqual(['Tables (3)', 'Views (1)', 'Functions (1)', 'Procedures (1)'])
    expect(rows()).toEqual(['customers', 'orders', 'order_items', 'order_totals'])
    expect(screen.queryAllByTestId('item-schema')).toHaveLength(0)
    fireEvent.click(screen.getByTestId('section-Function'))
    expect(rows()).toContain('add_order')
    fireEvent.click(screen.getByTestId('section-Table'))
    expect(rows()).toEqual(['order_totals', 'add_order'])
  })

  it('asks for the items when shown and on every refresh; only the newest answer counts', async () => {
    await shown()
    const before = shell.calls('get_sidebar_items').length
    let release: (v: SidebarItem[]) => void = () => {}
    answers[A] = () => new Promise<SidebarItem[]>((r) => (release = r))
    await act(async () => useUiStore.getState().triggerRefresh())
    const slow = release
    answers[A] = () => [it_('fresh', 'Table')]
    await act(async () => useUiStore.getState().triggerRefresh())
    await flush()
    slow([it_('stale', 'Table')])
    await flush()
    expect(shell.calls('get_sidebar_items').length - before).toBe(4)
    expect(rows()).toEqual(['fresh'])
  })

  it('a failed request logs and keeps the previous list usable', async () => {
    await shown()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    answers[A] = () => {
      throw 'no such table: sqlite_master'
    }
    await act(async () => useUiStore.getState().triggerRefresh())
    await flush()
    expect(error).toHaveBeenCalledWith('Failed to fetch sidebar items:', 'no such table: sqlite_master')
    expect(headers()).toEqual(['Tables (3)', 'Views (1)', 'Functions (1)', 'Procedures (1)'])
    fireEvent.click(row('orders'))
    expect(useUiStore.getState().tabs.map((t) => t.tableName)).toEqual(['orders'])
  })

  it('clicking a table twice keeps one tab; a view opens one; a function opens none', async () => {
    await shown()
    fireEvent.click(row('orders'))
    fireEvent.click(row('orders'))
    fireEvent.click(row('order_totals', 'View'))
    fireEvent.click(screen.getByTestId('section-Function'))
    fireEvent.click(row('add_order', 'Function'))
    const { tabs, activeTable } = useUiStore.getState()
    expect(tabs.map((t) => [t.type, t.title, t.tableName, t.viewMode, t.database])).toEqual([
      ['table', 'orders', 'orders', 'data', '/tmp/shop.db'],
      ['table', 'order_totals', 'order_totals', 'data', '/tmp/shop.db'],
    ])
    expect(activeTable).toBe('order_totals')
    fireEvent.keyDown(row('customers'), { key: 'Enter' })
    expect(useUiStore.getState().activeTable).toBe('customers')
    act(() => useUiStore.getState().closeTab(useUiStore.getState().activeTabId!))
    expect(row('order_totals', 'View').getAttribute('aria-selected')).toBe('true')
  })

  it('a table of another schema with the same name opens its own tab, which keeps the schema', async () => {
    await shown(B)
    const [pub, sales] = screen.getAllByTestId('sidebar-item')
    // The list spans two schemas: the one outside the default says which it is.
    expect(screen.getAllByTestId('sidebar-item').map((r) => r.textContent)).toEqual(['users', 'userssales'])
    fireEvent.click(pub)
    fireEvent.click(sales)
    fireEvent.click(pub)
    const { tabs, activeTabId } = useUiStore.getState()
    expect(tabs.map((t) => [t.tableName, t.schema])).toEqual([['users', 'public'], ['users', 'sales']])
    expect(activeTabId).toBe(tabs[0].id)
    // Only the shown tab's own row lights up.
    expect(screen.getAllByTestId('sidebar-item').map((r) => r.getAttribute('aria-selected'))).toEqual(['true', 'false'])
  })

  it('pinning adds the row to Pinned with a separator; unpinning takes both away', async () => {
    await shown()
    const pin = within(row('orders')).getByTestId('pin-button')
    expect(pin.title).toBe('Pin to top')
    fireEvent.click(pin)
    expect(useUiStore.getState().tabs).toHaveLength(0)
    expect(headers()[0]).toBe('Pinned (1)')
    expect(screen.getByTestId('pinned-separator')).toBeTruthy()
    expect(rows()).toEqual(['orders', 'customers', 'orders', 'order_items', 'order_totals'])
    const unpin = within(row('orders', 'Pinned')).getByTestId('pin-button')
    expect(unpin.title).toBe('Unpin from top')
    fireEvent.click(unpin)
    expect(headers()[0]).toBe('Tables (3)')
    expect(screen.queryByTestId('pinned-separator')).toBeNull()
  })

  it('search keeps matching items in every section and hides sections without matches, Pinned included', async () => {
    await shown()
    fireEvent.click(within(row('customers')).getByTestId('pin-button'))
    fireEvent.change(screen.getByTestId('sidebar-search'), { target: { value: 'ORD' } })
    expect(useUiStore.getState().sidebarSearchTerm).toBe('ORD')
    expect(headers()).toEqual(['Tables (2)', 'Views (1)', 'Functions (1)'])
    fireEvent.change(screen.getByTestId('sidebar-search'), { target: { value: 'nothing like it' } })
    expect(headers()).toEqual([])
  })

  it('names are drawn as text, never as markup', async () => {
    answers[A] = () => [it_('<img src=x onerror="globalThis.__pwned=1">', 'Table')]
    await shown()
    expect(rows()).toEqual(['<img src=x onerror="globalThis.__pwned=1">'])
    expect(document.querySelector('[data-testid="object-browser"] img')).toBeNull()
  })

  it('with no selected connection it only asks for one', async () => {
    render(<Sidebar />)
    expect(screen.getByTestId('object-browser').textContent).toBe('Select a connection to browse objects')
    expect(shell.calls('get_sidebar_items')).toHaveLength(0)
  })
})

describe('settings menu', () => {
  it('opens and closes only through its button; the boxes follow the store', async () => {
    await shown()
    fireEvent.click(screen.getByTestId('sidebar-settings'))
    const menu = screen.getByTestId('sidebar-settings-menu')
    expect(menu.textContent).toBe('Display SettingsShow Connection NameShow Database NameObject VisibilityShow FunctionsShow RecentShow System Schemas')
    fireEvent.mouseDown(document.body)
    expect(screen.getByTestId('sidebar-settings-menu')).toBeTruthy()
    const box = (k: string) => screen.getByTestId(`setting-${k}`) as HTMLInputElement
    expect(['showConnectionName', 'showDbName', 'showFunctions', 'showRecent', 'showSystem'].map((k) => box(k).checked)).toEqual([true, true, true, true, false])

    fireEvent.click(box('showFunctions'))
    expect(headers()).toEqual(['Tables (3)', 'Views (1)'])
    fireEvent.click(box('showFunctions'))
    expect(headers()).toEqual(['Tables (3)', 'Views (1)', 'Functions (1)', 'Procedures (1)'])
    expect(rows()).not.toContain('add_order')

    fireEvent.click(box('showSystem'))
    fireEvent.click(box('showDbName'))
    expect(useUiStore.getState().sidebarSettings[A]).toEqual({ showFunctions: true, showRecent: true, showSystem: true })
    expect(useUiStore.getState().showDbName).toBe(false)

    expect(screen.getAllByTestId('rail-label').map((l) => l.textContent)).toEqual(['OI'])
    fireEvent.click(box('showConnectionName'))
    expect(screen.queryAllByTestId('rail-label')).toHaveLength(0)
    fireEvent.click(screen.getByTestId('sidebar-settings'))
    expect(screen.queryByTestId('sidebar-settings-menu')).toBeNull()
  })

  it('before the first item list the visibility boxes are unchecked and change nothing', async () => {
    answers[A] = () => new Promise(() => {})
    await shown()
    fireEvent.click(screen.getByTestId('sidebar-settings'))
    const box = screen.getByTestId('setting-showRecent') as HTMLInputElement
    expect(box.checked).toBe(false)
    fireEvent.click(box)
    expect(useUiStore.getState().sidebarSettings[A]).toBeUndefined()
    expect((screen.getByTestId('setting-showRecent') as HTMLInputElement).checked).toBe(false)
  })
})

describe('connection rail', () => {
  it('one button per open connection with a saved record, the selected one marked', async () => {
    await act(async () => {
      const s = useUiStore.getState()
      s.selectConnection(A)
      s.selectConnection('33333333-3333-4333-8333-333333333333')
      s.selectConnection(B)
    })
    render(<Sidebar />)
    await flush()
    const buttons = screen.getAllByTestId('rail-connection')
    expect(buttons.map((b) => [b.dataset.connectionId, b.dataset.selected, b.querySelector('button')!.title])).toEqual([
      [A, 'false', 'order_items'],
      [B, 'true', 'analytics'],
    ])
    expect(screen.getAllByTestId('rail-label').map((l) => l.textContent)).toEqual(['OI', 'AN'])
    expect(screen.getAllByTestId('rail-selected-bar')).toHaveLength(1)
    expect(screen.getAllByTestId('rail-color').map((d) => d.style.backgroundColor)).toEqual(['#22c55e', '#3b82f6'])

    fireEvent.click(within(buttons[0]).getByRole('button', { name: 'order_items' }))
    expect(useUiStore.getState().selectedConnectionId).toBe(A)
    fireEvent.click(screen.getByTestId('rail-open-connection'))
    expect(useUiStore.getState().showConnectionSelector).toBe(true)
    expect(screen.getByTestId('rail-open-connection').title).toMatch(/^Open Connection \((⌘O|Ctrl\+O)\)$/)
  })

  it('closing the selected connection selects the last one left; closing another keeps the selection', async () => {
    await act(async () => {
      const s = useUiStore.getState()
      s.selectConnection(A)
      s.selectConnection(B)
    })
    render(<Sidebar />)
    await flush()
    fireEvent.click(screen.getAllByTestId('rail-close')[1])
    expect(useUiStore.getState()).toMatchObject({ openConnectionIds: [A], selectedConnectionId: A })
    await act(async () => useUiStore.getState().selectConnection(B))
    fireEvent.click(screen.getAllByTestId('rail-close')[0])
    expect(useUiStore.getState()).toMatchObject({ openConnectionIds: [B], selectedConnectionId: B })
  })

  it('the sidebar draws nothing while its panel is off, and its sections start afresh when shown again', async () => {
    await shown()
    fireEvent.click(screen.getByTestId('section-Table'))
    expect(screen.getByTestId('section-Table').getAttribute('aria-expanded')).toBe('false')
    act(() => useUiStore.getState().togglePanel('sidebar'))
    expect(screen.queryByTestId('sidebar')).toBeNull()
    act(() => useUiStore.getState().togglePanel('sidebar'))
    await flush()
    expect(screen.getByTestId('section-Table').getAttribute('aria-expanded')).toBe('true')
  })
})
