// Fills the window while no connection is active: the brand panel on the left, the saved
// connections on the right, searchable and opened with a double click or "Connect".
import { Ellipsis, Link, Pencil, Plus, Search, Trash2 } from 'lucide-react'
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react'
import { colorHex, type SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { AppearanceButton } from '../appearance/AppearanceButton'
import { editValues } from '../connection-dialog/builders'
import { Spinner } from '../pickers/parts'
import { PasswordPrompt } from '../pickers/PasswordPrompt'
import { Wordmark } from './Wordmark'

export function filterSaved(list: readonly SavedConnection[], search: string): SavedConnection[] {
  const needle = search.toLowerCase()
  return list.filter((c) => c.name.toLowerCase().includes(needle) || c.type.toLowerCase().includes(needle))
}

const DEFAULT_PORTS = { Postgres: 5432, MySql: 3306 } as const

// The line under a connection's name: the file for SQLite, else host:port and the database.
export function welcomeAddress(c: SavedConnection): string {
  if (c.type === 'Sqlite') return c.database || T.welcome.noFile
  const where = `${c.host || 'localhost'}:${c.port || DEFAULT_PORTS[c.type]}`
  return c.database ? `${where} • ${c.database}` : where
}

const MENU_SIZE = { width: 160, height: 80 }

interface Menu {
  x: number
  y: number
  connection: SavedConnection
}

interface Prompt {
  connection: SavedConnection
}

function Avatar({ c }: { c: SavedConnection }) {
  const hex = colorHex(c.color)
  return (
    <span
      data-testid="connection-avatar"
      className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-sm font-semibold"
      // The tag's colour on a background of the same colour at alpha 0x20.
      style={{ color: hex, backgroundColor: `${hex}20` }}
    >
      {c.type.slice(0, 2)}
    </span>
  )
}

export function WelcomeScreen() {
  const saved = useUiStore((s) => s.savedConnections)
  const connect = useUiStore((s) => s.connect)
  const setShowConnectionModal = useUiStore((s) => s.setShowConnectionModal)
  const setPrefilledConfig = useUiStore((s) => s.setPrefilledConfig)
  const removeConnection = useUiStore((s) => s.removeConnection)
  const setConnectionModalMode = useUiStore((s) => s.setConnectionModalMode)

  const [search, setSearch] = useState('')
  const [opening, setOpening] = useState<string | null>(null)
  const [error, setError] = useState('')
  const [prompt, setPrompt] = useState<Prompt | null>(null)
  const [menu, setMenu] = useState<Menu | null>(null)
  const searchField = useRef<HTMLInputElement>(null)

  // Ctrl+F (⌘F) finds a connection, not text in the page.
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key === 'f') {
        e.preventDefault()
        searchField.current?.focus()
      }
    }
    window.addEventListener('keydown', down)
    return () => window.removeEventListener('keydown', down)
  }, [])

  // Any click anywhere closes the context menu (its own items act first).
  useEffect(() => {
    if (!menu) return
    const close = () => setMenu(null)
    window.addEventListener('click', close)
    window.addEventListener('contextmenu', close, true)
    return () => {
      window.removeEventListener('click', close)
      window.removeEventListener('contextmenu', close, true)
    }
  }, [menu])

  const shown = filterSaved(saved, search)
  const t = T.welcome

  const run = async (c: SavedConnection, password: string | null, sshPassword: string | null = null) => {
    setOpening(c.id)
    setError('')
    try {
      await connect(c, password, { sshPassword })
      setPrompt(null)
    } catch (e) {
      console.error(T.connectLog.connectFailed, e)
      setError(t.failedPrefix + String(e))
    } finally {
      setOpening(null)
    }
  }

  const openConnection = (c: SavedConnection) => {
    setError('')
    if (c.type === 'Sqlite') void run(c, null)
    else setPrompt({ connection: c })
  }

  const openMenu = (e: ReactMouseEvent, c: SavedConnection) => {
    e.preventDefault()
    e.stopPropagation()
    // At the pointer, kept inside the window.
    const x = Math.max(0, Math.min(e.clientX, window.innerWidth - MENU_SIZE.width))
    const y = Math.max(0, Math.min(e.clientY, window.innerHeight - MENU_SIZE.height))
    setMenu({ x, y, connection: c })
  }

  const openDialog = (mode: 'manual' | 'url' = 'manual') => {
    if (mode === 'url') setConnectionModalMode('url')
    setShowConnectionModal(true)
  }

  return (
    <main data-testid="welcome-screen" className="flex h-full bg-(--color-background) text-(--color-text-primary)">
      <aside className="flex w-[280px] shrink-0 flex-col border-r border-(--color-border) bg-(--color-sidebar) px-6 py-8">
        <div className="flex flex-1 flex-col items-center justify-center gap-3">
          <h1 className="m-0">
            <Wordmark height={50} />
          </h1>
          <p className="text-[10px] font-medium uppercase tracking-[0.25em] text-(--color-text-secondary)" data-testid="tagline">
            {t.subtitle}
          </p>
        </div>
        <div className="flex flex-col gap-1.5">
          <span className="px-2 text-[10px] font-semibold uppercase tracking-wider text-(--color-text-muted)">{t.preferences}</span>
          <AppearanceButton scope="sidebars" variant="sidebar" />
        </div>
      </aside>

      <section className="flex min-w-0 flex-1 flex-col">
        <header className="flex h-12 shrink-0 items-center gap-2 border-b border-(--color-border) px-4">
          <div className="flex min-w-0 flex-1 items-center gap-2 rounded-md border border-(--color-border-strong) bg-(--color-surface) px-2.5 py-1.5 focus-within:border-(--color-accent)">
            <Search size={14} className="shrink-0 text-(--color-text-muted)" />
            <input
              ref={searchField}
              data-testid="welcome-search"
              spellCheck={false}
              autoComplete="off"
              placeholder={t.searchPlaceholder}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              className="min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-(--color-text-muted)"
            />
          </div>
          <button
            type="button"
            title={t.newConnection}
            aria-label={t.newConnection}
            data-testid="welcome-add"
            onClick={() => openDialog()}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-(--color-border-strong) text-(--color-text-secondary) hover:bg-(--color-hover-surface)"
          >
            <Plus size={16} />
          </button>
        </header>

        <ul className="min-h-0 flex-1 overflow-y-auto p-2" data-testid="welcome-list">
          {shown.length === 0 ? (
            <li className="px-4 py-12 text-center text-sm text-(--color-text-secondary)" data-testid="welcome-empty">
              {saved.length === 0 ? t.noSaved : t.noMatch}
            </li>
          ) : (
            shown.map((c) => (
              <li
                key={c.id}
                data-testid="welcome-row"
                data-id={c.id}
                onDoubleClick={() => openConnection(c)}
                onContextMenu={(e) => openMenu(e, c)}
                className="group flex cursor-default select-none items-center gap-3 rounded-lg px-3 py-2.5 hover:bg-(--color-hover-surface)"
              >
                <Avatar c={c} />
                <div className="min-w-0 flex-1">
                  <div className="flex min-w-0 items-center gap-2">
                    <span className="truncate text-sm font-medium" data-testid="welcome-row-name">
                      {c.name}
                    </span>
                    {c.environment && (
                      <span className="shrink-0 rounded border border-[#00d1b2]/40 px-1.5 text-[9px] font-semibold uppercase tracking-wide text-[#00d1b2]">
                        {c.environment}
                      </span>
                    )}
                  </div>
                  <div className="truncate text-xs text-(--color-text-secondary)" data-testid="welcome-row-address">
                    {welcomeAddress(c)}
                  </div>
                </div>
                <div
                  className={`flex shrink-0 items-center gap-1 ${opening === c.id ? '' : 'invisible group-focus-within:visible group-hover:visible'}`}
                  data-testid="welcome-row-actions"
                >
                  <button
                    type="button"
                    aria-label={t.more}
                    title={t.more}
                    data-testid="welcome-row-menu"
                    onClick={(e) => openMenu(e, c)}
                    className="flex h-7 w-7 items-center justify-center rounded text-(--color-text-secondary) hover:bg-(--color-surface-elevated)"
                  >
                    <Ellipsis size={16} />
                  </button>
                  <button
                    type="button"
                    data-testid="welcome-row-connect"
                    disabled={opening === c.id}
                    onClick={() => openConnection(c)}
                    className="flex items-center gap-1.5 rounded-md bg-(--color-accent) px-3 py-1 text-xs font-medium text-(--color-accent-contrast) hover:bg-[#0069b0] disabled:opacity-70"
                  >
                    {opening === c.id ? (
                      <>
                        <Spinner size={12} />
                        {t.connecting}
                      </>
                    ) : (
                      t.connect
                    )}
                  </button>
                </div>
              </li>
            ))
          )}
        </ul>

        {error && (
          <div
            role="alert"
            data-testid="welcome-error"
            // Drawn above the password prompt's backdrop: the prompt stays open after a failure,
            // and the reason must stay readable beside it.
            className={`mx-4 mb-2 whitespace-pre-wrap break-words rounded-md border border-[#ef4444]/50 px-3 py-2 text-xs text-[#ef4444] ${
              prompt ? 'relative z-[80] bg-(--color-surface)' : 'bg-[#ef4444]/10'
            }`}
          >
            {error}
          </div>
        )}

        <footer className="flex shrink-0 items-center gap-2 border-t border-(--color-border) px-4 py-3">
          <button
            type="button"
            data-testid="welcome-create"
            onClick={() => openDialog()}
            className="flex items-center gap-1.5 rounded-md bg-(--color-accent) px-3 py-1.5 text-sm font-medium text-(--color-accent-contrast) hover:bg-[#0069b0]"
          >
            <Plus size={14} />
            {t.createNew}
          </button>
          <button
            type="button"
            data-testid="welcome-import-url"
            onClick={() => openDialog('url')}
            className="flex items-center gap-1.5 rounded-md border border-(--color-border-strong) px-3 py-1.5 text-sm hover:bg-(--color-hover-surface)"
          >
            <Link size={14} />
            {t.importUrl}
          </button>
        </footer>
      </section>

      {menu && (
        <div
          role="menu"
          data-testid="welcome-menu"
          className="fixed z-40 w-40 rounded-md border border-(--color-border) bg-(--color-surface) py-1 text-sm shadow-xl"
          style={{ left: menu.x, top: menu.y }}
        >
          <button
            type="button"
            role="menuitem"
            data-testid="welcome-menu-edit"
            onClick={() => {
              setPrefilledConfig(editValues(menu.connection))
              setShowConnectionModal(true)
              setMenu(null)
            }}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-(--color-hover-surface)"
          >
            <Pencil size={14} className="text-(--color-text-secondary)" />
            {t.edit}
          </button>
          <button
            type="button"
            role="menuitem"
            data-testid="welcome-menu-delete"
            onClick={() => {
              removeConnection(menu.connection.id)
              setMenu(null)
            }}
            className="flex w-full items-center gap-2 px-3 py-1.5 text-left text-[#ef4444] hover:bg-(--color-hover-surface)"
          >
            <Trash2 size={14} />
            {t.delete}
          </button>
        </div>
      )}

      <PasswordPrompt
        open={prompt !== null}
        connection={prompt?.connection ?? null}
        busy={opening !== null}
        onSubmit={(password, sshPassword) => prompt && void run(prompt.connection, password, sshPassword)}
        onDismiss={() => setPrompt(null)}
      />
    </main>
  )
}
