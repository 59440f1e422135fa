// Chooses (or creates) a database of the active connection; shown while `showDatabaseSelector`
// is set. Keyboard first: type to filter, arrows to move, Enter to open, Escape to close.
import { ChevronRight, Database } from 'lucide-react'
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import * as api from '../../api/commands'
import { Kbd } from '../../components/Kbd'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { BUTTON_ACCENT, BUTTON_PLAIN, ErrorBox, Overlay, PaletteInput, PANEL, PanelHeader, Spinner } from './parts'

const FOCUS_DELAY_MS = 50

export function filterDatabases(list: readonly string[], search: string): string[] {
  const needle = search.toLowerCase()
  return list.filter((d) => d.toLowerCase().includes(needle))
}

// Arrow keys wrap around the list in both directions.
export function wrapIndex(index: number, step: 1 | -1, n: number): number {
  const m = Math.max(1, n)
  return step === 1 ? (index + 1) % m : (index - 1 + n) % m
}

export function DatabasePicker() {
  const show = useUiStore((s) => s.showDatabaseSelector)
  const setShow = useUiStore((s) => s.setShowDatabaseSelector)
  const connectionId = useUiStore((s) => s.activeConnectionId)
  const activeDatabase = useUiStore((s) => s.activeDatabase)
  const databases = useUiStore((s) => s.databases)
  const setDatabases = useUiStore((s) => s.setDatabases)
  const setActiveDatabase = useUiStore((s) => s.setActiveDatabase)
  const triggerRefresh = useUiStore((s) => s.triggerRefresh)

  const [search, setSearch] = useState('')
  const [highlight, setHighlight] = useState(0)
  const [createMode, setCreateMode] = useState(false)
  const [newName, setNewName] = useState('')
  const [error, setError] = useState('')
  const [busy, setBusy] = useState(false)
  const input = useRef<HTMLInputElement>(null)
  // Answers to an earlier opening (or another connection) are dropped: the newest load wins.
  const load = useRef(0)

  const focusSoon = () => setTimeout(() => input.current?.focus(), FOCUS_DELAY_MS)

  useEffect(() => {
    if (!show || connectionId === null) return
    const mine = ++load.current
    setSearch('')
    setHighlight(0)
    setCreateMode(false)
    setError('')
    setBusy(true)
    api
      .getDatabases({ connectionId })
      .then((list) => {
        if (mine !== load.current) return
        setDatabases(list)
        setBusy(false)
      })
      .catch((e) => {
        if (mine !== load.current) return
        console.error(T.connectLog.fetchDatabasesModal, e)
        setError(String(e))
        setBusy(false)
      })
    const timer = focusSoon()
    return () => {
      clearTimeout(timer)
      load.current++
    }
  }, [show, connectionId, setDatabases])

  if (!show) return null
  const t = T.databasePicker
  const shown = filterDatabases(databases, search)
  // The highlight never points past the end of a list that just became shorter.
  const chosen = shown[Math.min(highlight, shown.length - 1)]
  const close = () => setShow(false)

  const open = (name: string) => {
    void setActiveDatabase(name)
    close()
  }

  const create = async () => {
    const name = newName.trim()
    if (!name || connectionId === null || busy) return
    setBusy(true)
    setError('')
    try {
      await api.createDatabase({ connectionId, dbName: name })
      setDatabases(await api.getDatabases({ connectionId }))
      await setActiveDatabase(name)
      triggerRefresh()
      close()
    } catch (e) {
      setError(String(e))
    } finally {
      setBusy(false)
    }
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      return close()
    }
    if (createMode) {
      if (e.key === 'Enter') {
        e.preventDefault()
        void create()
      }
      return
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault()
      setHighlight((i) => wrapIndex(i, e.key === 'ArrowDown' ? 1 : -1, shown.length))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (chosen !== undefined) open(chosen)
    }
  }

  return (
    <Overlay onBackdrop={close} placement="top" testId="database-picker">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={createMode ? t.create : t.open}
        onKeyDown={onKeyDown}
        className={`${PANEL} w-[576px]`}
      >
        <PanelHeader icon={Database} title={createMode ? t.create : t.open} onClose={close} titleTestId="database-picker-title" />
        <PaletteInput
          inputRef={input}
          data-testid="database-picker-input"
          placeholder={createMode ? t.namePlaceholder : t.searchPlaceholder}
          value={createMode ? newName : search}
          onChange={(e) => {
            if (createMode) return setNewName(e.target.value)
            setSearch(e.target.value)
            setHighlight(0)
          }}
        />
        {error && (
          <div className="px-4 pt-3">
            <ErrorBox text={error} testId="database-picker-error" />
          </div>
        )}
        {createMode ? (
          <div className="flex flex-col gap-4 px-4 py-4">
            <p className="text-(--color-text-secondary)">{t.creatingLine}</p>
            <div className="flex justify-end gap-2">
              <button type="button" onClick={() => setCreateMode(false)} className={BUTTON_PLAIN}>
                {t.cancel}
              </button>
              <button
                type="button"
                data-testid="create-database"
                disabled={busy || !newName.trim()}
                onClick={() => void create()}
                className={BUTTON_ACCENT}
              >
                {busy && <Spinner />}
                {busy ? t.creating : t.createButton}
              </button>
            </div>
          </div>
        ) : (
          <>
            <ul className="max-h-[400px] overflow-y-auto py-1" data-testid="database-list" role="listbox">
              {shown.length === 0 ? (
                <li className="flex flex-col items-center gap-1 px-4 py-8 text-center">
                  <span className="text-(--color-text-secondary)">{t.empty}</span>
                  <span className="text-xs text-(--color-text-muted)">{t.emptyHint}</span>
                </li>
              ) : (
                shown.map((name, i) => {
                  const lit = i === highlight
                  return (
                    <li
                      key={name}
                      role="option"
                      aria-selected={lit}
                      data-testid="database-entry"
                      onMouseMove={() => setHighlight(i)}
                      onClick={() => open(name)}
                      className={`mx-1 flex cursor-pointer items-center gap-2.5 rounded-md px-3 py-2 ${
                        lit ? 'bg-(--color-accent) text-(--color-accent-contrast)' : ''
                      }`}
                    >
                      <Database size={14} className={`shrink-0 ${lit ? '' : 'text-(--color-text-muted)'}`} />
                      <span className="min-w-0 flex-1 truncate">{name}</span>
                      {name === activeDatabase && (
                        <span
                          data-testid="active-badge"
                          className={`rounded px-1.5 py-px text-[10px] font-semibold uppercase tracking-wide ${
                            lit ? 'bg-white/20' : 'bg-(--color-accent)/15 text-(--color-accent)'
                          }`}
                        >
                          {t.active}
                        </span>
                      )}
                      {lit && <ChevronRight size={14} className="shrink-0" />}
                    </li>
                  )
                })
              )}
            </ul>
            <div className="flex items-center gap-4 border-t border-(--color-border) px-4 py-2 text-xs text-(--color-text-secondary)">
              {t.hints.map(([key, label]) => (
                <span key={key} className="flex items-center gap-1.5">
                  <Kbd>{key}</Kbd>
                  {label}
                </span>
              ))}
              <span className="flex-1" />
              {busy && <Spinner className="text-(--color-text-muted)" />}
              <button
                type="button"
                data-testid="new-database"
                onClick={() => {
                  setCreateMode(true)
                  setNewName('')
                  focusSoon()
                }}
                className="rounded px-2 py-1 text-(--color-accent) hover:bg-(--color-hover-surface)"
              >
                {t.newDatabase}
              </button>
            </div>
          </>
        )}
      </div>
    </Overlay>
  )
}
