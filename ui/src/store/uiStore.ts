// The one global store: every piece of state that more than one screen needs, and the actions
// that change it. Screens read slices with `useUiStore(selector)`.
import { create } from 'zustand'
import { T } from '../texts'
import * as api from '../api/commands'
import type { ConnectionConfig, SidebarItem } from '../api/records'
import {
  mergeScope,
  resetScope,
  resolveTheme,
  systemPrefersDark,
  type AppearanceScope,
  type AppearanceSettings,
  type DataTableAppearanceUpdate,
  type ResolvedTheme,
  type SidebarAppearanceUpdate,
  type SqlEditorAppearanceUpdate,
  type ThemePreference,
} from './appearance'
import { collectSoon } from '../lib/collectSoon'
import { newUuid, shortId } from './ids'
import { beforeDrop, type PendingHolder } from './pendingGuard'
import {
  HISTORY_LIMIT,
  loadAppearance,
  loadHistory,
  loadSavedConnections,
  loadThemePreference,
  saveAppearance,
  saveConnections,
  saveHistory,
  saveThemePreference,
} from './persistence'
import {
  DEFAULT_SIDEBAR_SETTINGS,
  type ActivePanels,
  type ConnectionModalMode,
  type HistoryEntry,
  type NewHistoryEntry,
  type NewTab,
  type PanelName,
  type SafeMode,
  type SavedConnection,
  type SidebarSettings,
  type SortConfig,
  type TabState,
  type ViewMode,
} from './records'
import type { FilterConfig, TableStructure } from '../api/records'

export interface UiState {
  activeConnectionId: string | null
  selectedConnectionId: string | null
  openConnectionIds: string[]
  activeDatabase: string | null
  activeTable: string | null
  activeDatabases: Record<string, string | null>
  activeTables: Record<string, string | null>
  activeTabId: string | null
  activeTabIds: Record<string, string | null>
  tabs: TabState[]
  savedConnections: SavedConnection[]
  queryHistory: HistoryEntry[]
  sidebarItems: Record<string, SidebarItem[]>
  sidebarSettings: Record<string, SidebarSettings>
  pinnedItems: Record<string, string[]>
  databases: string[]
  showDbName: boolean
  showConnectionName: boolean
  refreshTrigger: number
  showConnectionModal: boolean
  showConnectionSelector: boolean
  showDatabaseSelector: boolean
  showImportDialog: boolean
  showExportDialog: boolean
  prefilledConfig: Partial<SavedConnection> | null
  connectionModalMode: ConnectionModalMode
  safeMode: SafeMode
  activePanels: ActivePanels
  sidebarSearchTerm: string
  sidebarViewMode: 'items'
  themePreference: ThemePreference
  resolvedTheme: ResolvedTheme
  appearanceSettings: AppearanceSettings
  showAppearancePreferences: boolean
  appearancePreferencesScope: AppearanceScope
}

export interface ConnectOptions {
  // Asked together with the database password for SSH password authentication; memory only.
  sshPassword?: string | null
}

export interface UiActions {
  connect(saved: SavedConnection, password: string | null, options?: ConnectOptions): Promise<void>
  selectConnection(id: string): void
  setActiveConnection(id: string): void
  closeConnectionFromRail(id: string): void
  addConnection(saved: SavedConnection): void
  removeConnection(id: string): void

  setActiveDatabase(name: string): Promise<void>
  setDatabases(list: string[]): void
  fetchSidebarItems(id: string): Promise<void>
  triggerRefresh(): void
  toggleSidebarSetting(id: string, key: keyof SidebarSettings): void
  togglePinnedItem(id: string, name: string): void
  setShowDbName(flag: boolean): void
  setShowConnectionName(flag: boolean): void
  setSidebarSearchTerm(text: string): void

  openTab(fields: NewTab): void
  closeTab(id: string): void
  setActiveTabId(id: string): void
  updateTab(id: string, fields: Partial<Omit<TabState, 'id'>>): void
  setSelectedRow(id: string, index: number | undefined): void
  addFilter(id: string, filter: FilterConfig): void
  removeFilter(id: string, filterId: string): void
  updateFilter(id: string, filterId: string, fields: Partial<FilterConfig>): void
  setFilters(id: string, list: FilterConfig[]): void
  toggleFilterBar(id: string): void
  setSortConfig(id: string, sort: SortConfig | undefined): void
  toggleColumnVisibility(id: string, column: string): void
  showAllColumns(id: string): void
  hideAllColumns(id: string, columns: string[]): void
  toggleColumnsPopover(id: string): void
  setViewMode(id: string, mode: ViewMode): void
  setTableStructure(id: string, structure: TableStructure): void

  addToHistory(entry: NewHistoryEntry): void
  setShowConnectionModal(flag: boolean): void
  setShowConnectionSelector(flag: boolean): void
  setShowDatabaseSelector(flag: boolean): void
  setShowImportDialog(flag: boolean): void
  setShowExportDialog(flag: boolean): void
  setPrefilledConfig(values: Partial<SavedConnection> | null): void
  setConnectionModalMode(mode: ConnectionModalMode): void
  setSafeMode(mode: SafeMode): void
  togglePanel(name: PanelName): void
  setThemePreference(preference: ThemePreference): void
  setResolvedTheme(theme: ResolvedTheme): void
  updateSqlEditorAppearance(fields: SqlEditorAppearanceUpdate): void
  updateDataTableAppearance(fields: DataTableAppearanceUpdate): void
  updateSidebarAppearance(fields: SidebarAppearanceUpdate): void
  resetAppearanceScope(scope: AppearanceScope): void
  openAppearancePreferences(scope?: AppearanceScope): void
  setAppearancePreferencesScope(scope: AppearanceScope): void
  closeAppearancePreferences(): void
}

export type UiStore = UiState & UiActions

// The state of a freshly loaded page: stored values read in their order, the rest empty.
export function initialState(): UiState {
  const savedConnections = loadSavedConnections()
  const queryHistory = loadHistory()
  const themePreference = loadThemePreference()
  const resolvedTheme = resolveTheme(themePreference, systemPrefersDark)
  const appearanceSettings = loadAppearance()
  return {
    activeConnectionId: null,
    selectedConnectionId: null,
    openConnectionIds: [],
    activeDatabase: null,
    activeTable: null,
    activeDatabases: {},
    activeTables: {},
    activeTabId: null,
    activeTabIds: {},
    tabs: [],
    savedConnections,
    queryHistory,
    sidebarItems: {},
    sidebarSettings: {},
    pinnedItems: {},
    databases: [],
    showDbName: true,
    showConnectionName: true,
    refreshTrigger: 0,
    showConnectionModal: false,
    showConnectionSelector: false,
    showDatabaseSelector: false,
    showImportDialog: false,
    showExportDialog: false,
    prefilledConfig: null,
    connectionModalMode: 'manual',
    safeMode: 'Silent',
    activePanels: { sidebar: true, right: false, console: false },
    sidebarSearchTerm: '',
    sidebarViewMode: 'items',
    themePreference,
    resolvedTheme,
    appearanceSettings,
    showAppearancePreferences: false,
    appearancePreferencesScope: 'sqlEditor',
  }
}

// A saved value, or the fallback when it is absent, empty, zero or false.
function or<T, F>(value: T | undefined | null, fallback: F): T | F {
  return value === undefined || value === null || (value as unknown) === '' || (value as unknown) === 0 || (value as unknown) === false
    ? fallback
    : value
}

// The profile `connect` reads, its 21 keys in their order.
export function toConnectionConfig(saved: SavedConnection, sshPassword: string | null = null): ConnectionConfig {
  return {
    id: saved.id,
    name: saved.name,
    db_type: saved.type,
    host: or(saved.host, null),
    port: or(saved.port, null),
    username: or(saved.username, null),
    database: or(saved.database, null),
    ssl_enabled: or(saved.ssl_enabled, false),
    ssl_mode: or(saved.ssl_mode, 'prefer'),
    ssl_ca_path: or(saved.ssl_ca_path, null),
    ssl_cert_path: or(saved.ssl_cert_path, null),
    ssl_key_path: or(saved.ssl_key_path, null),
    ssh_enabled: or(saved.ssh_enabled, false),
    ssh_host: or(saved.ssh_host, null),
    ssh_port: or(saved.ssh_port, null),
    ssh_username: or(saved.ssh_username, null),
    ssh_auth_method: or(saved.ssh_auth_method, 'password'),
    ssh_password: or(sshPassword, null),
    ssh_private_key_path: or(saved.ssh_private_key_path, null),
    environment: or(saved.environment, 'local'),
    color_tag: or(saved.color, 'blue'),
  }
}

function lastTabOf(tabs: TabState[], connectionId: string): TabState | undefined {
  for (let i = tabs.length - 1; i >= 0; i--) if (tabs[i].connectionId === connectionId) return tabs[i]
  return undefined
}

function replaceTab(tabs: TabState[], id: string, change: (t: TabState) => Partial<TabState>): TabState[] | null {
  const i = tabs.findIndex((t) => t.id === id)
  if (i < 0) return null
  const next = tabs.slice()
  next[i] = { ...tabs[i], ...change(tabs[i]) }
  return next
}

function toggled(list: string[] | undefined, item: string): string[] {
  const l = list ?? []
  return l.includes(item) ? l.filter((x) => x !== item) : [...l, item]
}

// `activeTable` set while a connection is active is remembered for that connection.
function withActiveTable(s: UiState, table: string | null): Partial<UiState> {
  return s.activeConnectionId === null
    ? { activeTable: table }
    : { activeTable: table, activeTables: { ...s.activeTables, [s.activeConnectionId]: table } }
}

function ignore(): void {}

// The tab a table opens in when it has one already: same table, schema and connection.
function findTableTab(tabs: TabState[], fields: NewTab): TabState | undefined {
  if (fields.type !== 'table') return undefined
  const schema = fields.schema ?? null
  return tabs.find(
    (t) => t.type === 'table' && t.tableName === fields.tableName && t.connectionId === fields.connectionId && (t.schema ?? null) === schema,
  )
}

export function createUiStore() {
  // The newest request wins: an answer that arrives after a newer request was sent is dropped.
  const sidebarRequests = new Map<string, number>()
  let databaseSwitches = 0

  return create<UiStore>()((set, get) => {
    const updateTab = (id: string, change: (t: TabState) => Partial<TabState>) => {
      const tabs = replaceTab(get().tabs, id, change)
      if (tabs) set({ tabs })
    }

    // The database a connection opens with: the one last made active on it, else its saved one.
    const databaseFor = (id: string): string | null =>
      get().activeDatabases[id] || get().savedConnections.find((c) => c.id === id)?.database || null

    const switchQuietly = (id: string, db: string | null) => {
      if (db) api.switchDatabase({ connectionId: id, dbName: db }).catch(ignore)
    }

    const activate = (id: string, extra: Partial<UiState>) => {
      const db = databaseFor(id)
      switchQuietly(id, db)
      const s = get()
      set({
        selectedConnectionId: id,
        activeConnectionId: id,
        activeDatabase: db,
        activeTable: s.activeTables[id] ?? null,
        activeTabId: s.activeTabIds[id] ?? null,
        openConnectionIds: s.openConnectionIds.includes(id) ? s.openConnectionIds : [...s.openConnectionIds, id],
        ...extra,
      })
      void get().fetchSidebarItems(id)
    }

    const setAppearance = (settings: AppearanceSettings) => {
      saveAppearance(settings)
      set({ appearanceSettings: settings })
    }

    return guardDrops(get, {
      ...initialState(),

      async connect(saved, password, options = {}) {
        try {
          await api.connect({ config: toConnectionConfig(saved, options.sshPassword ?? null), password })
        } catch (e) {
          console.error(T.log.connectionFailed, e)
          throw e
        }
        set({ showConnectionSelector: false })
        get().selectConnection(saved.id)
      },

      selectConnection(id) {
        activate(id, { showConnectionSelector: false })
      },

      setActiveConnection(id) {
        activate(id, { databases: [] })
      },

      closeConnectionFromRail(id) {
        const s = get()
        const open = s.openConnectionIds.filter((x) => x !== id)
        const selection = s.selectedConnectionId === id ? (open[open.length - 1] ?? null) : s.selectedConnectionId
        let db: string | null = null
        if (selection !== null) {
          db = databaseFor(selection)
          switchQuietly(selection, db)
          void get().fetchSidebarItems(selection)
        }
        set({
          openConnectionIds: open,
          selectedConnectionId: selection,
          activeConnectionId: selection,
          activeDatabase: db,
          activeTable: selection === null ? null : (s.activeTables[selection] ?? null),
          activeTabId: selection === null ? null : (s.activeTabIds[selection] ?? null),
          databases: [],
        })
      },

      addConnection(saved) {
        const list = [...get().savedConnections, saved]
        saveConnections(list)
        set({ savedConnections: list })
      },

      removeConnection(id) {
        const list = get().savedConnections.filter((c) => c.id !== id)
        saveConnections(list)
        set({ savedConnections: list })
      },

      async setActiveDatabase(name) {
        const connectionId = get().activeConnectionId
        const mine = ++databaseSwitches
        if (connectionId !== null && name) {
          try {
            await api.switchDatabase({ connectionId, dbName: name })
          } catch (e) {
            // A failed switch changes nothing in the window: the old database stays open.
            console.error(T.log.switchDatabase, e)
            return
          }
          if (mine !== databaseSwitches) return
          void get().fetchSidebarItems(connectionId)
        }
        const s = get()
        const tabs = connectionId === null ? s.tabs : s.tabs.filter((t) => !(t.connectionId === connectionId && t.type === 'table'))
        const next: Partial<UiState> = { tabs }
        if (connectionId !== null) {
          const activeGone = s.activeTabId !== null && !tabs.some((t) => t.id === s.activeTabId)
          const remembered = s.activeTabIds[connectionId]
          const rememberedGone = remembered != null && !tabs.some((t) => t.id === remembered)
          const last = lastTabOf(tabs, connectionId)?.id ?? null
          if (activeGone || rememberedGone) next.activeTabIds = { ...s.activeTabIds, [connectionId]: last }
          if (activeGone && s.activeConnectionId === connectionId) next.activeTabId = last
          next.activeDatabases = { ...s.activeDatabases, [connectionId]: name }
          next.activeTables = { ...s.activeTables, [connectionId]: null }
        }
        if (s.activeConnectionId === connectionId) {
          next.activeDatabase = name
          next.activeTable = null
        }
        set(next)
      },

      setDatabases(list) {
        set({ databases: list })
      },

      async fetchSidebarItems(id) {
        const mine = (sidebarRequests.get(id) ?? 0) + 1
        sidebarRequests.set(id, mine)
        let items: SidebarItem[]
        try {
          items = await api.getSidebarItems({ connectionId: id })
        } catch (e) {
          console.error(T.log.fetchSidebar, e)
          return
        }
        if (sidebarRequests.get(id) !== mine) return
        const s = get()
        set({
          sidebarItems: { ...s.sidebarItems, [id]: items },
          ...(s.sidebarSettings[id] ? {} : { sidebarSettings: { ...s.sidebarSettings, [id]: { ...DEFAULT_SIDEBAR_SETTINGS } } }),
        })
      },

      triggerRefresh() {
        set({ refreshTrigger: get().refreshTrigger + 1 })
        const id = get().activeConnectionId
        if (id !== null) void get().fetchSidebarItems(id)
      },

      toggleSidebarSetting(id, key) {
        const current = get().sidebarSettings[id]
        if (!current) return
        set({ sidebarSettings: { ...get().sidebarSettings, [id]: { ...current, [key]: !current[key] } } })
      },

      togglePinnedItem(id, name) {
        set({ pinnedItems: { ...get().pinnedItems, [id]: toggled(get().pinnedItems[id], name) } })
      },

      setShowDbName: (flag) => set({ showDbName: flag }),
      setShowConnectionName: (flag) => set({ showConnectionName: flag }),
      setSidebarSearchTerm: (text) => set({ sidebarSearchTerm: text }),

      openTab(fields) {
        const s = get()
        const remember = (tabId: string) => ({ activeTabIds: { ...s.activeTabIds, [fields.connectionId]: tabId } })
        if (fields.type === 'table') {
          const existing = findTableTab(s.tabs, fields)
          if (existing) {
            set({ activeTabId: existing.id, ...remember(existing.id), ...withActiveTable(s, fields.tableName ?? null) })
            return
          }
        }
        const tab: TabState = {
          ...fields,
          id: newUuid(),
          pageSize: 100,
          offset: 0,
          totalRows: 0,
          filters: [],
          isFilterVisible: false,
        }
        const table = fields.type === 'table' ? fields.tableName || s.activeTable : null
        set({ tabs: [...s.tabs, tab], activeTabId: tab.id, ...remember(tab.id), ...withActiveTable(s, table) })
      },

      closeTab(id) {
        const s = get()
        const closed = s.tabs.find((t) => t.id === id)
        if (!closed) return
        const tabs = s.tabs.filter((t) => t.id !== id)
        const activeTabIds = { ...s.activeTabIds }
        let next: string | null = s.activeTabId
        if (s.activeTabId === id) {
          next = lastTabOf(tabs, closed.connectionId)?.id ?? null
          activeTabIds[closed.connectionId] = next
        }
        for (const [conn, remembered] of Object.entries(activeTabIds)) {
          if (remembered === id) activeTabIds[conn] = lastTabOf(tabs, conn)?.id ?? null
        }
        const activeTabId = closed.connectionId === s.activeConnectionId ? next : s.activeTabId
        const shown = tabs.find((t) => t.id === activeTabId)
        const table = shown && shown.type === 'table' ? (shown.tableName ?? null) : null
        set({ tabs, activeTabIds, activeTabId, ...withActiveTable(s, table) })
        // The closed tab's rows go now: React keeps the state of a component's render before its
        // last one, so an old tab object can outlive its tab for a while. Emptied, it holds nothing.
        if (closed.rows) {
          const held = closed.rows.length
          closed.rows.length = 0
          collectSoon(held)
        }
      },

      setActiveTabId(id) {
        const s = get()
        const tab = s.tabs.find((t) => t.id === id)
        if (!tab) return
        set({
          activeTabId: id,
          activeTabIds: { ...s.activeTabIds, [tab.connectionId]: id },
          ...(tab.type === 'table' ? withActiveTable(s, tab.tableName ?? null) : {}),
        })
      },

      updateTab: (id, fields) => updateTab(id, () => fields),
      setSelectedRow: (id, index) => updateTab(id, () => ({ selectedRowIndex: index })),
      addFilter: (id, filter) => updateTab(id, (t) => ({ filters: [...t.filters, filter] })),
      removeFilter: (id, filterId) => updateTab(id, (t) => ({ filters: t.filters.filter((f) => f.id !== filterId) })),
      updateFilter: (id, filterId, fields) =>
        updateTab(id, (t) => ({ filters: t.filters.map((f) => (f.id === filterId ? { ...f, ...fields } : f)) })),
      setFilters: (id, list) => updateTab(id, () => ({ filters: list })),
      toggleFilterBar: (id) => updateTab(id, (t) => ({ isFilterVisible: !t.isFilterVisible })),
      setSortConfig: (id, sort) => updateTab(id, () => ({ sortConfig: sort })),
      toggleColumnVisibility: (id, column) => updateTab(id, (t) => ({ hiddenColumns: toggled(t.hiddenColumns, column) })),
      showAllColumns: (id) => updateTab(id, () => ({ hiddenColumns: [] })),
      hideAllColumns: (id, columns) => updateTab(id, () => ({ hiddenColumns: [...columns] })),
      toggleColumnsPopover: (id) => updateTab(id, (t) => ({ isColumnsPopoverVisible: !t.isColumnsPopoverVisible })),
      setViewMode: (id, mode) => updateTab(id, () => ({ viewMode: mode })),
      setTableStructure: (id, structure) => updateTab(id, () => ({ tableStructure: structure })),

      addToHistory(entry) {
        const made: HistoryEntry = {
          sql: entry.sql,
          connectionId: entry.connectionId,
          ...(entry.database === undefined ? {} : { database: entry.database }),
          executionTimeMs: entry.executionTimeMs,
          rowsAffected: entry.rowsAffected,
          id: shortId(),
          timestamp: Date.now(),
        }
        const list = [made, ...get().queryHistory].slice(0, HISTORY_LIMIT)
        saveHistory(list)
        set({ queryHistory: list })
      },

      setShowConnectionModal: (flag) => set({ showConnectionModal: flag }),
      setShowConnectionSelector: (flag) => set({ showConnectionSelector: flag }),
      setShowDatabaseSelector: (flag) => set({ showDatabaseSelector: flag }),
      setShowImportDialog: (flag) => set({ showImportDialog: flag }),
      setShowExportDialog: (flag) => set({ showExportDialog: flag }),
      setPrefilledConfig: (values) => set({ prefilledConfig: values }),
      setConnectionModalMode: (mode) => set({ connectionModalMode: mode }),
      setSafeMode: (mode) => set({ safeMode: mode }),
      togglePanel: (name) => set({ activePanels: { ...get().activePanels, [name]: !get().activePanels[name] } }),

      setThemePreference(preference) {
        saveThemePreference(preference)
        set({ themePreference: preference })
      },
      setResolvedTheme: (theme) => set({ resolvedTheme: theme }),

      updateSqlEditorAppearance: (fields) => setAppearance(mergeScope(get().appearanceSettings, 'sqlEditor', fields)),
      updateDataTableAppearance: (fields) => setAppearance(mergeScope(get().appearanceSettings, 'dataTable', fields)),
      updateSidebarAppearance: (fields) => setAppearance(mergeScope(get().appearanceSettings, 'sidebars', fields)),
      resetAppearanceScope: (scope) => setAppearance(resetScope(get().appearanceSettings, scope)),
      openAppearancePreferences: (scope) =>
        set({ showAppearancePreferences: true, appearancePreferencesScope: scope ?? get().appearancePreferencesScope }),
      setAppearancePreferencesScope: (scope) => set({ appearancePreferencesScope: scope }),
      closeAppearancePreferences: () => set({ showAppearancePreferences: false }),
    })
  })
}

// The steps that reload or unmount the shown table tab ask first while it holds pending changes;
// each asks only when it would reach that tab.
function guardDrops(get: () => UiStore, s: UiStore): UiStore {
  const ask =
    <A extends unknown[]>(step: (...a: A) => void, affects: (h: PendingHolder, ...a: A) => boolean) =>
    (...a: A) =>
      beforeDrop(() => step(...a), (h) => affects(h, ...a))
  return {
    ...s,
    triggerRefresh: ask(s.triggerRefresh, () => true),
    setActiveTabId: ask(s.setActiveTabId, (h, id) => id !== h.tabId && get().tabs.some((t) => t.id === id)),
    closeTab: ask(s.closeTab, (h, id) => id === h.tabId),
    openTab: ask(s.openTab, (h, fields) => findTableTab(get().tabs, fields)?.id !== h.tabId),
    selectConnection: ask(s.selectConnection, (h, id) => id !== h.connectionId),
    setActiveConnection: ask(s.setActiveConnection, (h, id) => id !== h.connectionId),
    closeConnectionFromRail: ask(s.closeConnectionFromRail, (h, id) => id === h.connectionId || get().selectedConnectionId === id),
    // Showing or hiding a side panel lays the window out afresh.
    togglePanel: ask(s.togglePanel, (_h, name) => name !== 'console'),
    // A switch of database closes the connection's table tabs.
    setActiveDatabase: (name) =>
      new Promise<void>((resolve, reject) => beforeDrop(() => void s.setActiveDatabase(name).then(resolve, reject), undefined, resolve)),
  }
}

export const useUiStore = createUiStore()

// Back to a freshly loaded page's state (tests, and nothing else).
export function resetUiStore(): void {
  useUiStore.setState(initialState())
}
