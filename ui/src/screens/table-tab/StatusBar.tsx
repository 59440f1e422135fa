// The table tab's status bar: view switch, add-row, load time, range, panels, export and paging.
import { ChevronLeft, ChevronRight, Columns3, Download, Funnel, Plus, type LucideIcon } from 'lucide-react'
import type { RefObject } from 'react'
import type { ViewMode } from '../../store/records'
import { T } from '../../texts'

export interface StatusBarProps {
  viewMode: ViewMode
  onViewMode: (mode: 'data' | 'structure') => void
  onAddRow: () => void
  loadTime: number | null
  range: string
  columnsOpen: boolean
  filtersOpen: boolean
  onToggleColumns: () => void
  onToggleFilters: () => void
  columnsToggleRef: RefObject<HTMLButtonElement | null>
  onExport: () => void
  hasPrevious: boolean
  hasNext: boolean
  onPrevious: () => void
  onNext: () => void
}

const TOGGLE = 'flex h-6 shrink-0 items-center gap-1 rounded px-1.5 whitespace-nowrap hover:bg-(--color-hover-surface)'
// In a narrow bar the toggles keep their icons and titles and drop their words.
const WORD = 'hidden @3xl:inline'

export function StatusBar(p: StatusBarProps) {
  const seg = (mode: 'data' | 'structure', label: string) => (
    <button
      type="button"
      data-testid={`view-${mode}`}
      aria-pressed={p.viewMode === mode}
      onClick={() => p.onViewMode(mode)}
      className={`h-6 px-2.5 ${p.viewMode === mode ? 'bg-(--color-accent) text-(--color-accent-contrast)' : 'hover:bg-(--color-hover-surface)'}`}
    >
      {label}
    </button>
  )
  return (
    <div
      data-testid="status-bar"
      className="@container flex h-9 shrink-0 items-center gap-1.5 border-t border-(--color-border) bg-(--color-surface) px-2 text-xs whitespace-nowrap text-(--color-text-secondary)"
    >
      <div className="flex shrink-0 overflow-hidden rounded border border-(--color-border-strong)">
        {seg('data', T.table.data)}
        {seg('structure', T.table.structure)}
      </div>
      {p.viewMode === 'data' && (
        <button type="button" data-testid="add-row" onClick={p.onAddRow} className={TOGGLE}>
          <Plus size={13} />
          {T.table.addRow}
        </button>
      )}
      <div className="min-w-0 flex-1" />
      {p.loadTime !== null && (
        <span data-testid="load-time" className="shrink-0">
          {p.loadTime}
          {T.table.ms}
        </span>
      )}
      <span data-testid="range-text" className="shrink-0 text-(--color-text-primary)">
        {p.range}
      </span>
      <button
        ref={p.columnsToggleRef}
        type="button"
        data-testid="toggle-columns"
        title={T.table.columns}
        aria-pressed={p.columnsOpen}
        onClick={p.onToggleColumns}
        className={`${TOGGLE} ${p.columnsOpen ? 'text-(--color-accent)' : ''}`}
      >
        <Columns3 size={13} />
        <span className={WORD}>{T.table.columns}</span>
      </button>
      <button
        type="button"
        data-testid="toggle-filters"
        title={T.table.filters}
        aria-pressed={p.filtersOpen}
        onClick={p.onToggleFilters}
        className={`${TOGGLE} ${p.filtersOpen ? 'text-(--color-accent)' : ''}`}
      >
        <Funnel size={13} />
        <span className={WORD}>{T.table.filters}</span>
      </button>
      <button type="button" data-testid="export-table" title={T.table.export} onClick={p.onExport} className={TOGGLE}>
        <Download size={13} />
        <span className={WORD}>{T.table.export}</span>
      </button>
      <div className="flex shrink-0">
        <PageButton id="page-previous" label={T.table.previousPage} icon={ChevronLeft} enabled={p.hasPrevious} onClick={p.onPrevious} />
        <PageButton id="page-next" label={T.table.nextPage} icon={ChevronRight} enabled={p.hasNext} onClick={p.onNext} />
      </div>
    </div>
  )
}

function PageButton({ id, label, icon: Icon, enabled, onClick }: { id: string; label: string; icon: LucideIcon; enabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid={id}
      title={label}
      aria-label={label}
      disabled={!enabled}
      onClick={onClick}
      className="rounded p-1 hover:bg-(--color-hover-surface) disabled:opacity-30 disabled:hover:bg-transparent"
    >
      <Icon size={15} />
    </button>
  )
}
