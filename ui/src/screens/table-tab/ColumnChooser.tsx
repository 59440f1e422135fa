// The column chooser over the status bar: which columns the grid draws.
import { Check, X } from 'lucide-react'
import { useCallback, useRef, type RefObject } from 'react'
import { useDismissOutside } from '../../components/useDismiss'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

export interface ColumnChooserProps {
  tabId: string
  columns: string[]
  hidden: string[]
  // The status bar's toggle: a press on it toggles, it does not count as outside.
  toggleRef: RefObject<HTMLElement | null>
}

export function ColumnChooser({ tabId, columns, hidden, toggleRef }: ColumnChooserProps) {
  const toggleColumnVisibility = useUiStore((s) => s.toggleColumnVisibility)
  const showAllColumns = useUiStore((s) => s.showAllColumns)
  const hideAllColumns = useUiStore((s) => s.hideAllColumns)
  const toggleColumnsPopover = useUiStore((s) => s.toggleColumnsPopover)
  const ref = useRef<HTMLDivElement>(null)
  const refs = useRef([ref, toggleRef]).current
  const close = useCallback(() => toggleColumnsPopover(tabId), [toggleColumnsPopover, tabId])
  useDismissOutside(refs, true, close)
  return (
    <div
      ref={ref}
      data-testid="column-chooser"
      className="absolute right-2 bottom-9 z-30 flex max-h-80 w-60 flex-col rounded-md border border-(--color-border-strong) bg-(--color-surface) text-xs shadow-lg"
    >
      <div className="flex items-center justify-between border-b border-(--color-border) px-3 py-2">
        <span data-testid="chooser-title" className="font-medium text-(--color-text-primary)">
          {T.table.chooserTitle(columns.length - hidden.length, columns.length)}
        </span>
        <button type="button" title={T.table.close} aria-label={T.table.close} onClick={close} className="rounded p-0.5 hover:bg-(--color-hover-surface)">
          <X size={13} />
        </button>
      </div>
      <div className="flex gap-2 border-b border-(--color-border) px-3 py-1.5">
        <button type="button" data-testid="chooser-show-all" className="text-(--color-accent) hover:underline" onClick={() => showAllColumns(tabId)}>
          {T.table.showAll}
        </button>
        <button type="button" data-testid="chooser-hide-all" className="text-(--color-accent) hover:underline" onClick={() => hideAllColumns(tabId, columns)}>
          {T.table.hideAll}
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-1">
        {columns.map((c) => {
          const visible = !hidden.includes(c)
          return (
            <button
              key={c}
              type="button"
              data-testid="chooser-column"
              data-column={c}
              data-visible={visible ? 'true' : 'false'}
              onClick={() => toggleColumnVisibility(tabId, c)}
              className="flex w-full items-center gap-2 rounded px-2 py-1 text-left hover:bg-(--color-hover-surface)"
            >
              <span
                className={`flex h-3.5 w-3.5 shrink-0 items-center justify-center rounded-sm border ${
                  visible ? 'border-(--color-accent) bg-(--color-accent) text-white' : 'border-(--color-border-strong)'
                }`}
              >
                {visible && <Check size={10} strokeWidth={3} />}
              </span>
              <span className={`truncate ${visible ? 'text-(--color-text-primary)' : 'text-(--color-text-muted)'}`}>{c}</span>
            </button>
          )
        })}
      </div>
    </div>
  )
}
