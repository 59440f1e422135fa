// A dialog panel over a dimmed, blurred backdrop. It closes only through its own buttons: neither
// Escape nor a click on the backdrop dismisses it.
import type { LucideIcon } from 'lucide-react'
import { X } from 'lucide-react'
import type { ReactNode } from 'react'

interface Props {
  testId: string
  icon: LucideIcon
  title: ReactNode
  subtitle?: ReactNode
  closeLabel: string
  onClose(): void
  // Tailwind width class of the panel.
  width: string
  footer?: ReactNode
  children: ReactNode
}

export function ModalPanel({ testId, icon: Icon, title, subtitle, closeLabel, onClose, width, footer, children }: Props) {
  return (
    <div data-testid={`${testId}-backdrop`} className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        data-testid={testId}
        className={`flex max-h-[85vh] max-w-[calc(100vw-2rem)] flex-col overflow-hidden rounded-xl border border-(--color-border) bg-(--color-surface) text-(--color-text-primary) shadow-2xl ${width}`}
      >
        <header className="flex shrink-0 items-center justify-between gap-4 border-b border-(--color-border) px-5 py-3">
          <div className="flex min-w-0 items-center gap-3">
            <Icon size={18} className="shrink-0 text-(--color-accent)" />
            <div className="min-w-0">
              <h2 className="truncate text-base font-semibold">{title}</h2>
              {subtitle !== undefined && <p className="truncate text-xs text-(--color-text-secondary)">{subtitle}</p>}
            </div>
          </div>
          <button
            type="button"
            data-testid={`${testId}-close`}
            title={closeLabel}
            aria-label={closeLabel}
            onClick={onClose}
            className="flex h-7 w-7 shrink-0 items-center justify-center rounded text-(--color-text-secondary) hover:bg-(--color-hover-surface) hover:text-(--color-text-primary)"
          >
            <X size={16} />
          </button>
        </header>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{children}</div>
        {footer !== undefined && (
          <footer className="flex shrink-0 items-center justify-end gap-2 border-t border-(--color-border) px-5 py-3">{footer}</footer>
        )}
      </div>
    </div>
  )
}

const BUTTON = 'flex h-8 items-center gap-1.5 rounded-md px-3 text-sm font-medium disabled:cursor-default disabled:opacity-50'

export const buttonClass = {
  primary: `${BUTTON} bg-(--color-accent) text-(--color-accent-contrast) hover:brightness-110 disabled:hover:brightness-100`,
  secondary: `${BUTTON} text-(--color-text-secondary) hover:bg-(--color-hover-surface) hover:text-(--color-text-primary) disabled:hover:bg-transparent`,
}

// A red, monospace box for an error text; long texts scroll.
export function ErrorBox({ testId, children }: { testId: string; children: ReactNode }) {
  return (
    <div
      data-testid={testId}
      className="max-h-40 w-full overflow-auto whitespace-pre-wrap break-words rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-left font-mono text-xs text-red-700 [[data-theme=dark]_&]:text-red-300"
    >
      {children}
    </div>
  )
}

export function CheckField({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange(v: boolean): void; testId: string }) {
  return (
    <label className="flex cursor-pointer items-center gap-2 text-sm text-(--color-text-primary)">
      <input type="checkbox" data-testid={testId} checked={checked} onChange={(e) => onChange(e.target.checked)} className="accent-(--color-accent)" />
      {label}
    </label>
  )
}
