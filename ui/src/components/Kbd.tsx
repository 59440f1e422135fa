import type { ReactNode } from 'react'

// One key of a keyboard hint.
export function Kbd({ children }: { children: ReactNode }) {
  return (
    <kbd className="rounded border border-(--color-border-strong) bg-(--color-surface-elevated) px-1.5 py-0.5 font-sans text-[11px] text-(--color-text-primary)">
      {children}
    </kbd>
  )
}
