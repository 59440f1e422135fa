import type { LucideIcon } from 'lucide-react'
import type { ButtonHTMLAttributes } from 'react'

interface Props extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
  icon: LucideIcon
  // The tooltip, also the button's accessible name.
  label: string
  active?: boolean
  size?: number
}

// A square icon button of the toolbars; drawn in the accent colour while `active`.
export function IconButton({ icon: Icon, label, active = false, size = 16, className = '', ...rest }: Props) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={rest['aria-pressed']}
      className={`flex h-7 w-6 shrink-0 items-center justify-center rounded hover:bg-(--color-hover-surface) disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent ${
        active ? 'text-(--color-accent)' : 'text-(--color-text-secondary)'
      } ${className}`}
      {...rest}
    >
      <Icon size={size} strokeWidth={1.75} />
    </button>
  )
}

export function ToolbarSeparator() {
  return <span className="mx-1 h-5 w-px shrink-0 bg-(--color-border-strong)" aria-hidden="true" />
}
