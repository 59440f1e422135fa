import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../test/fakeShell'
import { KEYS } from './persistence'
import type { NewTab, SavedConnection, TabState } from './records'
import { createUiStore, toConnectionConfig } from './uiStore'

type Store = ReturnType<typeof createUiStore>

const A = '11111111-1111-4111-8111-111111111111'
const B = '22222222-2222-4222-8222-222222222222'

const tick = () => new Promise((r) => setTimeout(r, 0))

let shell: FakeShell
let store: Store

function table(name: string, connectionId = A, extra: Partial<NewTab> = {}): NewTab {
  return { type: 'table', title: name, tableName: name, connectionId, ...extra }
}
function query(connectionId = A): NewTab {
  return { type: 'query', title: 'SQL Query', connectionId, query: '' }
}
const titles = (tabs: TabState[]) => tabs.map((t) => t.title)
const activeTitle = () => store.getState().tabs.find((t) => t.id === store.getState().activeTabId)?.title ?? null

beforeEach(() => {
  localStorage.clear()
  shell = installFakeShell({
    commands: {
      switch_database: () => null,
      get_sidebar_items: () => [{ name: 't', item_type: 'Table', schema: null }],
      connect: () => null,
    },
  })
  store = createUiStore()
})

afterEach(() => {
  shell.uninstall()
  vi.restoreAllMocks()
})

describe('opening tabs', () => {
  it.each([
    {
      name: 'a table already open in the connection only becomes active',
      steps: [table('users'), table('orders'), table('users')],
      tabs: ['users', 'orders'],
      active: 'users',
      activeTable: 'users',
    },
    {
      name: 'the same table of another connection gets its own tab',
      steps: [table('users'), table('users', B)],
      tabs: ['users', 'users'],
      active: 'users',
      activeTable: 'users',
    },
    {
      name: 'the same table name in another schema gets its own tab',
      steps: [table('users'), table('users', A, { schema: 'audit', title: 'audit.users' })],
      tabs: ['users', 'audit.users'],
      active: 'audit.users',
      activeTable: 'users',
    },
    {
      name: 'a table opened for another database still finds its tab',
      steps: [table('users', A, { database: 'one' }), table('users', A, { database: 'two' })],
      tabs: ['users'],
      active: 'users',
      activeTable: 'users',
    },
    {
      name: 'query tabs are never merged and leave no active table',
      steps: [table('users'), query(), query()],
      tabs: ['users', 'SQL Query', 'SQL Query'],
      active: 'SQL Query',
      activeTable: null,
    },
  ])('$name', ({ steps, tabs, active, activeTable }) => {
    store.getState().selectConnection(A)
    for (const s of steps) store.getState().openTab(s)
    expect(titles(store.getState().tabs)).toEqual(tabs)
    expect(activeTitle()).toBe(active)
    expect(store.getState().activeTable).toBe(activeTable)
  })

  it('a new tab gets a fresh id and the paging and filter defaults over what was given', () => {
    store.getState().openTab({ ...table('users'), pageSize: 5, offset: 7, totalRows: 9, filters: [{ id: 'f', column: 'a', operator: '=', value: '1', enabled: true }], isFilterVisible: true })
    const [tab] = store.getState().tabs
    expect(tab).toMatchObject({ pageSize: 100, offset: 0, totalRows: 0, filters: [], isFilterVisible: false })
    expect(tab.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(store.getState().activeTabIds[A]).toBe(tab.id)
  })

  it('a table tab with an empty name keeps the previous active table', () => {
    store.getState().selectConnection(A)
    store.getState().openTab(table('users'))
    store.getState().openTab(table(''))
    expect(store.getState().activeTable).toBe('users')
  })
})

describe('closing tabs', () => {
  // Opens tabs a1 a2 (A) b1 (B) a3 (A), then makes `active` the shown tab of the active connection.
  function setUp(activeConnection: string, active: string) {
    const s = store.getState()
    s.selectConnection(A)
    s.openTab(table('a1'))
    s.openTab(table('a2'))
    s.selectConnection(B)
    s.openTab(table('b1', B))
    s.selectConnection(A)
    s.openTab(query())
    store.getState().updateTab(store.getState().activeTabId!, { title: 'a3' })
    store.getState().selectConnection(activeConnection)
    const id = store.getState().tabs.find((t) => t.title === active)!.id
    store.getState().setActiveTabId(id)
  }
  const id = (title: string) => store.getState().tabs.find((t) => t.title === title)!.id

  it.each([
    { name: 'the active tab: the connection’s last remaining tab is shown', conn: A, active: 'a3', close: 'a3', shown: 'a2', table: 'a2' },
    { name: 'the active tab: never a tab of another connection', conn: A, active: 'a1', close: 'a1', shown: 'a3', table: null },
    { name: 'another tab: the active one stays', conn: A, active: 'a2', close: 'a1', shown: 'a2', table: 'a2' },
    { name: 'the last tab of a connection: none is shown', conn: B, active: 'b1', close: 'b1', shown: null, table: null },
    { name: 'a tab of another connection: the shown one stays', conn: B, active: 'b1', close: 'a2', shown: 'b1', table: 'b1' },
  ])('$name', ({ conn, active, close, shown, table: activeTable }) => {
    setUp(conn, active)
    store.getState().closeTab(id(close))
    expect(titles(store.getState().tabs)).not.toContain(close)
    expect(activeTitle()).toBe(shown)
    expect(store.getState().activeTable).toBe(activeTable)
  })

  it('a connection that remembered the closed tab remembers its own last remaining one', () => {
    setUp(B, 'b1')
    // A remembered a2 (set active before switching to B): closing it from B moves A to a3.
    store.getState().setActiveTabId(id('a2'))
    store.getState().selectConnection(B)
    store.getState().closeTab(id('a2'))
    expect(store.getState().activeTabIds[A]).toBe(id('a3'))
    store.getState().selectConnection(A)
    expect(activeTitle()).toBe('a3')
  })

  it('closing a tab lets its rows go, also from an old reference to the tab', () => {
    setUp(A, 'a2')
    store.getState().updateTab(id('a2'), { rows: [[1, 'x'], [2, 'y']] })
    const old = store.getState().tabs.find((t) => t.title === 'a2')!
    store.getState().closeTab(old.id)
    expect(old.rows).toEqual([])
  })

  it('an unknown id changes nothing', () => {
    setUp(A, 'a2')
    const before = store.getState()
    store.getState().closeTab('nope')
    expect(store.getState()).toBe(before)
  })
})

describe('connections', () => {
  const saved = (id: string, extra: Partial<SavedConnection> = {}): SavedConnection => ({ id, name: id.slice(0, 4), type: 'Postgres', ...extra })

  it('switching connections restores each one’s tab and table', () => {
    const s = store.getState()
    s.selectConnection(A)
    s.openTab(table('users'))
    s.selectConnection(B)
    s.openTab(query(B))
    expect(store.getState().activeTable).toBe(null)
    store.getState().selectConnection(A)
    expect(activeTitle()).toBe('users')
    expect(store.getState().activeTable).toBe('users')
    expect(store.getState().openConnectionIds).toEqual([A, B])
  })

  it('selecting sends the remembered or saved database and asks for the sidebar', async () => {
    store.getState().addConnection(saved(A, { database: 'shop' }))
    store.getState().selectConnection(A)
    await tick()
    expect(shell.calls().map((c) => [c.cmd, c.args])).toEqual([
      ['switch_database', { connectionId: A, dbName: 'shop' }],
      ['get_sidebar_items', { connectionId: A }],
    ])
    expect(store.getState().activeDatabase).toBe('shop')
    expect(store.getState().sidebarSettings[A]).toEqual({ showFunctions: true, showRecent: true, showSystem: false })
  })

  it.each([
    { name: 'the selected one: the last remaining one is selected', open: [A, B], close: B, selected: A },
    { name: 'not the selected one: the selection stays', open: [A, B], close: B, selected: A, select: A },
    { name: 'the only one: none is selected', open: [A], close: A, selected: null },
  ])('closing from the rail, $name', ({ open, close, selected, select }) => {
    for (const id of open) store.getState().selectConnection(id)
    if (select) store.getState().selectConnection(select)
    store.getState().setDatabases(['x'])
    store.getState().closeConnectionFromRail(close)
    expect(store.getState().selectedConnectionId).toBe(selected)
    expect(store.getState().activeConnectionId).toBe(selected)
    expect(store.getState().openConnectionIds).toEqual(open.filter((x) => x !== close))
    expect(store.getState().databases).toEqual([])
  })

  it.each([
    { action: 'selectConnection', databases: ['x'], selector: false },
    { action: 'setActiveConnection', databases: [], selector: true },
  ] as const)('$action keeps databases $databases and the picker flag $selector', ({ action, databases, selector }) => {
    store.getState().setDatabases(['x'])
    store.getState().setShowConnectionSelector(true)
    store.getState()[action](A)
    expect(store.getState()).toMatchObject({ activeConnectionId: A, selectedConnectionId: A, databases, showConnectionSelector: selector })
    expect(store.getState().openConnectionIds).toEqual([A])
  })

  it('closing from the rail restores the remaining connection’s table and tab', () => {
    const s = store.getState()
    s.selectConnection(A)
    s.openTab(table('users'))
    s.selectConnection(B)
    s.openTab(query(B))
    store.getState().closeConnectionFromRail(B)
    expect(activeTitle()).toBe('users')
    expect(store.getState().activeTable).toBe('users')
    // Its tabs stay, hidden, and come back when it is opened again.
    expect(titles(store.getState().tabs)).toEqual(['users', 'SQL Query'])
    store.getState().selectConnection(B)
    expect(activeTitle()).toBe('SQL Query')
  })

  it('connect sends the saved profile with its fallbacks and selects it', async () => {
    const s = saved(A, { port: 0, ssh_enabled: true, ssh_auth_method: 'password', color: 'gray' })
    store.getState().addConnection(s)
    store.getState().setShowConnectionSelector(true)
    await store.getState().connect(s, 'pw')
    const [call] = shell.calls('connect')
    expect(Object.keys(call.args.config as object)).toEqual([
      'id', 'name', 'db_type', 'host', 'port', 'username', 'database', 'ssl_enabled', 'ssl_mode', 'ssl_ca_path',
      'ssl_cert_path', 'ssl_key_path', 'ssh_enabled', 'ssh_host', 'ssh_port', 'ssh_username', 'ssh_auth_method',
      'ssh_password', 'ssh_private_key_path', 'environment', 'color_tag',
    ])
    expect(call.args).toEqual({ config: toConnectionConfig(s), password: 'pw' })
    expect(call.args.config).toMatchObject({ port: null, ssl_mode: 'prefer', ssh_password: null, environment: 'local', color_tag: 'gray' })
    expect(store.getState().activeConnectionId).toBe(A)
    expect(store.getState().showConnectionSelector).toBe(false)
  })

  it('a failed connect logs, rejects with the core’s text and opens nothing', async () => {
    shell = installFakeShell({ commands: { connect: () => Promise.reject('password authentication failed') } })
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(store.getState().connect(saved(A), null)).rejects.toBe('password authentication failed')
    expect(log).toHaveBeenCalledWith('Connection failed:', 'password authentication failed')
    expect(store.getState().activeConnectionId).toBe(null)
  })
})

describe('switching the database', () => {
  it('closes the connection’s table tabs and keeps its query tabs and other connections’ tabs', async () => {
    const s = store.getState()
    s.selectConnection(B)
    s.openTab(table('b1', B))
    s.selectConnection(A)
    s.openTab(query())
    s.openTab(table('a1'))
    await store.getState().setActiveDatabase('other')
    expect(titles(store.getState().tabs)).toEqual(['b1', 'SQL Query'])
    expect(activeTitle()).toBe('SQL Query')
    expect(store.getState()).toMatchObject({ activeDatabase: 'other', activeTable: null })
    expect(store.getState().activeDatabases[A]).toBe('other')
  })

  it('choosing the database already active still closes the table tabs', async () => {
    store.getState().selectConnection(A)
    await store.getState().setActiveDatabase('one')
    store.getState().openTab(table('a1'))
    await store.getState().setActiveDatabase('one')
    expect(store.getState().tabs).toEqual([])
    expect(store.getState().activeTabId).toBe(null)
  })

  it('a failed switch changes nothing in the window', async () => {
    shell = installFakeShell({ commands: { switch_database: () => Promise.reject('no such database'), get_sidebar_items: () => [] } })
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    store.getState().selectConnection(A)
    store.getState().openTab(table('a1'))
    const before = store.getState()
    await store.getState().setActiveDatabase('missing')
    expect(store.getState().tabs).toBe(before.tabs)
    expect(store.getState().activeDatabase).toBe(before.activeDatabase)
    expect(log).toHaveBeenCalledWith('Failed to switch database:', 'no such database')
  })
})

describe('sidebar items', () => {
  it('a late answer to an older request is dropped', async () => {
    const answers: ((v: unknown) => void)[] = []
    shell = installFakeShell({ commands: { get_sidebar_items: () => new Promise((r) => answers.push(r)) } })
    const first = store.getState().fetchSidebarItems(A)
    const second = store.getState().fetchSidebarItems(A)
    await tick()
    answers[1]([{ name: 'new', item_type: 'Table', schema: null }])
    answers[0]([{ name: 'old', item_type: 'Table', schema: null }])
    await Promise.all([first, second])
    expect(store.getState().sidebarItems[A].map((i) => i.name)).toEqual(['new'])
  })

  it('refresh counts up and reloads the active connection’s items', async () => {
    store.getState().triggerRefresh()
    expect(store.getState().refreshTrigger).toBe(1)
    expect(shell.calls('get_sidebar_items')).toHaveLength(0)
    store.getState().selectConnection(A)
    store.getState().triggerRefresh()
    expect(store.getState().refreshTrigger).toBe(2)
    expect(shell.calls('get_sidebar_items')).toHaveLength(2)
  })

  it('settings flip only once a connection has them; pins toggle', async () => {
    store.getState().toggleSidebarSetting(A, 'showSystem')
    expect(store.getState().sidebarSettings[A]).toBeUndefined()
    await store.getState().fetchSidebarItems(A)
    store.getState().toggleSidebarSetting(A, 'showSystem')
    expect(store.getState().sidebarSettings[A].showSystem).toBe(true)
    store.getState().togglePinnedItem(A, 'users')
    store.getState().togglePinnedItem(A, 'orders')
    store.getState().togglePinnedItem(A, 'users')
    expect(store.getState().pinnedItems[A]).toEqual(['orders'])
  })
})

describe('history', () => {
  it.each([
    { before: 0, after: 1 },
    { before: 99, after: 100 },
    { before: 100, after: 100 },
  ])('adding to $before entries keeps $after, newest first', ({ before, after }) => {
    for (let i = 0; i < before; i++) store.getState().addToHistory({ sql: `select ${i}`, connectionId: A, executionTimeMs: 1, rowsAffected: 0 })
    store.getState().addToHistory({ sql: 'newest', connectionId: A, database: 'db', executionTimeMs: 3, rowsAffected: 2 })
    const h = store.getState().queryHistory
    expect(h).toHaveLength(after)
    expect(h[0]).toMatchObject({ sql: 'newest', database: 'db' })
    expect(Object.keys(h[0])).toEqual(['sql', 'connectionId', 'database', 'executionTimeMs', 'rowsAffected', 'id', 'timestamp'])
    if (before === 100) {
      expect(h[99].sql).toBe('select 1')
      expect(h.map((e) => e.sql)).not.toContain('select 0')
    }
    expect(JSON.parse(localStorage.getItem(KEYS.queryHistory)!)).toEqual(h)
  })
})

describe('tab fields', () => {
  it('actions change only the named tab, and an unknown id changes nothing', () => {
    store.getState().openTab(table('a'))
    store.getState().openTab(table('b'))
    const [a, b] = store.getState().tabs
    const s = store.getState()
    s.addFilter(a.id, { id: 'f1', column: 'x', operator: '=', value: '1', enabled: true })
    s.addFilter(a.id, { id: 'f2', column: 'y', operator: '=', value: '2', enabled: true })
    s.updateFilter(a.id, 'f1', { enabled: false })
    s.removeFilter(a.id, 'f2')
    s.toggleFilterBar(a.id)
    s.toggleColumnVisibility(a.id, 'x')
    s.toggleColumnVisibility(a.id, 'y')
    s.toggleColumnVisibility(a.id, 'x')
    s.setSortConfig(a.id, { column: 'x', direction: 'DESC' })
    s.setViewMode(a.id, 'structure')
    s.setSelectedRow(a.id, 3)
    s.toggleColumnsPopover(a.id)
    const [a2, b2] = store.getState().tabs
    expect(a2).toMatchObject({
      filters: [{ id: 'f1', enabled: false }],
      isFilterVisible: true,
      hiddenColumns: ['y'],
      sortConfig: { column: 'x', direction: 'DESC' },
      viewMode: 'structure',
      selectedRowIndex: 3,
      isColumnsPopoverVisible: true,
    })
    expect(b2).toBe(b)
    store.getState().hideAllColumns(a.id, ['p', 'q'])
    expect(store.getState().tabs[0].hiddenColumns).toEqual(['p', 'q'])
    store.getState().showAllColumns(a.id)
    expect(store.getState().tabs[0].hiddenColumns).toEqual([])
    const before = store.getState().tabs
    store.getState().updateTab('nope', { title: 'x' })
    expect(store.getState().tabs).toBe(before)
  })
})

describe('panels, modes and dialogs', () => {
  it('toggles each panel on its own', () => {
    expect(store.getState().activePanels).toEqual({ sidebar: true, right: false, console: false })
    store.getState().togglePanel('right')
    store.getState().togglePanel('sidebar')
    expect(store.getState().activePanels).toEqual({ sidebar: false, right: true, console: false })
  })

  it('the appearance dialog opens with the given scope or the last one shown', () => {
    const s = store.getState()
    s.openAppearancePreferences('dataTable')
    s.closeAppearancePreferences()
    store.getState().openAppearancePreferences()
    expect(store.getState()).toMatchObject({ showAppearancePreferences: true, appearancePreferencesScope: 'dataTable' })
  })
})
