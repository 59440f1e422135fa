// Chooses a saved connection to open; shown while `showConnectionSelector` is set. A PostgreSQL
// or MySQL connection asks for its password in a "Database Login" step above the palette.
import { KeyRound, Server } from 'lucide-react'
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import type { SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { BUTTON_ACCENT, BUTTON_PLAIN, ErrorBox, needsSshPassword, Overlay, PaletteInput, PANEL, PanelHeader, PasswordField, Spinner } from './parts'

export function filterConnections(list: readonly SavedConnection[], search: string): SavedConnection[] {
  const needle = search.toLowerCase()
  const has = (v: string | undefined) => !!v && v.toLowerCase().includes(needle)
  return list.filter((c) => has(c.name) || has(c.host) || has(c.database) || has(c.type))
}

const BADGES: Record<SavedConnection['type'], string> = { Postgres: 'Pg', MySql: 'Ms', Sqlite: 'Sl' }

export function pickerAddress(c: SavedConnection): string {
  const where = (c.host || 'localhost') + (c.port ? `:${c.port}` : '')
  return c.database ? `${where} (${c.database})` : where
}

interface Login {
  connection: SavedConnection
  password: string
  sshPassword: string
}

function LoginStep({
  login,
  error,
  opening,
  onChange,
  onBack,
  onConnect,
}: {
  login: Login
  error: string
  opening: boolean
  onChange(l: Login): void
  onBack(): void
  onConnect(): void
}) {
  const t = T.connectionPicker
  const field = useRef<HTMLInputElement>(null)
  useEffect(() => field.current?.focus(), [login.connection.id])
  const c = login.connection
  const keys = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      e.stopPropagation()
      onBack()
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (!opening) onConnect()
    }
  }
  return (
    <Overlay onBackdrop={onBack} z="z-[60]" testId="database-login">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t.loginTitle}
        className={`${PANEL} w-[400px]`}
      >
        <PanelHeader icon={KeyRound} title={t.loginTitle} onClose={onBack} />
        <div className="flex flex-col gap-3 px-4 py-4">
          <div className="flex items-center gap-3 rounded-md border border-(--color-border) bg-(--color-background) px-3 py-2.5">
            <Server size={18} className="shrink-0 text-(--color-text-secondary)" />
            <div className="min-w-0">
              <div className="truncate font-medium">{c.name}</div>
              <div className="truncate text-xs text-(--color-text-secondary)">
                {(c.host || 'localhost') + ' · ' + (c.database || t.defaultDatabase)}
              </div>
            </div>
          </div>
          {error && <ErrorBox text={error} testId="login-error" />}
          <PasswordField
            label={t.password}
            inputRef={field}
            testId="login-password"
            placeholder={t.passwordPlaceholder}
            value={login.password}
            onChange={(password) => onChange({ ...login, password })}
            onKeyDown={keys}
          />
          {needsSshPassword(c) && (
            <PasswordField
              label={t.sshPassword}
              testId="login-ssh-password"
              value={login.sshPassword}
              onChange={(sshPassword) => onChange({ ...login, sshPassword })}
              onKeyDown={keys}
            />
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-(--color-border) px-4 py-3">
          <button type="button" disabled={opening} onClick={onBack} className={BUTTON_PLAIN}>
            {t.back}
          </button>
          <button type="button" data-testid="login-connect" disabled={opening} onClick={onConnect} className={BUTTON_ACCENT}>
            {opening && <Spinner />}
            {t.connect}
          </button>
        </div>
      </div>
    </Overlay>
  )
}

export function ConnectionPicker() {
  const show = useUiStore((s) => s.showConnectionSelector)
  const setShow = useUiStore((s) => s.setShowConnectionSelector)
  const saved = useUiStore((s) => s.savedConnections)
  const connect = useUiStore((s) => s.connect)
  const setShowConnectionModal = useUiStore((s) => s.setShowConnectionModal)

  const [search, setSearch] = useState('')
  const [highlight, setHighlight] = useState(0)
  const [opening, setOpening] = useState<string | null>(null)
  const [error, setError] = useState('')
  const [login, setLogin] = useState<Login | null>(null)
  const input = useRef<HTMLInputElement>(null)
  const list = useRef<HTMLUListElement>(null)

  useEffect(() => {
    if (!show) {
      setLogin(null)
      return
    }
    setSearch('')
    setHighlight(0)
    setError('')
    input.current?.focus()
  }, [show])

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' })
  }, [highlight])

  // The login step took the keyboard; when it goes (Back, Escape) the search field takes it back,
  // so the palette's keys work again without a click.
  const hadLogin = useRef(false)
  useEffect(() => {
    if (login) hadLogin.current = true
    else if (hadLogin.current) {
      hadLogin.current = false
      if (show) input.current?.focus()
    }
  }, [login, show])

  if (!show) return null
  const t = T.connectionPicker
  const shown = filterConnections(saved, search)
  // The highlight never points past the end of a list that just became shorter.
  const chosen = shown[Math.min(highlight, shown.length - 1)]
  const close = () => setShow(false)

  // With no password given, a server connection first asks for it.
  const openConnection = async (c: SavedConnection, password?: string, sshPassword?: string) => {
    setOpening(c.id)
    setError('')
    try {
      if (c.type !== 'Sqlite' && password === undefined) {
        setLogin({ connection: c, password: '', sshPassword: '' })
        return
      }
      await connect(c, c.type === 'Sqlite' ? null : (password ?? null), {
        sshPassword: sshPassword ? sshPassword : null,
      })
      setLogin(null)
    } catch (e) {
      setError(String(e))
    } finally {
      setOpening(null)
    }
  }

  const onKeyDown = (e: KeyboardEvent) => {
    if (login) return
    if (e.key === 'ArrowDown') {
      e.preventDefault()
      setHighlight((i) => Math.min(i + 1, Math.max(0, shown.length - 1)))
    } else if (e.key === 'ArrowUp') {
      e.preventDefault()
      setHighlight((i) => Math.max(i - 1, 0))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      if (chosen && opening === null) void openConnection(chosen)
    } else if (e.key === 'Escape') {
      e.preventDefault()
      close()
    }
  }

  return (
    <>
      <Overlay onBackdrop={close} testId="connection-picker">
        <div
          role="dialog"
          aria-modal="true"
          aria-label={t.title}
          onKeyDown={onKeyDown}
          className={`${PANEL} w-[500px]`}
        >
          <PanelHeader icon={Server} title={t.title} onClose={close} />
          <PaletteInput
            inputRef={input}
            data-testid="connection-picker-input"
            placeholder={t.searchPlaceholder}
            value={search}
            onChange={(e) => {
              setSearch(e.target.value)
              setHighlight(0)
            }}
          />
          {error && (
            <div className="px-4 pt-3">
              <ErrorBox text={error} testId="connection-picker-error" />
            </div>
          )}
          <ul ref={list} className="max-h-[400px] overflow-y-auto py-1" role="listbox">
            {shown.length === 0 ? (
              <li className="px-4 py-8 text-center text-(--color-text-secondary)">{t.empty}</li>
            ) : (
              shown.map((c, i) => {
                const lit = i === highlight
                return (
                  <li
                    key={c.id}
                    role="option"
                    aria-selected={lit}
                    data-testid="connection-entry"
                    onMouseMove={() => setHighlight(i)}
                    onClick={() => opening !== c.id && void openConnection(c)}
                    className={`mx-1 flex cursor-pointer items-center gap-3 rounded-md px-3 py-2 ${
                      lit ? 'bg-(--color-accent) text-(--color-accent-contrast)' : ''
                    }`}
                  >
                    <span
                      className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-full text-xs font-semibold ${
                        lit ? 'bg-white/20' : 'bg-(--color-surface-elevated) text-(--color-text-secondary)'
                      }`}
                    >
                      {opening === c.id ? <Spinner /> : BADGES[c.type]}
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="block truncate font-medium">{c.name}</span>
                      <span className={`block truncate text-xs ${lit ? 'text-white/80' : 'text-(--color-text-secondary)'}`}>
                        {pickerAddress(c)}
                      </span>
                    </span>
                    {lit && <span className="shrink-0 text-[10px] font-semibold tracking-wide opacity-80">{t.returnHint}</span>}
                  </li>
                )
              })
            )}
          </ul>
          <div className="flex items-center gap-2 border-t border-(--color-border) px-4 py-2.5">
            <button type="button" onClick={close} className={BUTTON_PLAIN}>
              {t.cancel}
            </button>
            <button
              type="button"
              onClick={() => {
                close()
                setShowConnectionModal(true)
              }}
              className={BUTTON_PLAIN}
            >
              {t.newButton}
            </button>
            <span className="flex-1" />
            <button
              type="button"
              data-testid="connection-picker-open"
              disabled={shown.length === 0 || opening !== null}
              onClick={() => chosen && void openConnection(chosen)}
              className={BUTTON_ACCENT}
            >
              {opening !== null && <Spinner />}
              {t.open}
            </button>
          </div>
        </div>
      </Overlay>
      {login && (
        <LoginStep
          login={login}
          error={error}
          opening={opening !== null}
          onChange={setLogin}
          onBack={() => setLogin(null)}
          onConnect={() => void openConnection(login.connection, login.password, login.sshPassword)}
        />
      )}
    </>
  )
}
