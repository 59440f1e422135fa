// The "Enter Password" modal shown before a PostgreSQL or MySQL connection opens.
import { useEffect, useRef, useState } from 'react'
import type { SavedConnection } from '../../store/records'
import { T } from '../../texts'

export interface PasswordPromptProps {
  open: boolean
  connection: SavedConnection | null
  // Shown under the field after a failed attempt.
  error: string
  busy?: boolean
  onSubmit(password: string | null): void
  onDismiss(): void
}

export function PasswordPrompt({ open, connection, error, busy = false, onSubmit, onDismiss }: PasswordPromptProps) {
  const [password, setPassword] = useState('')
  const field = useRef<HTMLInputElement>(null)
  useEffect(() => {
    if (open) {
      setPassword('')
      field.current?.focus()
    }
  }, [open, connection?.id])
  if (!open || !connection) return null
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onMouseDown={onDismiss}>
      <form
        data-testid="password-prompt"
        role="dialog"
        aria-label={T.passwordPrompt.title}
        onMouseDown={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault()
          onSubmit(password === '' ? null : password)
        }}
        className="flex w-80 flex-col gap-3 rounded-lg border border-(--color-border) bg-(--color-surface) p-4 text-sm shadow-xl"
      >
        <h2 className="font-semibold">{T.passwordPrompt.title}</h2>
        <p className="truncate text-xs text-(--color-text-secondary)">{connection.name}</p>
        <input
          ref={field}
          type="password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && onDismiss()}
          className="rounded border border-(--color-border-strong) bg-(--color-background) px-2 py-1"
        />
        {error && <p className="text-xs text-[#ef4444]">{error}</p>}
        <div className="flex justify-end gap-2">
          <button type="button" onClick={onDismiss} className="rounded px-3 py-1 hover:bg-(--color-hover-surface)">
            {T.passwordPrompt.cancel}
          </button>
          <button type="submit" disabled={busy} className="rounded bg-(--color-accent) px-3 py-1 text-(--color-accent-contrast) disabled:opacity-50">
            {T.passwordPrompt.connect}
          </button>
        </div>
      </form>
    </div>
  )
}
