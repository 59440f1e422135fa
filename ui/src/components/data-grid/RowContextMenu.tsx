// The menu of one grid row, opened by a right-click at the pointer.
import { Clipboard, Copy, FlipHorizontal2, Pen, Trash2, type LucideIcon } from 'lucide-react'
import { useCallback, useRef } from 'react'
import type { CellValue } from '../../api/records'
import { useDismissOutside, useEscape } from '../useDismiss'
import { T } from '../../texts'
import { rowAsCsv, rowAsInsert } from './sqlText'

export interface RowMenuState {
  x: number
  y: number
  rowIndex: number
}

export interface RowContextMenuProps {
  menu: RowMenuState
  values: CellValue[]
  columns: string[]
  canEdit: boolean
  canDelete: boolean
  onEdit: (rowIndex: number) => void
  onDuplicate: (rowIndex: number) => void
  onDelete: (rowIndex: number) => void
  onClose: () => void
}

// A failed clipboard write is not reported.
function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text).catch(() => {})
  } catch {
    // no clipboard
  }
}

function Entry({
  icon: Icon,
  label,
  disabled = false,
  danger = false,
  onSelect,
}: {
  icon: LucideIcon
  label: string
  disabled?: boolean
  danger?: boolean
  onSelect: () => void
}) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={onSelect}
      className={`flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-xs hover:bg-(--color-hover-surface) disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent ${
        danger ? 'text-[#ef4444]' : 'text-(--color-text-primary)'
      }`}
    >
      <Icon size={13} strokeWidth={1.75} />
      {label}
    </button>
  )
}

const Separator = () => <div className="my-1 h-px bg-(--color-border)" role="separator" />

export function RowContextMenu({ menu, values, columns, canEdit, canDelete, onEdit, onDuplicate, onDelete, onClose }: RowContextMenuProps) {
  const ref = useRef<HTMLDivElement>(null)
  const refs = useRef([ref]).current
  const close = useCallback(() => onClose(), [onClose])
  useDismissOutside(refs, true, close)
  useEscape(true, close)
  const run = (f: () => void) => () => {
    f()
    onClose()
  }
  // Kept inside the window.
  const left = Math.min(menu.x, Math.max(0, window.innerWidth - 200))
  const top = Math.min(menu.y, Math.max(0, window.innerHeight - 190))
  return (
    <div
      ref={ref}
      role="menu"
      data-testid="row-menu"
      className="fixed z-50 w-48 rounded-md border border-(--color-border-strong) bg-(--color-surface) p-1 shadow-lg"
      style={{ left, top }}
    >
      <Entry icon={Pen} label={T.table.menuEdit} disabled={!canEdit} onSelect={run(() => onEdit(menu.rowIndex))} />
      <Separator />
      <Entry icon={Copy} label={T.table.menuCopyCsv} onSelect={run(() => copyText(rowAsCsv(values)))} />
      <Entry icon={Clipboard} label={T.table.menuCopyInsert} onSelect={run(() => copyText(rowAsInsert(values, columns)))} />
      <Separator />
      <Entry icon={FlipHorizontal2} label={T.table.menuDuplicate} onSelect={run(() => onDuplicate(menu.rowIndex))} />
      <Entry icon={Trash2} label={T.table.menuDelete} danger disabled={!canDelete} onSelect={run(() => onDelete(menu.rowIndex))} />
    </div>
  )
}
