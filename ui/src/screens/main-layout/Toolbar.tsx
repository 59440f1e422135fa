// The workspace's toolbar: actions on the left, the breadcrumb with its connection and database
// menus in the centre, appearance and panel toggles on the right.
import {
  Check,
  ChevronRight,
  Database,
  Download,
  LoaderCircle,
  PanelLeft,
  PanelRight,
  RefreshCw,
  Save,
  Search,
  Server,
  SquareTerminal,
  Table,
  Terminal,
  Undo2,
  Upload,
} from 'lucide-react'
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import * as api from '../../api/commands'
import { IconButton, ToolbarSeparator } from '../../components/IconButton'
import { useDismissOutside } from '../../components/useDismiss'
import { colorHex, SAFE_MODES, type SafeMode, type SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { AppearanceButton } from '../appearance/AppearanceButton'
import { PasswordPrompt } from '../pickers/PasswordPrompt'
import { openQueryTab } from './shortcuts'

const MODE_LOOK: Record<SafeMode, string> = {
  Silent: 'text-(--color-text-muted) border-(--color-border-strong)',
  Alert: 'text-[#eab308] border-[#eab308]',
  Safe: 'text-[#ef4444] border-[#ef4444]',
}

function nextMode(mode: SafeMode): SafeMode {
  return SAFE_MODES[(SAFE_MODES.indexOf(mode) + 1) % SAFE_MODES.length]
}

function ModeChip() {
  const mode = useUiStore((s) => s.safeMode)
  const setSafeMode = useUiStore((s) => s.setSafeMode)
  return (
    <button
      type="button"
      data-testid="mode-chip"
      title={T.toolbar.safeModeTooltip(mode)}
      onClick={() => setSafeMode(nextMode(mode))}
      className={`ml-1 shrink-0 rounded border px-1.5 py-px text-[10px] font-semibold tracking-wide ${MODE_LOOK[mode]}`}
    >
      {mode.toUpperCase()}
    </button>
  )
}

// The toolbar reloads the active connection's database list when it is shown and whenever the
// active connection or database changes; the newest request wins.
function useDatabaseList(connectionId: string | null, database: string | null) {
  const setDatabases = useUiStore((s) => s.setDatabases)
  const setActiveDatabase = useUiStore((s) => s.setActiveDatabase)
  useEffect(() => {
    if (connectionId === null) return
    let current = true
    api
      .getDatabases({ connectionId })
      .then((list) => {
        if (!current) return
        setDatabases(list)
        const s = useUiStore.getState()
        if (s.activeConnectionId === connectionId && !s.activeDatabase && list.length > 0) void setActiveDatabase(list[0])
      })
      .catch((e) => console.error(T.log.fetchDatabases, e))
    return () => {
      current = false
    }
  }, [connectionId, database, setDatabases, setActiveDatabase])
}

// The database menu hangs below its crumb but never past the window's right edge, where it
// would be cut off and make the workspace scroll sideways.
const MENU_WIDTH = 256
const WINDOW_MARGIN = 4
function databaseMenuLeft(root: HTMLElement | null, crumb: HTMLElement | null): number {
  if (!root || !crumb) return 0
  const rootLeft = root.getBoundingClientRect().left
  const room = window.innerWidth - WINDOW_MARGIN - MENU_WIDTH - rootLeft
  return Math.max(WINDOW_MARGIN - rootLeft, Math.min(crumb.offsetLeft, room))
}

interface Prompt {
  visible: boolean
  connection: SavedConnection | null
}

function Breadcrumb() {
  const activeConnectionId = useUiStore((s) => s.activeConnectionId)
  const activeDatabase = useUiStore((s) => s.activeDatabase)
  const activeTable = useUiStore((s) => s.activeTable)
  const saved = useUiStore((s) => s.savedConnections)
  const databases = useUiStore((s) => s.databases)
  const connect = useUiStore((s) => s.connect)
  const setActiveDatabase = useUiStore((s) => s.setActiveDatabase)
  const setShowConnectionModal = useUiStore((s) => s.setShowConnectionModal)

  const [connectionMenu, setConnectionMenu] = useState(false)
  const [databaseMenu, setDatabaseMenu] = useState(false)
  const [search, setSearch] = useState('')
  const [error, setError] = useState('')
  const [connecting, setConnecting] = useState<string | null>(null)
  const [prompt, setPrompt] = useState<Prompt>({ visible: false, connection: null })

  const active = saved.find((c) => c.id === activeConnectionId)
  useDatabaseList(activeConnectionId, activeDatabase)

  const rootRef = useRef<HTMLDivElement>(null)
  const databaseCrumbRef = useRef<HTMLButtonElement>(null)
  const promptOpen = prompt.visible
  const menuRefs = useMemo(() => [rootRef], [])
  const closeMenus = useCallback(() => {
    // The prompt sits over the page: pressing inside it is no press outside the menu.
    if (promptOpen) return
    setConnectionMenu(false)
    setDatabaseMenu(false)
  }, [promptOpen])
  useDismissOutside(menuRefs, connectionMenu || databaseMenu, closeMenus)

  const open = async (c: SavedConnection, password: string | null, sshPassword: string | null = null) => {
    setConnecting(c.id)
    setError('')
    try {
      await connect(c, password, { sshPassword })
      setPrompt({ visible: false, connection: null })
      setConnectionMenu(false)
    } catch (e) {
      console.error(T.log.switchConnection, e)
      setError(T.connectionMenu.failedPrefix + String(e))
    } finally {
      setConnecting(null)
    }
  }

  const choose = (c: SavedConnection) => {
    if (c.id === activeConnectionId) return setConnectionMenu(false)
    if (c.type === 'Sqlite') return void open(c, null)
    setError('')
    setPrompt({ visible: true, connection: c })
  }

  const matches = databases.filter((d) => d.toLowerCase().includes(search.toLowerCase()))

  const name = active?.name ?? T.breadcrumb.noConnection
  // A crumb keeps its dot, label and icons; only its name gives up width, down to a few letters
  // (each crumb's least width below).
  const crumb = 'flex items-center gap-1 overflow-hidden rounded px-1 py-1 hover:bg-(--color-hover-surface)'
  const menu = 'absolute top-full z-40 mt-1 rounded-md border border-(--color-border) bg-(--color-surface) shadow-xl'
  const item = 'flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-(--color-hover-surface)'
  return (
    // When the toolbar is narrow the names give up their width, the table's first, then the
    // database's, then the connection's, each cut with an ellipsis and whole in its tooltip; the
    // menus hang below the crumbs unclipped.
    <div ref={rootRef} className="relative flex min-w-0 max-w-[60%] text-xs" data-testid="breadcrumb">
      <div className="flex min-w-0 items-center gap-0.5 overflow-hidden">
        <button
          type="button"
          data-testid="breadcrumb-connection"
          title={`${T.breadcrumb.local} ${T.breadcrumb.separator} ${name}`}
          onClick={() => {
            setConnectionMenu((v) => !v)
            setDatabaseMenu(false)
          }}
          className={`${crumb} min-w-[106px] shrink`}
        >
          <span className="h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: colorHex(active?.color) }} data-testid="connection-dot" />
          <span className="shrink-0 text-[10px] font-semibold tracking-wide text-(--color-text-secondary)">{T.breadcrumb.local}</span>
          <span className="shrink-0 text-(--color-text-muted)">{T.breadcrumb.separator}</span>
          <Server size={12} className="shrink-0 text-(--color-text-muted)" />
          <span className="min-w-0 max-w-[120px] truncate">{name}</span>
        </button>
        {activeDatabase && (
          <>
            <ChevronRight size={12} className="shrink-0 text-(--color-text-muted)" />
            <button
              ref={databaseCrumbRef}
              type="button"
              data-testid="breadcrumb-database"
              title={activeDatabase}
              onClick={() => {
                setDatabaseMenu((v) => !v)
                setConnectionMenu(false)
              }}
              className={`${crumb} min-w-[46px] shrink-[2]`}
            >
              <Database size={12} className="shrink-0 text-(--color-text-muted)" />
              <span className="min-w-0 max-w-[120px] truncate">{activeDatabase}</span>
            </button>
          </>
        )}
        {activeTable && (
          <span className="flex min-w-[54px] shrink-[16] items-center gap-1 overflow-hidden" data-testid="breadcrumb-table" title={activeTable}>
            <ChevronRight size={12} className="shrink-0 text-(--color-text-muted)" />
            <Table size={12} className="shrink-0 text-(--color-accent)" />
            <span className="min-w-0 truncate font-semibold text-(--color-accent)">{activeTable.toUpperCase()}</span>
          </span>
        )}
      </div>

      {connectionMenu && (
        <div data-testid="connection-menu" role="menu" className={`${menu} left-0 w-56 py-1`}>
          <div className="px-3 py-1 text-[10px] font-semibold uppercase tracking-wide text-(--color-text-muted)">
            {T.connectionMenu.heading}
          </div>
          {saved.map((c) => (
            <button key={c.id} type="button" role="menuitem" disabled={connecting === c.id} onClick={() => choose(c)} className={`${item} disabled:opacity-60`}>
              <span className="h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: colorHex(c.color) }} />
              <span className="min-w-0 flex-1 truncate">{c.name}</span>
              {connecting === c.id && <LoaderCircle size={12} className="shrink-0 animate-spin" />}
              {c.id === activeConnectionId && <Check size={12} className="shrink-0 text-(--color-accent)" />}
            </button>
          ))}
          <div className="my-1 h-px bg-(--color-border)" />
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setShowConnectionModal(true)
              setConnectionMenu(false)
            }}
            className={item}
          >
            {T.connectionMenu.newConnection}
          </button>
        </div>
      )}

      {databaseMenu && activeDatabase && (
        <div data-testid="database-menu" className={`${menu} w-64`} style={{ left: databaseMenuLeft(rootRef.current, databaseCrumbRef.current) }}>
          <div className="flex items-center gap-2 border-b border-(--color-border) px-2 py-1.5">
            <Search size={12} className="shrink-0 text-(--color-text-muted)" />
            <input
              autoFocus
              data-testid="database-search"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder={T.databaseMenu.searchPlaceholder}
              className="min-w-0 flex-1 bg-transparent outline-none placeholder:text-(--color-text-muted)"
            />
          </div>
          <div className="max-h-60 overflow-y-auto py-1">
            {matches.length === 0 ? (
              <div className="px-3 py-1.5 text-(--color-text-muted)">{T.databaseMenu.noMatch}</div>
            ) : (
              matches.map((d) => (
                <button
                  key={d}
                  type="button"
                  onClick={() => {
                    void setActiveDatabase(d)
                    setDatabaseMenu(false)
                  }}
                  className={item}
                >
                  <Database size={12} className="shrink-0 text-(--color-text-muted)" />
                  <span className="min-w-0 flex-1 truncate">{d}</span>
                  {d === activeDatabase && <Check size={12} className="shrink-0 text-(--color-accent)" />}
                </button>
              ))
            )}
          </div>
          <button type="button" className={`${item} border-t border-(--color-border)`}>
            {T.databaseMenu.manage}
          </button>
        </div>
      )}

      <PasswordPrompt
        open={prompt.visible}
        connection={prompt.connection}
        error={error}
        busy={connecting !== null}
        onSubmit={(password, sshPassword) => prompt.connection && void open(prompt.connection, password, sshPassword)}
        onDismiss={() => setPrompt({ visible: false, connection: null })}
      />
    </div>
  )
}

export function Toolbar() {
  const connected = useUiStore((s) => s.activeConnectionId !== null)
  const panels = useUiStore((s) => s.activePanels)
  const togglePanel = useUiStore((s) => s.togglePanel)
  const triggerRefresh = useUiStore((s) => s.triggerRefresh)
  const setShowDatabaseSelector = useUiStore((s) => s.setShowDatabaseSelector)
  const setShowImportDialog = useUiStore((s) => s.setShowImportDialog)
  const setShowExportDialog = useUiStore((s) => s.setShowExportDialog)
  const t = T.toolbar
  return (
    <div
      data-testid="toolbar"
      className="flex h-10 shrink-0 items-center justify-between gap-1 border-b border-(--color-border) bg-(--color-surface) px-2"
    >
      <div className="flex shrink-0 items-center">
        <IconButton icon={RefreshCw} label={t.refresh} onClick={triggerRefresh} />
        <IconButton icon={SquareTerminal} label={t.sqlTerminal} onClick={() => openQueryTab(useUiStore.getState())} />
        <IconButton icon={Database} label={t.openDatabase} onClick={() => setShowDatabaseSelector(true)} />
        <ToolbarSeparator />
        <IconButton icon={Upload} label={t.importData} disabled={!connected} onClick={() => setShowImportDialog(true)} />
        <IconButton icon={Download} label={t.exportData} disabled={!connected} onClick={() => setShowExportDialog(true)} />
        <ToolbarSeparator />
        <IconButton icon={Undo2} label={t.discardChanges} disabled />
        <IconButton icon={Save} label={t.commitChanges} disabled />
        <ModeChip />
      </div>
      <Breadcrumb />
      <div className="flex shrink-0 items-center">
        <AppearanceButton scope="sqlEditor" variant="toolbar" />
        <ToolbarSeparator />
        <IconButton icon={PanelLeft} label={t.toggleSidebar} active={panels.sidebar} aria-pressed={panels.sidebar} onClick={() => togglePanel('sidebar')} />
        <IconButton icon={PanelRight} label={t.toggleRightPanel} active={panels.right} aria-pressed={panels.right} onClick={() => togglePanel('right')} />
        <IconButton icon={Terminal} label={t.toggleConsole} active={panels.console} aria-pressed={panels.console} onClick={() => togglePanel('console')} />
      </div>
    </div>
  )
}
