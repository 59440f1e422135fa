// The filters of a table tab: one row per filter, applied only by "Apply Filters".
import { Funnel, GripVertical, Plus, X } from 'lucide-react'
import type { FilterConfig } from '../../api/records'
import { newUuid } from '../../store/ids'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

const NO_VALUE = new Set(['IS NULL', 'IS NOT NULL'])

const BUTTON =
  'rounded border border-(--color-border-strong) px-2 py-1 text-xs text-(--color-text-primary) hover:bg-(--color-hover-surface)'
const FIELD =
  'h-7 rounded border border-(--color-border-strong) bg-(--color-background) px-1.5 text-xs text-(--color-text-primary) outline-none focus:border-(--color-accent)'

export interface FilterBarProps {
  tabId: string
  columns: string[]
  filters: FilterConfig[]
  // "Apply Filters" and "Clear All" show the first page of the new result; Clear All passes the
  // clearing, which happens only if the reload does.
  onApply: (change?: () => void) => void
}

export function FilterBar({ tabId, columns, filters, onApply }: FilterBarProps) {
  const addFilter = useUiStore((s) => s.addFilter)
  const setFilters = useUiStore((s) => s.setFilters)
  const add = () => addFilter(tabId, { id: newUuid(), column: columns[0] ?? '', operator: '=', value: '', enabled: true })

  if (filters.length === 0) {
    return (
      <div data-testid="filter-bar" className="flex shrink-0 items-center gap-2 border-b border-(--color-border) bg-(--color-surface) px-3 py-2 text-xs text-(--color-text-secondary)">
        <Funnel size={13} />
        <span className="flex-1">{T.table.noFilters}</span>
        <button type="button" data-testid="filter-add" className={BUTTON} onClick={add}>
          {T.table.addFilter}
        </button>
      </div>
    )
  }
  const enabled = filters.filter((f) => f.enabled).length
  return (
    <div data-testid="filter-bar" className="flex max-h-60 shrink-0 flex-col border-b border-(--color-border) bg-(--color-surface) text-xs">
      <div data-testid="filter-count" className="px-3 pt-2 pb-1 font-medium text-(--color-text-secondary)">
        {T.table.activeFilters(enabled)}
      </div>
      <div className="min-h-0 flex-1 space-y-1 overflow-auto px-3">
        {filters.map((f) => (
          <FilterRow key={f.id} tabId={tabId} filter={f} columns={columns} onAdd={add} />
        ))}
      </div>
      <div className="flex justify-end gap-2 px-3 py-2">
        <button
          type="button"
          data-testid="filter-clear"
          className={BUTTON}
          onClick={() => {
            onApply(() => setFilters(tabId, []))
          }}
        >
          {T.table.clearAll}
        </button>
        <button
          type="button"
          data-testid="filter-apply"
          className="rounded bg-(--color-accent) px-2 py-1 text-xs text-(--color-accent-contrast) hover:opacity-90"
          onClick={() => onApply()}
        >
          {T.table.applyFilters}
        </button>
      </div>
    </div>
  )
}

function FilterRow({ tabId, filter, columns, onAdd }: { tabId: string; filter: FilterConfig; columns: string[]; onAdd: () => void }) {
  const updateFilter = useUiStore((s) => s.updateFilter)
  const removeFilter = useUiStore((s) => s.removeFilter)
  const set = (fields: Partial<FilterConfig>) => updateFilter(tabId, filter.id, fields)
  const noValue = NO_VALUE.has(filter.operator)
  // A column the page no longer has is still shown, so the choice never changes by itself.
  const choices = columns.includes(filter.column) || filter.column === '' ? columns : [filter.column, ...columns]
  return (
    <div data-testid="filter-row" className="flex items-center gap-1.5">
      <GripVertical size={13} className="shrink-0 text-(--color-text-muted)" aria-hidden="true" />
      <input type="checkbox" data-testid="filter-enabled" checked={filter.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
      <select data-testid="filter-column" className={`${FIELD} w-40`} value={filter.column} onChange={(e) => set({ column: e.target.value })}>
        {choices.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <select data-testid="filter-operator" className={`${FIELD} w-52`} value={filter.operator} onChange={(e) => set({ operator: e.target.value })}>
        {T.table.operators.map(([op, label]) => (
          <option key={op} value={op}>
            {label}
          </option>
        ))}
      </select>
      <input
        data-testid="filter-value"
        className={`${FIELD} min-w-0 flex-1 disabled:opacity-50`}
        value={filter.value}
        disabled={noValue}
        placeholder={noValue ? T.table.noValueNeeded : T.table.enterValue}
        spellCheck={false}
        onChange={(e) => set({ value: e.target.value })}
      />
      <button type="button" title={T.table.addFilterTitle} aria-label={T.table.addFilterTitle} className="rounded p-1 hover:bg-(--color-hover-surface)" onClick={onAdd}>
        <Plus size={13} />
      </button>
      <button
        type="button"
        data-testid="filter-remove"
        title={T.table.removeFilterTitle}
        aria-label={T.table.removeFilterTitle}
        className="rounded p-1 hover:bg-(--color-hover-surface)"
        onClick={() => removeFilter(tabId, filter.id)}
      >
        <X size={13} />
      </button>
    </div>
  )
}
