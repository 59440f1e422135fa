// The details panel beside the workspace: the selected row's fields, or the shown table's sizes
// and comment when no row is selected.
import { Bot, Search } from 'lucide-react'
import { useEffect, useState } from 'react'
import { getTableMetadata } from '../../api'
import type { CellValue, TableMetadata } from '../../api/records'
import { shownText } from '../../components/data-grid/sqlText'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

interface Entry {
  name: string
  value: CellValue | undefined
}

function metadataEntries(m: TableMetadata | null): Entry[] {
  const size = (v: string | null | undefined) => (v ? v : T.details.unknown)
  return [
    { name: 'total_size', value: size(m?.total_size) },
    { name: 'data_size', value: size(m?.data_size) },
    { name: 'index_size', value: size(m?.index_size) },
    { name: 'comment', value: m?.comment ? m.comment : T.details.nullText },
  ]
}

export function DetailsPanel() {
  const tab = useUiStore((s) => s.tabs.find((t) => t.id === s.activeTabId))
  const connectionId = useUiStore((s) => s.activeConnectionId)
  const [view, setView] = useState<'details' | 'assistant'>('details')
  const [search, setSearch] = useState('')
  const [metadata, setMetadata] = useState<TableMetadata | null>(null)

  const selected = tab?.selectedRowIndex !== undefined && tab?.selectedRowIndex !== null
  const isTable = tab?.type === 'table'
  const tableName = tab?.tableName
  const schema = tab?.schema ?? null

  useEffect(() => {
    setMetadata(null)
    if (!isTable || selected || !connectionId || !tableName) return
    let live = true
    getTableMetadata({ connectionId, tableName, ...(schema ? { schema } : {}) })
      .then((m) => live && setMetadata(m))
      .catch((e) => console.error(T.log.fetchMetadata, e))
    return () => {
      live = false
    }
  }, [isTable, selected, connectionId, tableName, schema])

  if (!tab || (tab.type !== 'table' && tab.type !== 'query')) {
    return <aside data-testid="details-panel" className="h-full w-full bg-(--color-sidebar)" />
  }

  let entries: Entry[] = []
  if (selected) {
    const row = tab.rows?.[tab.selectedRowIndex as number]
    entries = (tab.columns ?? []).map((name, i) => ({ name, value: row?.[i] }))
  } else if (isTable) {
    entries = metadataEntries(metadata)
  }
  const needle = search.toLowerCase()
  const shown = needle
    ? entries.filter((e) => e.name.toLowerCase().includes(needle) || shownText(e.value).toLowerCase().includes(needle))
    : entries

  const tabButton = (name: 'details' | 'assistant', label: string) => (
    <button
      type="button"
      data-testid={`details-tab-${name}`}
      aria-pressed={view === name}
      onClick={() => setView(name)}
      className={`flex-1 border-b-2 py-2 text-xs font-medium ${
        view === name ? 'border-(--color-accent) text-(--color-text-primary)' : 'border-transparent text-(--color-text-secondary)'
      }`}
    >
      {label}
    </button>
  )

  return (
    <aside data-testid="details-panel" className="flex h-full w-full flex-col overflow-hidden bg-(--color-sidebar) text-xs">
      <div className="flex shrink-0 border-b border-(--color-border)">
        {tabButton('details', T.details.details)}
        {tabButton('assistant', T.details.assistant)}
      </div>
      {view === 'assistant' ? (
        <div className="flex flex-1 flex-col items-center justify-center gap-2 p-4 text-center text-(--color-text-muted)">
          <Bot size={28} strokeWidth={1.5} />
          <p>{T.details.assistantUnavailable}</p>
        </div>
      ) : (
        <>
          <div className="shrink-0 p-2">
            <label className="flex items-center gap-1.5 rounded border border-(--color-border-strong) bg-(--color-background) px-2">
              <Search size={12} className="text-(--color-text-muted)" />
              <input
                data-testid="details-search"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                placeholder={T.details.search}
                spellCheck={false}
                className="h-7 min-w-0 flex-1 bg-transparent text-(--color-text-primary) outline-none"
              />
            </label>
          </div>
          <div className="min-h-0 flex-1 overflow-auto px-3 pb-3">
            {shown.length === 0 ? (
              <p data-testid="details-empty" className="py-4 text-center text-(--color-text-muted)">
                {tab.type === 'query' ? T.details.selectRow : T.details.noMatch}
              </p>
            ) : (
              shown.map((e) => (
                <div key={e.name} data-testid="details-entry" data-name={e.name} className="border-b border-(--color-border) py-2">
                  <div className="text-[10px] font-semibold tracking-wide text-(--color-text-secondary) uppercase">{e.name}</div>
                  <div data-testid="details-value" className="mt-0.5 break-words whitespace-pre-wrap text-(--color-text-primary)">
                    {e.value === null || e.value === undefined ? <span className="italic opacity-50">{T.details.nullText}</span> : shownText(e.value)}
                  </div>
                </div>
              ))
            )}
          </div>
        </>
      )}
    </aside>
  )
}
