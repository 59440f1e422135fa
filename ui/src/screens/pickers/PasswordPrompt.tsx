// The "Enter Password" modal shown before a saved PostgreSQL or MySQL connection opens. A
// connection that tunnels through SSH with a password asks for that password here too; both stay
// in memory and go only into the connect call.
import { KeyRound, X } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import type { SavedConnection } from '../../store/records'
import { T } from '../../texts'
import { BUTTON_ACCENT, BUTTON_PLAIN, ErrorBox, INPUT, needsSshPassword, Overlay, Spinner } from './parts'

export interface PasswordPromptProps {
  open: boolean
  connection: SavedConnection | null
  // The host's failure text, shown inside the prompt; empty shows none.
  error?: string
  busy?: boolean
  // The typed password (null when empty) and, for SSH password authentication, the SSH password
  // (null when empty).
  onSubmit(password: string | null, sshPassword: string | null): void
  onDismiss(): void
}

const orNull = (text: string) => (text === '' ? null : text)

export function PasswordPrompt({ open, connection, error = '', busy = false, onSubmit, onDismiss }: PasswordPromptProps) {
  const [password, setPassword] = useState('')
  const [sshPassword, setSshPassword] = useState('')
  const field = useRef<HTMLInputElement>(null)
  useEffect(() => {
    setPassword('')
    setSshPassword('')
    if (open) field.current?.focus()
  }, [open, connection?.id])
  if (!open || !connection) return null
  const t = T.passwordPrompt
  const dismiss = () => {
    setPassword('')
    setSshPassword('')
    onDismiss()
  }
  return (
    // Escape and presses on the backdrop leave the prompt as it is.
    <Overlay z="z-[70]">
      <form
        data-testid="password-prompt"
        role="dialog"
        aria-modal="true"
        aria-label={t.title}
        onSubmit={(e) => {
          e.preventDefault()
          onSubmit(orNull(password), orNull(sshPassword))
        }}
        className="flex w-[380px] max-w-full flex-col rounded-lg border border-(--color-border) bg-(--color-surface) text-sm text-(--color-text-primary) shadow-2xl"
      >
        <div className="flex items-center gap-2 border-b border-(--color-border) px-4 py-3">
          <KeyRound size={16} className="text-(--color-accent)" />
          <h2 className="flex-1 font-semibold">{t.title}</h2>
          <button type="button" aria-label={t.close} onClick={dismiss} className="rounded p-1 text-(--color-text-secondary) hover:bg-(--color-hover-surface)">
            <X size={14} />
          </button>
        </div>
        <div className="flex flex-col gap-3 px-4 py-4">
          <p className="text-(--color-text-secondary)">
            {t.forBefore}
            <strong className="font-semibold text-(--color-text-primary)">{connection.name}</strong>
          </p>
          {error && <ErrorBox text={error} testId="password-prompt-error" />}
          <input
            ref={field}
            type="password"
            data-testid="password-input"
            autoComplete="off"
            placeholder={t.placeholder}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            className={INPUT}
          />
          {needsSshPassword(connection) && (
            <label className="flex flex-col gap-1">
              <span className="text-xs text-(--color-text-secondary)">{t.sshLabel}</span>
              <input
                type="password"
                data-testid="ssh-password-input"
                autoComplete="off"
                placeholder={t.sshPlaceholder}
                value={sshPassword}
                onChange={(e) => setSshPassword(e.target.value)}
                className={INPUT}
              />
            </label>
          )}
        </div>
        <div className="flex justify-end gap-2 border-t border-(--color-border) px-4 py-3">
          <button type="button" onClick={dismiss} className={BUTTON_PLAIN}>
            {t.cancel}
          </button>
          <button type="submit" data-testid="password-connect" disabled={busy} className={BUTTON_ACCENT}>
            {busy && <Spinner />}
            {t.connect}
          </button>
        </div>
      </form>
    </Overlay>
  )
}
