// One table tab: a page of rows in the editable grid, or the table's structure, with its filter
// bar, status bar and the pending changes below.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { executeMutations, getTableCount, getTableData, getTableStructure, type TableRef } from '../../api'
import type { CellValue } from '../../api/records'
import type { SortConfig } from '../../store/records'
import { DataGrid } from '../../components/data-grid/DataGrid'
import { MutationTracker, useTrackerState } from '../../components/data-grid/mutationTracker'
import { PendingChangesPanel } from '../../components/data-grid/PendingChangesPanel'
import { columnClasses, type ColumnClasses } from '../../components/data-grid/sqlText'
import { beforeDrop, holdPending } from '../../store/pendingGuard'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { TableExportDialog } from '../table-export/TableExportDialog'
import { ColumnChooser } from './ColumnChooser'
import { DiscardPrompt } from './DiscardPrompt'
import { FilterBar } from './FilterBar'
import { StatusBar } from './StatusBar'
import { StructureView } from './StructureView'
import { PAGE_SIZE, errorText, hasNextPage, nextSort, perStatementMs, rangeText, utcStamp } from './tableView'

export interface TableTabProps {
  tabId: string
  tableName: string
  connectionId: string
}

const EMPTY: never[] = []
const NO_CLASSES: ColumnClasses = new Map()

// Which page of which order: the offset and the sort of a load.
const sortKeyOf = (sort: SortConfig | undefined) => (sort ? `${sort.direction}:${sort.column ?? ''}:${sort.column === null}` : '')
const pageKey = (offset: number, sort: SortConfig | undefined) => `${offset}|${sortKeyOf(sort)}`

// A load that failed: the core's text and the page it asked for, to try again.
interface LoadFailure {
  text: string
  offset: number
  sort: SortConfig | undefined
}

export function TableTab({ tabId, tableName, connectionId }: TableTabProps) {
  const tab = useUiStore((s) => s.tabs.find((t) => t.id === tabId))
  const refreshTrigger = useUiStore((s) => s.refreshTrigger)
  const kind = useUiStore((s) => s.savedConnections.find((c) => c.id === connectionId)?.type ?? 'Postgres')
  const mono = useUiStore((s) => s.appearanceSettings.sqlEditor.fontFamily)
  const actions = useUiStore.getState()
  const schema = tab?.schema ?? null
  const table: TableRef = useMemo(
    () => ({ connectionId, tableName, ...(schema ? { schema } : {}) }),
    [connectionId, tableName, schema],
  )

  const [rows, setRows] = useState<CellValue[][]>(() => tab?.rows ?? [])
  const [columns, setColumns] = useState<string[]>(() => tab?.columns ?? [])
  // Every mount starts with a load.
  const [loading, setLoading] = useState(true)
  const [tracker] = useState(() => new MutationTracker())
  const pending = useTrackerState(tracker)
  const [loadTime, setLoadTime] = useState<number | null>(() => (tab?.stats?.time ? tab.stats.time : null))
  const [keyColumns, setKeyColumns] = useState<string[]>([])
  const [classes, setClasses] = useState<ColumnClasses>(NO_CLASSES)
  const [exportOpen, setExportOpen] = useState(false)
  const [commitError, setCommitError] = useState<string | null>(null)
  const [lastSql, setLastSql] = useState<string | null>(null)
  const columnsToggle = useRef<HTMLButtonElement>(null)

  const pageSize = tab?.pageSize || PAGE_SIZE
  const offset = tab?.offset || 0
  const total = tab?.totalRows ?? 0
  const sortKey = sortKeyOf(tab?.sortConfig)
  const viewMode = tab?.viewMode ?? 'data'

  // The primary key: every column the structure marks, so a row is named by its whole key. The
  // column types say how a value is written back.
  useEffect(() => {
    let live = true
    setKeyColumns([])
    setClasses(NO_CLASSES)
    if (!connectionId || !tableName) return
    getTableStructure(table)
      .then((s) => {
        if (!live) return
        setKeyColumns(s.columns.filter((c) => c.is_primary_key).map((c) => c.name))
        setClasses(columnClasses(s.columns, kind))
      })
      .catch((e) => console.error(T.log.fetchStructure, e))
    return () => {
      live = false
    }
  }, [table, connectionId, tableName, kind])

  // The page the rows on screen belong to. A load that fails puts the tab's offset and sort
  // back to it, so the range, the sort marks and the SQL text keep describing those rows; that
  // change itself asks for no load.
  const shown = useRef({ offset, sort: tab?.sortConfig })
  const restoring = useRef<string | null>(null)
  const [loadFailure, setLoadFailure] = useState<LoadFailure | null>(null)
  const [retries, setRetries] = useState(0)

  // The newest load wins: an answer that arrives after a later load was started is dropped.
  const loads = useRef(0)
  useEffect(() => () => void (loads.current += 1), [])
  useEffect(() => {
    const t = useUiStore.getState().tabs.find((x) => x.id === tabId)
    const limit = t?.pageSize || PAGE_SIZE
    const from = t?.offset || 0
    const filters = (t?.filters ?? []).filter((f) => f.enabled)
    const sort = t?.sortConfig
    const back = restoring.current
    restoring.current = null
    if (back !== null && back === pageKey(from, sort)) return
    const mine = ++loads.current
    setLoading(true)
    setLoadFailure(null)
    const view = {
      ...table,
      limit,
      offset: from,
      filters,
      ...(sort ? { sortColumn: sort.column, sortDirection: sort.direction } : {}),
    }
    Promise.all([getTableData(view), getTableCount({ ...table, filters })])
      .then(([page, count]) => {
        if (mine !== loads.current || !page.columns || !page.rows) return
        shown.current = { offset: from, sort }
        const ms = Number(page.execution_time_ms ?? 0)
        const totalRows = Number(count)
        tracker.revertAll()
        setColumns(page.columns)
        setRows(page.rows)
        if (ms !== 0) setLoadTime(ms)
        const sql = T.table.displaySelect(tableName, filters.length > 0, limit, from)
        setLastSql(sql)
        const s = useUiStore.getState()
        s.addToHistory({
          sql,
          connectionId,
          ...(s.activeDatabase ? { database: s.activeDatabase } : {}),
          executionTimeMs: ms,
          rowsAffected: page.rows.length,
        })
        s.updateTab(tabId, {
          columns: page.columns,
          rows: page.rows,
          totalRows,
          stats: { time: ms, rows: page.rows.length, totalRows },
        })
      })
      .catch((e) => {
        if (mine !== loads.current) return
        console.error(T.log.fetchTableData, e)
        setLoadFailure({ text: errorText(e), offset: from, sort })
        const was = shown.current
        if (pageKey(was.offset, was.sort) !== pageKey(from, sort)) {
          restoring.current = pageKey(was.offset, was.sort)
          useUiStore.getState().updateTab(tabId, { offset: was.offset, sortConfig: was.sort })
        }
      })
      .finally(() => {
        if (mine !== loads.current) return
        setLoading(false)
        tracker.revertAll()
        setCommitError(null)
      })
  }, [tabId, table, tableName, connectionId, refreshTrigger, offset, pageSize, sortKey, tracker, retries])

  // Asks again for the page that failed.
  const retryLoad = () => {
    if (!loadFailure) return
    beforeDrop(() => {
      actions.updateTab(tabId, { offset: loadFailure.offset, sortConfig: loadFailure.sort })
      setRetries((n) => n + 1)
    })
  }

  const databaseRowCount = tab?.rows?.length ?? 0

  const rowsNow = useRef(rows)
  rowsNow.current = rows
  const appendRow = useCallback(
    (values: CellValue[]) => {
      const current = rowsNow.current
      tracker.insertRow(current.length, values)
      rowsNow.current = [...current, values]
      setRows(rowsNow.current)
    },
    [tracker],
  )

  // Drops every pending change, and with them the rows added to the page since it loaded.
  const discardPending = () => {
    tracker.revertAll()
    const loaded = useUiStore.getState().tabs.find((t) => t.id === tabId)?.rows?.length ?? 0
    if (rowsNow.current.length > loaded) {
      rowsNow.current = rowsNow.current.slice(0, loaded)
      setRows(rowsNow.current)
    }
  }

  // Whatever would reload or unmount this tab asks before it drops the pending changes. An
  // open cell editor is closed first, so what it holds counts as a change too.
  useEffect(
    () =>
      holdPending({
        tabId,
        connectionId,
        count: () => {
          const el = document.activeElement
          if (el instanceof HTMLElement && el.dataset.testid === 'cell-editor') el.blur()
          return tracker.state.changes.size
        },
        discard: discardPending,
      }),
    // discardPending reads only the tracker, refs and the tab's id.
    [tabId, connectionId, tracker],
  )

  const addRow = useCallback(() => {
    if (columns.length === 0) return
    appendRow(columns.map(() => null))
  }, [columns, appendRow])

  // Ctrl+I (⌘I on macOS) adds a row while the data view is shown.
  useEffect(() => {
    if (viewMode !== 'data') return
    const key = (e: KeyboardEvent) => {
      if ((e.key === 'i' || e.key === 'I') && (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey) {
        e.preventDefault()
        addRow()
      }
    }
    window.addEventListener('keydown', key)
    return () => window.removeEventListener('keydown', key)
  }, [viewMode, addRow])

  // Filters show the first page of their result. `change` (clearing them) is part of the step.
  const applyFilters = (change?: () => void) =>
    beforeDrop(() => {
      change?.()
      actions.updateTab(tabId, { offset: 0 })
      actions.triggerRefresh()
    })

  const commit = async (statements: string[]) => {
    if (!connectionId || statements.length === 0) return
    setLoading(true)
    setCommitError(null)
    const started = performance.now()
    try {
      await executeMutations({ connectionId, statements })
      const each = perStatementMs(performance.now() - started, statements.length)
      const s = useUiStore.getState()
      for (const sql of statements) {
        s.addToHistory({
          sql,
          connectionId,
          ...(s.activeDatabase ? { database: s.activeDatabase } : {}),
          executionTimeMs: each,
          rowsAffected: 1,
        })
      }
      setLastSql(statements[statements.length - 1])
      tracker.revertAll()
      s.triggerRefresh()
    } catch (e) {
      console.error(T.log.commitFailed, e)
      setCommitError(errorText(e))
    } finally {
      setLoading(false)
    }
  }

  const statements = pending.hasChanges ? tracker.generateSQL({ name: tableName, schema }, columns, keyColumns, kind, classes) : EMPTY
  const filters = tab?.filters ?? EMPTY
  const hidden = tab?.hiddenColumns ?? EMPTY

  return (
    <section data-testid="table-tab" data-tab-id={tabId} data-table={tableName} data-loading={loading ? 'true' : 'false'} className="flex h-full w-full flex-col">
      {tab?.isFilterVisible && <FilterBar tabId={tabId} columns={columns} filters={filters} onApply={applyFilters} />}
      {loadFailure && (
        <div
          data-testid="load-error"
          role="alert"
          className="flex shrink-0 items-center gap-2 border-b border-[#ef444466] bg-[#ef44441a] px-3 py-1.5 text-xs text-red-700 [[data-theme=dark]_&]:text-red-300"
        >
          <span className="min-w-0 flex-1 break-words whitespace-pre-wrap select-text">{T.table.loadFailed(loadFailure.text)}</span>
          <button
            type="button"
            data-testid="load-retry"
            onClick={retryLoad}
            className="shrink-0 rounded border border-[#ef444466] px-2 py-0.5 font-medium hover:bg-[#ef444426]"
          >
            {T.table.retry}
          </button>
        </div>
      )}
      <div className="relative min-h-0 flex-1">
        {viewMode === 'structure' ? (
          <StructureView tabId={tabId} table={table} />
        ) : (
          <>
            <DataGrid
              columns={columns}
              rows={rows}
              databaseRowCount={databaseRowCount}
              tracker={tracker}
              selectedRowIndex={tab?.selectedRowIndex}
              onRowClick={(i) => actions.setSelectedRow(tabId, i)}
              sortConfig={tab?.sortConfig}
              onSort={(c) => beforeDrop(() => actions.setSortConfig(tabId, nextSort(tab?.sortConfig, c)))}
              hiddenColumns={hidden}
              keyColumns={keyColumns}
              onAppendRow={appendRow}
            />
            {/* Drawn over the grid, which stays mounted: the next page replaces its rows only. */}
            {loading && (
              <div
                data-testid="table-loading"
                className="absolute inset-0 z-20 flex items-center justify-center bg-(--color-background) text-sm text-(--color-text-muted)"
              >
                {T.table.loading}
              </div>
            )}
          </>
        )}
      </div>
      <div className="relative">
        {tab?.isColumnsPopoverVisible && <ColumnChooser tabId={tabId} columns={columns} hidden={hidden} toggleRef={columnsToggle} />}
        <StatusBar
          viewMode={viewMode}
          onViewMode={(m) => actions.setViewMode(tabId, m)}
          onAddRow={addRow}
          loadTime={loadTime}
          range={rangeText(offset, pageSize, total)}
          columnsOpen={!!tab?.isColumnsPopoverVisible}
          filtersOpen={!!tab?.isFilterVisible}
          onToggleColumns={() => actions.toggleColumnsPopover(tabId)}
          onToggleFilters={() => actions.toggleFilterBar(tabId)}
          columnsToggleRef={columnsToggle}
          onExport={() => setExportOpen(true)}
          hasPrevious={offset > 0}
          hasNext={hasNextPage(offset, pageSize, total)}
          onPrevious={() => {
            const next = Math.max(0, offset - pageSize)
            if (next !== offset) beforeDrop(() => actions.updateTab(tabId, { offset: next }))
          }}
          onNext={() => {
            const next = offset + pageSize
            if (next !== offset) beforeDrop(() => actions.updateTab(tabId, { offset: next }))
          }}
        />
      </div>
      <div data-testid="bottom-panel" className="h-48 shrink-0 border-t border-(--color-border) bg-(--color-sidebar)">
        {pending.hasChanges ? (
          <PendingChangesPanel
            statements={statements}
            onCommit={commit}
            onDiscard={discardPending}
            committing={loading}
            error={commitError}
          />
        ) : (
          <div data-testid="last-sql" className="h-full overflow-auto px-3 py-2 text-[11px] leading-5 text-(--color-text-secondary)" style={{ fontFamily: mono }}>
            <div>-- {utcStamp(new Date())}</div>
            <div className="whitespace-pre-wrap text-(--color-text-primary)">{lastSql ?? T.table.displaySelect(tableName, false, pageSize, offset)}</div>
          </div>
        )}
      </div>
      <TableExportDialog
        open={exportOpen}
        onClose={() => setExportOpen(false)}
        connectionId={connectionId}
        tableName={tableName}
        schema={schema}
        filters={filters}
        sort={tab?.sortConfig ?? null}
      />
      <DiscardPrompt />
    </section>
  )
}
