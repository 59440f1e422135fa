// The "Enter Password" modal shown before a saved PostgreSQL or MySQL connection opens. A
// connection that tunnels through SSH with a password asks for that password here too; both stay
// in memory and go only into the connect call.
import { KeyRound } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import type { SavedConnection } from '../../store/records'
import { T } from '../../texts'
import { BUTTON_ACCENT, BUTTON_PLAIN, ErrorBox, needsSshPassword, Overlay, PANEL, PanelHeader, PasswordField, Spinner } from './parts'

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
        className={`${PANEL} w-[380px]`}
      >
        <PanelHeader icon={KeyRound} title={t.title} onClose={dismiss} />
        <div className="flex flex-col gap-3 px-4 py-4">
          <p className="text-(--color-text-secondary)">
            {t.forBefore}
            <strong className="font-semibold text-(--color-text-primary)">{connection.name}</strong>
          </p>
          {error && <ErrorBox text={error} testId="password-prompt-error" />}
          <PasswordField inputRef={field} testId="password-input" placeholder={t.placeholder} value={password} onChange={setPassword} />
          {needsSshPassword(connection) && (
            <PasswordField label={t.sshLabel} testId="ssh-password-input" placeholder={t.sshPlaceholder} value={sshPassword} onChange={setSshPassword} />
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
