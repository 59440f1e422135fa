import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { MOD_KEY } from '../../texts'
import { MainLayout, defaultSizes } from './MainLayout'
import { handleShortcut } from './shortcuts'

const A = '11111111-1111-4111-8111-111111111111'
const B = '22222222-2222-4222-8222-222222222222'
let shell: FakeShell

beforeEach(() => {
  localStorage.clear()
  shell = installFakeShell({ commands: { switch_database: () => null, get_sidebar_items: () => [], get_databases: () => ['one', 'two'] } })
  resetUiStore()
})
afterEach(() => {
  cleanup()
  shell.uninstall()
})

const key = (k: string, mods: Partial<KeyboardEventInit> = {}) => new KeyboardEvent('keydown', { key: k, cancelable: true, ...mods })

describe('shortcuts', () => {
  it.each([
    { keys: 'Ctrl+K', ev: key('k', { ctrlKey: true }), connected: true, field: 'showDatabaseSelector', want: true },
    { keys: 'Meta+K', ev: key('k', { metaKey: true }), connected: true, field: 'showDatabaseSelector', want: true },
    { keys: 'Ctrl+K without a connection', ev: key('k', { ctrlKey: true }), connected: false, field: 'showDatabaseSelector', want: false },
    { keys: 'Ctrl+Shift+K', ev: key('K', { ctrlKey: true, shiftKey: true }), connected: true, field: 'showDatabaseSelector', want: false },
    { keys: 'K alone', ev: key('k'), connected: true, field: 'showDatabaseSelector', want: false },
    { keys: 'Ctrl+O', ev: key('o', { ctrlKey: true }), connected: false, field: 'showConnectionSelector', want: true },
    { keys: 'Meta+O', ev: key('o', { metaKey: true }), connected: true, field: 'showConnectionSelector', want: true },
    { keys: 'Ctrl+R', ev: key('r', { ctrlKey: true }), connected: false, field: 'refreshTrigger', want: 1 },
    { keys: 'Meta+R', ev: key('r', { metaKey: true }), connected: true, field: 'refreshTrigger', want: 1 },
    { keys: 'Ctrl+P', ev: key('p', { ctrlKey: true }), connected: true, field: 'refreshTrigger', want: 0 },
  ] as const)('$keys', ({ ev, connected, field, want }) => {
    if (connected) useUiStore.getState().selectConnection(A)
    handleShortcut(ev)
    expect(useUiStore.getState()[field]).toBe(want)
  })

  it.each([
    { ev: key('e', { ctrlKey: true }), connected: true, tabs: 1 },
    { ev: key('e', { metaKey: true }), connected: true, tabs: 1 },
    { ev: key('e', { ctrlKey: true }), connected: false, tabs: 0 },
    { ev: key('E', { ctrlKey: true, shiftKey: true }), connected: true, tabs: 0 },
  ])('Ctrl/Meta+E opens a query tab only with a connection ($tabs)', ({ ev, connected, tabs }) => {
    if (connected) useUiStore.getState().selectConnection(A)
    handleShortcut(ev)
    expect(useUiStore.getState().tabs).toHaveLength(tabs)
    if (tabs) expect(useUiStore.getState().tabs[0]).toMatchObject({ type: 'query', title: 'SQL Query', query: '', connectionId: A })
  })

  it('a shortcut cancels the browser’s own action, other keys keep it', () => {
    const r = key('r', { ctrlKey: true })
    handleShortcut(r)
    expect(r.defaultPrevented).toBe(true)
    const c = key('c', { ctrlKey: true })
    handleShortcut(c)
    expect(c.defaultPrevented).toBe(false)
  })
})

describe('panel sizes', () => {
  it.each([
    { sidebar: true, right: true, want: { sidebar: 20, workspace: 60, right: 20 } },
    { sidebar: true, right: false, want: { sidebar: 25, workspace: 75, right: 0 } },
    { sidebar: false, right: true, want: { sidebar: 0, workspace: 75, right: 25 } },
    { sidebar: false, right: false, want: { sidebar: 0, workspace: 100, right: 0 } },
  ])('sidebar $sidebar, details $right', ({ sidebar, right, want }) => {
    expect(defaultSizes(sidebar, right)).toEqual(want)
  })
})

describe('the frame', () => {
  it('shows the welcome screen without a connection, the workspace with one', async () => {
    render(<MainLayout />)
    expect(screen.getByTestId('welcome-screen')).toBeTruthy()
    await act(async () => useUiStore.getState().selectConnection(A))
    expect(screen.queryByTestId('welcome-screen')).toBeNull()
    expect(document.getElementById('sidebar-panel')).toBeTruthy()
    expect(document.getElementById('workspace-panel')).toBeTruthy()
    expect(document.getElementById('object-details-panel')).toBeNull()
    expect(screen.getByTestId('empty-state').textContent).toBe('No tab open. Select a table from the sidebar.')
    expect(screen.getByTestId('quick-open-hint').textContent).toBe(`Press ${MOD_KEY} + P to Quick Open anything`)
    expect(screen.queryByTestId('tab-bar')).toBeNull()
  })

  it('shows only the active connection’s tabs, and the shown tab mounted', async () => {
    render(<MainLayout />)
    await act(async () => {
      const s = useUiStore.getState()
      s.selectConnection(B)
      s.openTab({ type: 'table', title: 'b_table', tableName: 'b_table', connectionId: B })
      s.selectConnection(A)
    })
    expect(screen.getByTestId('empty-state').textContent).toBe('No active tab for this connection.')
    await act(async () => {
      useUiStore.getState().openTab({ type: 'table', title: 'users', tableName: 'users', connectionId: A })
      useUiStore.getState().openTab({ type: 'query', title: 'SQL Query', connectionId: A, query: 'select 1' })
    })
    const tabs = screen.getAllByRole('tab')
    expect(tabs.map((t) => t.textContent)).toEqual(['users', 'SQL Query'])
    expect(screen.getByTestId('query-tab')).toBeTruthy()
    expect(screen.queryByTestId('table-tab')).toBeNull()
    fireEvent.click(tabs[0])
    expect(screen.getByTestId('table-tab').getAttribute('data-table')).toBe('users')
    expect(screen.getByTestId('breadcrumb-table').textContent).toBe('USERS')
    // The close button closes without activating.
    fireEvent.click(tabs[1].querySelector('[data-testid="tab-close"]')!)
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['users'])
  })

  it('loads the database list and makes the first one active when none is', async () => {
    render(<MainLayout />)
    await act(async () => useUiStore.getState().selectConnection(A))
    await act(async () => new Promise((r) => setTimeout(r, 10)))
    expect(useUiStore.getState().databases).toEqual(['one', 'two'])
    expect(useUiStore.getState().activeDatabase).toBe('one')
    expect(screen.getByTestId('breadcrumb-database').textContent).toBe('one')
  })

  it('the mode chip goes round Silent, Alert, Safe', async () => {
    render(<MainLayout />)
    await act(async () => useUiStore.getState().selectConnection(A))
    const chip = screen.getByTestId('mode-chip')
    const seen = []
    for (let i = 0; i < 4; i++) {
      seen.push([chip.textContent, chip.title])
      fireEvent.click(chip)
    }
    expect(seen).toEqual([
      ['SILENT', 'Safe Mode: Silent'],
      ['ALERT', 'Safe Mode: Alert'],
      ['SAFE', 'Safe Mode: Safe'],
      ['SILENT', 'Safe Mode: Silent'],
    ])
  })

  it('the console opens from the toolbar and closes from its header', async () => {
    render(<MainLayout />)
    await act(async () => useUiStore.getState().selectConnection(A))
    fireEvent.click(screen.getByTitle('Toggle Console'))
    expect(screen.getByTestId('console-panel').textContent).toContain('-- Ready. Waiting for queries...')
    fireEvent.click(screen.getByText('Close'))
    expect(screen.queryByTestId('console-panel')).toBeNull()
  })

  it('hints name the platform’s modifier, never the glyph on Linux', async () => {
    render(<MainLayout />)
    await act(async () => useUiStore.getState().selectConnection(A))
    const titles = [...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title'))
    expect(titles).toContain('Refresh (Ctrl+R)')
    expect(titles).toContain('SQL Terminal (Ctrl+E)')
    expect(titles).toContain('Open Database (Ctrl+K)')
    expect(document.body.textContent + titles.join(' ')).not.toContain('⌘')
  })
})
