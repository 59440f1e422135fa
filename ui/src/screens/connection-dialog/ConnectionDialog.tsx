// The form in which a new connection is entered, tested and connected; it is saved only after
// it connected. It can fill itself from a connection URL (the parser module loads on first use).
import { Database, Link, SquareTerminal, X } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react'
import * as api from '../../api/commands'
import { openFileDialog } from '../../api'
import type { DatabaseType } from '../../api/records'
import { newUuid } from '../../store/ids'
import { COLOR_TAGS, colorHex, ENVIRONMENTS, type Environment, type SshAuthMethod, type SslMode } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { loadUrlParser } from '../../lib/loadUrlParser'
import { BUTTON_ACCENT, BUTTON_PLAIN, INPUT, Spinner } from '../pickers/parts'
import {
  applyValues,
  buildConfig,
  buildSavedConnection,
  defaultForm,
  DRIVER_PORTS,
  passwordArgument,
  valuesOfSaved,
  type ConnectionForm,
} from './builders'

const DRIVERS: readonly { label: string; type: DatabaseType; icon: typeof Database }[] = [
  { label: 'PostgreSQL', type: 'Postgres', icon: Database },
  { label: 'MySQL', type: 'MySql', icon: Database },
  { label: 'SQLite', type: 'Sqlite', icon: SquareTerminal },
]

type TestResult = 'success' | 'error' | null

function Field({ label, children, className = '' }: { label: string; children: ReactNode; className?: string }) {
  return (
    <label className={`flex min-w-0 flex-col gap-1 ${className}`}>
      <span className="text-xs font-medium text-(--color-text-secondary)">{label}</span>
      {children}
    </label>
  )
}

function Switch({ on, label, onChange, testId }: { on: boolean; label: string; onChange(on: boolean): void; testId: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      data-testid={testId}
      onClick={() => onChange(!on)}
      className="flex items-center gap-2.5 text-sm font-medium"
    >
      <span className={`relative h-5 w-9 shrink-0 rounded-full ${on ? 'bg-(--color-accent)' : 'bg-(--color-border-strong)'}`}>
        <span className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow ${on ? 'left-[18px]' : 'left-0.5'}`} />
      </span>
      {label}
    </button>
  )
}

// A path field with the button that fills it from the native open-file dialog.
function PathField({
  label,
  value,
  placeholder,
  button,
  testId,
  onChange,
}: {
  label: string
  value: string
  placeholder?: string
  button: string
  testId: string
  onChange(path: string): void
}) {
  const choose = async () => {
    try {
      const path = await openFileDialog({ multiple: false, directory: false })
      if (typeof path === 'string') onChange(path)
    } catch (e) {
      console.error('Failed to open the file dialog:', e)
    }
  }
  return (
    <Field label={label}>
      <div className="flex gap-2">
        <input data-testid={testId} spellCheck={false} className={INPUT} value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
        <button type="button" data-testid={`${testId}-browse`} onClick={() => void choose()} className={`${BUTTON_PLAIN} shrink-0`}>
          {button}
        </button>
      </div>
    </Field>
  )
}

const SECTION = 'flex flex-col gap-3 rounded-lg border border-(--color-border) p-3'

export interface ConnectionDialogProps {
  open?: boolean
  onOpenChange?(open: boolean): void
}

export function ConnectionDialog(props: ConnectionDialogProps) {
  const storeOpen = useUiStore((s) => s.showConnectionModal)
  const setShowConnectionModal = useUiStore((s) => s.setShowConnectionModal)
  const open = props.open ?? storeOpen
  const onOpenChange = props.onOpenChange ?? setShowConnectionModal
  const prefilled = useUiStore((s) => s.prefilledConfig)
  const setPrefilledConfig = useUiStore((s) => s.setPrefilledConfig)
  const setConnectionModalMode = useUiStore((s) => s.setConnectionModalMode)
  const addConnection = useUiStore((s) => s.addConnection)
  const setActiveConnection = useUiStore((s) => s.setActiveConnection)

  const [form, setForm] = useState<ConnectionForm>(defaultForm)
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState('')
  const [testResult, setTestResult] = useState<TestResult>(null)
  const [urlPane, setUrlPane] = useState(false)
  const [urlText, setUrlText] = useState('')
  const urlField = useRef<HTMLTextAreaElement>(null)
  const panel = useRef<HTMLDivElement>(null)
  // Each showing of the dialog gets a new number; a test or connect answers only the showing it
  // was started in. Escape, a press outside and the close button stay live while one runs, so
  // the user can walk away from a connect that hangs.
  const showing = useRef(0)

  // Every opening starts from the defaults, then the URL mode, then the prefill.
  useEffect(() => {
    showing.current++
    if (!open) return
    setForm(defaultForm())
    setBusy(false)
    setError('')
    setTestResult(null)
    setUrlText('')
    const s = useUiStore.getState()
    setUrlPane(s.connectionModalMode === 'url')
    if (s.connectionModalMode === 'url') setConnectionModalMode('manual')
  }, [open, setConnectionModalMode])

  // A prefill applies on opening and also when it arrives while the dialog is open.
  useEffect(() => {
    if (!open || prefilled === null) return
    setForm((f) => applyValues(f, valuesOfSaved(prefilled)))
    setPrefilledConfig(null)
  }, [open, prefilled, setPrefilledConfig])

  useEffect(() => {
    if (open && urlPane) urlField.current?.focus()
  }, [open, urlPane])

  const close = useCallback(() => onOpenChange(false), [onOpenChange])

  useEffect(() => {
    if (!open) return
    const key = (e: KeyboardEvent) => {
      // A palette or prompt above the dialog owns its own Escape.
      if (e.key === 'Escape' && !e.defaultPrevented) close()
    }
    window.addEventListener('keydown', key)
    return () => window.removeEventListener('keydown', key)
  }, [open, close])

  if (!open) return null
  const t = T.connectionDialog
  const set = <K extends keyof ConnectionForm>(key: K, value: ConnectionForm[K]) => setForm((f) => ({ ...f, [key]: value }))
  const server = form.type !== 'Sqlite'

  const chooseDriver = (type: DatabaseType) =>
    setForm((f) => ({ ...f, type, port: DRIVER_PORTS[type] ?? f.port }))

  const test = async () => {
    const mine = showing.current
    setBusy(true)
    setTestResult(null)
    setError('')
    try {
      await api.testConnection({ config: buildConfig(form, newUuid()), password: passwordArgument(form) })
      if (showing.current === mine) setTestResult('success')
    } catch (e) {
      console.error(T.connectLog.testFailed, e)
      if (showing.current !== mine) return
      setTestResult('error')
      setError(String(e))
    } finally {
      if (showing.current === mine) setBusy(false)
    }
  }

  const connect = async () => {
    setBusy(true)
    setError('')
    setTestResult(null)
    const config = buildConfig(form, newUuid())
    const mine = showing.current
    try {
      await api.connect({ config, password: passwordArgument(form) })
    } catch (e) {
      console.error(T.connectLog.connectFailed, e)
      if (showing.current !== mine) return
      setError(String(e))
      setBusy(false)
      return
    }
    if (showing.current !== mine) {
      // Dismissed while it ran: nothing is saved or switched, and the core lets it go.
      api.disconnect({ connectionId: config.id }).catch((e: unknown) => console.error(T.connectLog.disconnectFailed, e))
      return
    }
    const saved = buildSavedConnection(config, form)
    addConnection(saved)
    setActiveConnection(saved.id)
    setBusy(false)
    close()
  }

  const importUrl = async () => {
    let parsed
    try {
      const { parseConnectionUrl } = await loadUrlParser()
      parsed = parseConnectionUrl(urlText)
    } catch (e) {
      console.error(T.connectLog.parseUrl, e)
      parsed = null
    }
    if (!parsed) return setError(t.urlInvalid)
    setForm((f) => applyValues(f, parsed))
    setUrlPane(false)
    setUrlText('')
    setError('')
  }

  const banner = error && (
    <div role="alert" data-testid="connection-error" className="whitespace-pre-wrap break-words rounded-md border border-[#ef4444]/40 bg-[#ef4444]/10 px-3 py-2 text-xs text-[#ef4444]">
      {error}
    </div>
  )

  const urlPaneView = (
    <div className="flex flex-col gap-3" data-testid="url-pane">
      <h3 className="text-base font-semibold">{t.urlHeading}</h3>
      <p className="text-sm text-(--color-text-secondary)">{t.urlLine}</p>
      <Field label={t.urlLabel}>
        <textarea
          ref={urlField}
          data-testid="connection-url"
          spellCheck={false}
          rows={4}
          value={urlText}
          placeholder={t.urlPlaceholder}
          onChange={(e) => setUrlText(e.target.value)}
          className={`${INPUT} resize-none font-mono text-xs`}
        />
      </Field>
      {banner}
      <div className="flex justify-end gap-2">
        <button
          type="button"
          onClick={() => {
            setUrlPane(false)
            setError('')
          }}
          className={BUTTON_PLAIN}
        >
          {t.cancel}
        </button>
        <button type="button" data-testid="import-connection" disabled={!urlText.trim()} onClick={() => void importUrl()} className={BUTTON_ACCENT}>
          {t.urlImport}
        </button>
      </div>
    </div>
  )

  const formView = (
    <div className="flex flex-col gap-4" data-testid="connection-form">
      {banner}
      {testResult === 'success' && (
        <div data-testid="test-success" className="rounded-md border border-[#22c55e]/40 bg-[#22c55e]/10 px-3 py-2 text-xs font-medium text-[#22c55e]">
          {t.testSuccess}
        </div>
      )}
      <div className="flex gap-3">
        <Field label={t.name} className="flex-1">
          <input data-testid="field-name" className={INPUT} value={form.name} placeholder={t.namePlaceholder} onChange={(e) => set('name', e.target.value)} />
        </Field>
        <div className="flex shrink-0 flex-col gap-1">
          <span className="text-xs font-medium text-(--color-text-secondary)">{t.tag}</span>
          <div className="flex h-[34px] items-center gap-2">
            {COLOR_TAGS.map(({ tag, hex }) => (
              <button
                key={tag}
                type="button"
                title={tag}
                aria-label={tag}
                aria-pressed={form.color === tag}
                data-testid={`tag-${tag}`}
                onClick={() => set('color', tag)}
                className={`h-5 w-5 rounded-full ${
                  // The white ring gets a hairline beyond it, so it shows on the light theme too.
                  form.color === tag
                    ? 'ring-2 ring-white ring-offset-2 ring-offset-(--color-surface) shadow-[0_0_0_5px_var(--color-text-muted)]'
                    : ''
                }`}
                style={{ backgroundColor: hex }}
              />
            ))}
            <select
              data-testid="field-environment"
              value={form.environment}
              onChange={(e) => set('environment', e.target.value as Environment)}
              className="ml-1 rounded-md border border-(--color-border-strong) bg-(--color-background) px-1.5 py-1 text-xs text-(--color-text-primary)"
            >
              {ENVIRONMENTS.map((env) => (
                <option key={env} value={env}>
                  {env}
                </option>
              ))}
            </select>
          </div>
        </div>
      </div>

      {server ? (
        <>
          <div className="flex gap-3">
            <Field label={t.host} className="flex-1">
              <input data-testid="field-host" spellCheck={false} className={INPUT} value={form.host} placeholder={t.hostPlaceholder} onChange={(e) => set('host', e.target.value)} />
            </Field>
            <Field label={t.port} className="w-24">
              <input data-testid="field-port" className={INPUT} value={form.port} placeholder={t.portPlaceholder} onChange={(e) => set('port', e.target.value)} />
            </Field>
          </div>
          <div className="flex gap-3">
            <Field label={t.user} className="flex-1">
              <input data-testid="field-user" spellCheck={false} autoComplete="off" className={INPUT} value={form.user} onChange={(e) => set('user', e.target.value)} />
            </Field>
            <Field label={t.password} className="flex-1">
              <input data-testid="field-password" type="password" autoComplete="off" className={INPUT} value={form.password} onChange={(e) => set('password', e.target.value)} />
            </Field>
          </div>
          <Field label={t.database}>
            <input data-testid="field-database" spellCheck={false} className={INPUT} value={form.database} placeholder={t.databasePlaceholder} onChange={(e) => set('database', e.target.value)} />
          </Field>

          <div className={SECTION}>
            <Switch testId="switch-ssh" on={form.sshEnabled} label={form.sshEnabled ? t.sshEnabled : t.overSsh} onChange={(on) => set('sshEnabled', on)} />
            {form.sshEnabled && (
              <>
                <div className="flex gap-3">
                  <Field label={t.sshHost} className="flex-1">
                    <input data-testid="field-ssh-host" spellCheck={false} className={INPUT} value={form.sshHost} onChange={(e) => set('sshHost', e.target.value)} />
                  </Field>
                  <Field label={t.sshPort} className="w-24">
                    <input data-testid="field-ssh-port" className={INPUT} value={form.sshPort} onChange={(e) => set('sshPort', e.target.value)} />
                  </Field>
                </div>
                <div className="flex gap-3">
                  <Field label={t.sshUser} className="flex-1">
                    <input data-testid="field-ssh-user" spellCheck={false} autoComplete="off" className={INPUT} value={form.sshUser} onChange={(e) => set('sshUser', e.target.value)} />
                  </Field>
                  <Field label={t.sshAuth} className="w-40">
                    <select data-testid="field-ssh-auth" className={INPUT} value={form.sshAuth} onChange={(e) => set('sshAuth', e.target.value as SshAuthMethod)}>
                      {t.sshAuthChoices.map((c) => (
                        <option key={c.value} value={c.value}>
                          {c.label}
                        </option>
                      ))}
                    </select>
                  </Field>
                </div>
                {form.sshAuth === 'password' ? (
                  <Field label={t.sshPassword}>
                    <input data-testid="field-ssh-password" type="password" autoComplete="off" className={INPUT} value={form.sshPassword} onChange={(e) => set('sshPassword', e.target.value)} />
                  </Field>
                ) : (
                  <PathField label={t.privateKey} button={t.keyButton} testId="field-ssh-key" value={form.sshKeyPath} onChange={(p) => set('sshKeyPath', p)} />
                )}
              </>
            )}
          </div>

          <div className={SECTION}>
            <Switch testId="switch-ssl" on={form.sslEnabled} label={form.sslEnabled ? t.sslEnabled : t.sslSettings} onChange={(on) => set('sslEnabled', on)} />
            {form.sslEnabled && (
              <>
                <Field label={t.sslMode}>
                  <select data-testid="field-ssl-mode" className={INPUT} value={form.sslMode} onChange={(e) => set('sslMode', e.target.value as SslMode)}>
                    {t.sslModes.map((m) => (
                      <option key={m.value} value={m.value}>
                        {m.label}
                      </option>
                    ))}
                  </select>
                </Field>
                <PathField label={t.caCert} button={t.caButton} testId="field-ssl-ca" value={form.sslCaPath} onChange={(p) => set('sslCaPath', p)} />
                <PathField label={t.clientCert} button={t.certButton} testId="field-ssl-cert" value={form.sslCertPath} onChange={(p) => set('sslCertPath', p)} />
                <PathField label={t.clientKey} button={t.keyButton} testId="field-ssl-key" value={form.sslKeyPath} onChange={(p) => set('sslKeyPath', p)} />
              </>
            )}
          </div>
        </>
      ) : (
        <PathField
          label={t.filePath}
          button={t.openFile}
          testId="field-file"
          placeholder={t.filePathPlaceholder}
          value={form.database}
          onChange={(p) => set('database', p)}
        />
      )}
    </div>
  )

  return (
    <div
      data-testid="connection-dialog-backdrop"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (panel.current && !panel.current.contains(e.target as Node)) close()
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={t.title(form.type)}
        data-testid="connection-dialog"
        className="flex h-[600px] max-h-[90vh] w-[650px] max-w-full flex-col overflow-hidden rounded-lg border border-(--color-border) bg-(--color-surface) text-sm text-(--color-text-primary) shadow-2xl"
      >
        <div className="flex shrink-0 items-center gap-2.5 border-b border-(--color-border) px-4 py-3">
          <span className="h-3 w-3 shrink-0 rounded-sm" style={{ backgroundColor: colorHex(form.color) }} data-testid="dialog-tag" />
          <h2 className="flex-1 font-semibold" data-testid="connection-dialog-title">
            {t.title(form.type)}
          </h2>
          <button type="button" aria-label={T.modal.close} onClick={close} className="rounded p-1 text-(--color-text-secondary) hover:bg-(--color-hover-surface)">
            <X size={14} />
          </button>
        </div>
        <div className="flex min-h-0 flex-1">
          <nav className="flex w-44 shrink-0 flex-col border-r border-(--color-border) bg-(--color-sidebar) p-3">
            <span className="mb-2 px-2 text-[10px] font-semibold uppercase tracking-wider text-(--color-text-muted)">{t.drivers}</span>
            {DRIVERS.map(({ label, type, icon: Icon }) => (
              <button
                key={type}
                type="button"
                data-testid={`driver-${type}`}
                aria-pressed={form.type === type}
                onClick={() => chooseDriver(type)}
                className={`mb-0.5 flex items-center gap-2 rounded-md px-2 py-1.5 text-left ${
                  form.type === type ? 'bg-(--color-accent) text-(--color-accent-contrast)' : 'hover:bg-(--color-hover-surface)'
                }`}
              >
                <Icon size={14} />
                {label}
              </button>
            ))}
            <span className="flex-1" />
            <button
              type="button"
              data-testid="toggle-url"
              aria-pressed={urlPane}
              onClick={() => {
                setUrlPane((v) => !v)
                setError('')
              }}
              className={`flex items-center gap-2 rounded-md px-2 py-1.5 text-left ${
                urlPane ? 'bg-(--color-surface-elevated) text-(--color-accent)' : 'text-(--color-text-secondary) hover:bg-(--color-hover-surface)'
              }`}
            >
              <Link size={14} />
              {t.importToggle}
            </button>
          </nav>
          <div className="min-w-0 flex-1 overflow-y-auto p-4">{urlPane ? urlPaneView : formView}</div>
        </div>
        <div className="flex shrink-0 items-center gap-2 border-t border-(--color-border) px-4 py-3">
          <button type="button" data-testid="test-connection" disabled={busy} onClick={() => void test()} className={BUTTON_PLAIN}>
            {busy && testResult === null && <Spinner />}
            {t.test}
          </button>
          <span className="flex-1" />
          <button type="button" disabled={busy} onClick={close} className={BUTTON_PLAIN}>
            {t.cancel}
          </button>
          <button type="button" data-testid="connect" disabled={busy} onClick={() => void connect()} className={BUTTON_ACCENT}>
            {busy && <Spinner />}
            {busy ? t.connecting : t.connect}
          </button>
        </div>
      </div>
    </div>
  )
}
