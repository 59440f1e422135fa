// Pieces shared by the palettes and modals: the dimmed, blurred backdrop, the red error box and
// the spinner.
import { CircleAlert, LoaderCircle, X, type LucideIcon } from 'lucide-react'
import type { InputHTMLAttributes, ReactNode, Ref } from 'react'
import { T } from '../../texts'

interface OverlayProps {
  // A press on the backdrop itself (not on the panel); omitted: such a press does nothing.
  onBackdrop?: () => void
  // Where the panel sits: centred, or near the top.
  placement?: 'center' | 'top'
  z?: 'z-50' | 'z-[60]' | 'z-[70]'
  children: ReactNode
  testId?: string
}

export function Overlay({ onBackdrop, placement = 'center', z = 'z-50', children, testId }: OverlayProps) {
  return (
    <div
      data-testid={testId}
      className={`fixed inset-0 ${z} flex justify-center bg-black/50 px-4 backdrop-blur-sm ${
        placement === 'top' ? 'items-start pt-[15vh]' : 'items-center'
      }`}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onBackdrop?.()
      }}
    >
      {children}
    </div>
  )
}

export function ErrorBox({ text, testId }: { text: string; testId?: string }) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className="flex items-start gap-2 rounded-md border border-[#ef4444]/40 bg-[#ef4444]/10 px-3 py-2 text-xs text-[#ef4444]"
    >
      <CircleAlert size={14} className="mt-px shrink-0" />
      <span className="min-w-0 whitespace-pre-wrap break-words">{text}</span>
    </div>
  )
}

export function Spinner({ size = 14, className = '' }: { size?: number; className?: string }) {
  return <LoaderCircle size={size} className={`shrink-0 animate-spin ${className}`} aria-hidden="true" />
}

// Whether a saved connection asks for its SSH password together with the database password.
export function needsSshPassword(c: { ssh_enabled?: boolean; ssh_auth_method?: string }): boolean {
  return !!c.ssh_enabled && (c.ssh_auth_method ?? 'password') === 'password'
}

export const INPUT =
  'w-full rounded-md border border-(--color-border-strong) bg-(--color-background) px-2.5 py-1.5 text-sm text-(--color-text-primary) outline-none placeholder:text-(--color-text-muted) focus:border-(--color-accent)'

export const BUTTON =
  'inline-flex items-center justify-center gap-1.5 rounded-md px-3 py-1.5 text-sm disabled:cursor-default disabled:opacity-50'
export const BUTTON_PLAIN = `${BUTTON} border border-(--color-border-strong) text-(--color-text-primary) hover:bg-(--color-hover-surface) disabled:hover:bg-transparent`
export const BUTTON_ACCENT = `${BUTTON} bg-(--color-accent) text-(--color-accent-contrast) hover:bg-[#0069b0] disabled:hover:bg-(--color-accent)`

// The panel of a palette or modal, and its header: an icon, the title and a close button.
export const PANEL =
  'flex max-w-full flex-col overflow-hidden rounded-lg border border-(--color-border) bg-(--color-surface) text-sm text-(--color-text-primary) shadow-2xl'

export function PanelHeader({ icon: Icon, title, onClose, titleTestId }: { icon: LucideIcon; title: string; onClose(): void; titleTestId?: string }) {
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-(--color-border) px-4 py-2.5">
      <Icon size={16} className="text-(--color-accent)" />
      <h2 className="flex-1 font-semibold" data-testid={titleTestId}>
        {title}
      </h2>
      <button type="button" aria-label={T.modal.close} onClick={onClose} className="rounded p-1 text-(--color-text-secondary) hover:bg-(--color-hover-surface)">
        <X size={14} />
      </button>
    </div>
  )
}

// The search line of a palette.
export function PaletteInput({ inputRef, ...rest }: InputHTMLAttributes<HTMLInputElement> & { inputRef: Ref<HTMLInputElement> }) {
  return (
    <div className="border-b border-(--color-border) px-4 py-2.5">
      <input
        ref={inputRef}
        spellCheck={false}
        autoComplete="off"
        className="w-full bg-transparent text-base outline-none placeholder:text-(--color-text-muted)"
        {...rest}
      />
    </div>
  )
}

// A masked field, with its label above it when given.
export function PasswordField({
  label,
  testId,
  value,
  onChange,
  inputRef,
  ...rest
}: Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'> & { label?: string; testId: string; onChange(text: string): void; inputRef?: Ref<HTMLInputElement> }) {
  const input = (
    <input
      ref={inputRef}
      type="password"
      data-testid={testId}
      autoComplete="off"
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className={INPUT}
      {...rest}
    />
  )
  if (!label) return input
  return (
    <label className="flex flex-col gap-1">
      <span className="text-xs text-(--color-text-secondary)">{label}</span>
      {input}
    </label>
  )
}
