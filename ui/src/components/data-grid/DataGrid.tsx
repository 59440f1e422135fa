// The editable grid of one page of rows: fixed column widths, a sticky header, only the rows in
// view drawn, in-place editing and a row menu. Every change goes to the tab's MutationTracker.
import { useVirtualizer } from '@tanstack/react-virtual'
import { ChevronDown, ChevronUp } from 'lucide-react'
import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react'
import type { CellValue } from '../../api/records'
import type { StatusColors } from '../../store/appearance'
import { useUiStore } from '../../store/uiStore'
import type { SortConfig } from '../../store/records'
import { T } from '../../texts'
import { useTrackerState, type KeyValue, type MutationTracker, type PendingChange } from './mutationTracker'
import { RowContextMenu, type RowMenuState } from './RowContextMenu'
import { shownText } from './sqlText'

export interface DataGridProps {
  columns: string[]
  rows: CellValue[][]
  // Rows at or beyond this index were added in the grid and exist only as pending inserts.
  databaseRowCount: number
  tracker: MutationTracker
  selectedRowIndex?: number | null
  onRowClick: (index: number) => void
  sortConfig?: SortConfig
  onSort: (column: string) => void
  hiddenColumns?: string[]
  // Every column of the table's primary key, in key order; empty when the table has none.
  keyColumns?: string[]
  // Appends a new row to the page (the tab's rows), recorded as a pending insert. Without it a
  // duplicated row lives in the grid's working copy only.
  onAppendRow?: (values: CellValue[]) => void
}

export const COLUMN_WIDTH = 150
export const MIN_COLUMN_WIDTH = 60
const LINE_NUMBER_WIDTH = 48
const PLACEHOLDER_ROWS = 30
const FULL_PAGE_CELLS = 1000
const OVERSCAN = 12
const GROW_ROWS = 12

export function keyOf(row: CellValue[] | undefined, columns: string[], keyColumns: string[]): KeyValue | null {
  if (!row || keyColumns.length === 0) return null
  const key: KeyValue = []
  for (const k of keyColumns) {
    const i = columns.indexOf(k)
    // A key cell that is missing or null names no row for sure: such a row is never edited.
    if (i < 0 || row[i] === null || row[i] === undefined) return null
    key.push(row[i])
  }
  return key
}

// The rows with every pending cell edit and every pending insert's values applied.
function withPending(rows: CellValue[][], columns: string[], tracker: MutationTracker): CellValue[][] {
  const changes = tracker.state.changes
  if (changes.size === 0) return rows
  return rows.map((row, i) => {
    const ch = changes.get(i)
    if (ch?.type === 'insert') return ch.newData.slice()
    if (ch?.type !== 'update') return row
    const out = row.slice()
    for (const c of ch.cellChanges) {
      const n = columns.indexOf(c.columnName)
      if (n >= 0) out[n] = c.newValue
    }
    return out
  })
}

function Cell({ value }: { value: CellValue | undefined }) {
  if (value === null || value === undefined)
    return <span className="italic opacity-40">{T.table.nullText}</span>
  if (typeof value === 'boolean') return <span style={{ color: '#3b82f6' }}>{value ? 'true' : 'false'}</span>
  return <>{shownText(value)}</>
}

interface Drag {
  column: string
  startX: number
  startWidth: number
  width: number
  // The table's width without this column.
  tableBase: number
  frame: number
}

export function DataGrid({
  columns,
  rows,
  databaseRowCount,
  tracker,
  selectedRowIndex,
  onRowClick,
  sortConfig,
  onSort,
  hiddenColumns = [],
  keyColumns = [],
  onAppendRow,
}: DataGridProps) {
  const look = useUiStore((s) => s.appearanceSettings.dataTable)
  const dark = useUiStore((s) => s.resolvedTheme) === 'dark'
  const { changes } = useTrackerState(tracker)

  // The working copy: cell edits and duplicated rows, replaced whenever the tab passes new rows.
  // Pending edits are laid over it again, so the screen always shows what would be committed.
  const [source, setSource] = useState(rows)
  const [copy, setCopy] = useState(() => withPending(rows, columns, tracker))
  if (source !== rows) {
    setSource(rows)
    setCopy(withPending(rows, columns, tracker))
  }
  // With nothing pending any more (discarded), the screen shows the rows as loaded again.
  const [seen, setSeen] = useState(changes)
  if (seen !== changes) {
    setSeen(changes)
    if (changes.size === 0 && copy !== rows) setCopy(rows)
  }

  const [widths, setWidths] = useState<Record<string, number>>({})
  const [editing, setEditing] = useState<{ row: number; col: string } | null>(null)
  const [menu, setMenu] = useState<RowMenuState | null>(null)
  const [hoverHeader, setHoverHeader] = useState<string | null>(null)

  const shown = useMemo(() => columns.filter((c) => !hiddenColumns.includes(c)), [columns, hiddenColumns])
  const widthOf = (c: string) => widths[c] ?? COLUMN_WIDTH
  const lineNumbers = look.showLineNumbersInTables
  const totalWidth = shown.reduce((n, c) => n + widthOf(c), 0) + (lineNumbers ? LINE_NUMBER_WIDTH : 0)

  const pad = look.rowPadding
  const rowHeight = Math.ceil(look.fontSize * 1.4) + 2 * pad + 1
  const colors = look.statusColors

  // A new page draws the rows in view and a margin first; a page small enough then grows its
  // margin a few rows per frame until it is drawn whole, so scrolling it later redraws nothing.
  const small = copy.length * Math.max(1, shown.length) <= FULL_PAGE_CELLS
  const [reach, setReach] = useState(OVERSCAN)
  const [reachFor, setReachFor] = useState(rows)
  if (reachFor !== rows) {
    setReachFor(rows)
    setReach(OVERSCAN)
  }
  useEffect(() => {
    if (!small || reach >= copy.length) return
    const id = requestAnimationFrame(() => setReach((r) => r + GROW_ROWS))
    return () => cancelAnimationFrame(id)
  }, [reach, small, copy.length])

  const scrollRef = useRef<HTMLDivElement>(null)
  const tableRef = useRef<HTMLTableElement>(null)
  const placeholder = columns.length > 0 && copy.length === 0
  const virtualizer = useVirtualizer({
    count: placeholder ? PLACEHOLDER_ROWS : copy.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: reach,
    // Until the first measure (and where nothing measures, as in unit tests) assume a window.
    initialRect: { width: 1200, height: 800 },
  })
  useEffect(() => virtualizer.measure(), [rowHeight, virtualizer])

  // Resizing: the width goes straight onto the column's cells once per frame; the grid redraws
  // once when the button is released.
  const drag = useRef<Drag | null>(null)
  useEffect(() => {
    const apply = () => {
      const d = drag.current
      if (!d) return
      d.frame = 0
      const table = tableRef.current
      if (!table) return
      for (const el of table.querySelectorAll<HTMLElement>(`[data-col-key="${CSS.escape(d.column)}"]`)) {
        el.style.width = el.style.minWidth = el.style.maxWidth = `${d.width}px`
      }
      table.style.width = `${d.tableBase + d.width}px`
    }
    const move = (e: PointerEvent) => {
      const d = drag.current
      if (!d) return
      d.width = Math.max(MIN_COLUMN_WIDTH, d.startWidth + e.clientX - d.startX)
      if (!d.frame) d.frame = requestAnimationFrame(apply)
    }
    const up = () => {
      const d = drag.current
      if (!d) return
      if (d.frame) cancelAnimationFrame(d.frame)
      drag.current = null
      document.body.style.cursor = ''
      document.body.style.userSelect = ''
      setWidths((w) => ({ ...w, [d.column]: d.width }))
    }
    window.addEventListener('pointermove', move, { passive: true })
    window.addEventListener('pointerup', up)
    return () => {
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      if (drag.current?.frame) cancelAnimationFrame(drag.current.frame)
      drag.current = null
    }
  }, [])

  const startResize = (column: string, e: React.PointerEvent) => {
    e.preventDefault()
    e.stopPropagation()
    const w = widthOf(column)
    drag.current = { column, startX: e.clientX, startWidth: w, width: w, tableBase: totalWidth - w, frame: 0 }
    document.body.style.cursor = 'col-resize'
    document.body.style.userSelect = 'none'
  }

  const isNewRow = (i: number) => i >= databaseRowCount
  const keyFor = (i: number) => keyOf(rows[i], columns, keyColumns)
  const canEdit = (i: number) => {
    const state = changes.get(i)
    if (isNewRow(i)) return state?.type === 'insert'
    if (state?.type === 'delete') return false
    return keyFor(i) !== null
  }

  const commitEdit = (rowIndex: number, column: string, text: string) => {
    setEditing(null)
    const colIndex = columns.indexOf(column)
    const before = copy[rowIndex]?.[colIndex] ?? null
    if (text === shownText(before)) return
    const next = copy.slice()
    next[rowIndex] = next[rowIndex].slice()
    next[rowIndex][colIndex] = text
    setCopy(next)
    tracker.updateCell(rowIndex, column, colIndex, before, text, keyFor(rowIndex) ?? [])
  }

  const onEdit = useCallback(
    (i: number) => {
      const key = keyOf(rows[i], columns, keyColumns)
      if (i >= databaseRowCount || key === null) return
      tracker.updateRow(i, copy[i], columns, key)
    },
    [rows, columns, keyColumns, databaseRowCount, tracker, copy],
  )
  const onDuplicate = useCallback(
    (i: number) => {
      const values = copy[i].slice()
      if (onAppendRow) return onAppendRow(values)
      tracker.insertRow(copy.length, values)
      setCopy([...copy, values])
    },
    [copy, tracker, onAppendRow],
  )
  const onDelete = useCallback(
    (i: number) => {
      if (i >= databaseRowCount) {
        if (tracker.getRowState(i)?.type === 'insert') tracker.deleteRow(i, [], copy[i])
        return
      }
      const key = keyOf(rows[i], columns, keyColumns)
      if (key !== null) tracker.deleteRow(i, key, copy[i])
    },
    [rows, columns, keyColumns, databaseRowCount, tracker, copy],
  )

  // Rows redraw only when their own values, state or the view change: scrolling draws only the
  // rows that come into view.
  const latest = useRef<RowHandlers>(null!)
  latest.current = {
    click: onRowClick,
    menu: (e, i) => {
      e.preventDefault()
      setMenu({ x: e.clientX, y: e.clientY, rowIndex: i })
    },
    edit: (i, c) => canEdit(i) && setEditing({ row: i, col: c }),
    commit: commitEdit,
    cancel: () => setEditing(null),
  }
  const on = useMemo<RowHandlers>(
    () => ({
      click: (i) => latest.current.click(i),
      menu: (e, i) => latest.current.menu(e, i),
      edit: (i, c) => latest.current.edit(i, c),
      commit: (i, c, t) => latest.current.commit(i, c, t),
      cancel: () => latest.current.cancel(),
    }),
    [],
  )
  const view = useMemo<RowView>(
    () => ({ pad, rowHeight, lineNumbers, fontSize: look.fontSize, colors, dark }),
    [pad, rowHeight, lineNumbers, look.fontSize, colors, dark],
  )

  if (columns.length === 0) {
    return (
      <div data-testid="data-grid-empty" className="flex h-full items-center justify-center text-sm text-(--color-text-muted)">
        {T.table.noData}
      </div>
    )
  }

  const items = virtualizer.getVirtualItems()
  const before = items.length ? items[0].start : 0
  const after = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0
  const colSpan = shown.length + (lineNumbers ? 1 : 0)

  return (
    <div
      ref={scrollRef}
      data-testid="data-grid"
      className="relative h-full w-full overflow-auto"
      style={{ fontFamily: look.fontFamily, fontSize: look.fontSize }}
    >
      <table
        ref={tableRef}
        className="border-separate border-spacing-0 text-(--color-text-primary)"
        style={{ tableLayout: 'fixed', width: totalWidth }}
      >
        <colgroup>
          {lineNumbers && <col style={{ width: LINE_NUMBER_WIDTH }} />}
          {shown.map((c) => (
            <col key={c} data-col-key={c} style={{ width: widthOf(c) }} />
          ))}
        </colgroup>
        <thead className="sticky top-0 z-10">
          <tr>
            {lineNumbers && (
              <th
                className="border-r border-b border-(--color-border) bg-(--color-surface-elevated) text-left font-medium"
                style={{ width: LINE_NUMBER_WIDTH, padding: `${Math.max(6, pad)}px 8px` }}
              >
                {T.table.lineNumberHeading}
              </th>
            )}
            {shown.map((c) => {
              const sorted = sortConfig?.column === c
              const Mark = sorted && sortConfig?.direction === 'DESC' ? ChevronDown : ChevronUp
              const w = widthOf(c)
              return (
                <th
                  key={c}
                  data-col-key={c}
                  data-testid="grid-header"
                  data-column={c}
                  onClick={() => onSort(c)}
                  onMouseEnter={() => setHoverHeader(c)}
                  onMouseLeave={() => setHoverHeader(null)}
                  className="relative cursor-pointer border-r border-b border-(--color-border) bg-(--color-surface-elevated) text-left font-medium select-none"
                  style={{ width: w, minWidth: w, maxWidth: w, padding: `${Math.max(6, pad)}px 8px` }}
                >
                  <div className="flex items-center gap-1">
                    <span className="min-w-0 flex-1 truncate" title={c}>
                      {c}
                    </span>
                    {sorted ? (
                      <Mark data-testid="sort-mark" data-direction={sortConfig?.direction} size={13} style={{ color: '#007acc' }} />
                    ) : (
                      hoverHeader === c && <ChevronUp size={13} className="text-(--color-text-muted)" />
                    )}
                  </div>
                  <div
                    data-testid="resize-handle"
                    onPointerDown={(e) => startResize(c, e)}
                    onClick={(e) => e.stopPropagation()}
                    className="absolute top-0 right-0 h-full w-1 cursor-col-resize hover:bg-(--color-accent)"
                  />
                </th>
              )
            })}
          </tr>
        </thead>
        <tbody>
          {before > 0 && (
            <tr style={{ height: before }}>
              <td colSpan={colSpan} />
            </tr>
          )}
          {items.map((item) => {
            const i = item.index
            if (placeholder) {
              return (
                <tr key={`p${i}`} data-testid="placeholder-row" style={{ height: rowHeight }}>
                  {lineNumbers && <td className="border-r border-b border-(--color-border)" />}
                  {shown.map((c) => (
                    <td key={c} className="border-r border-b border-(--color-border)" />
                  ))}
                </tr>
              )
            }
            return (
              <GridRow
                key={i}
                index={i}
                row={copy[i]}
                state={changes.get(i)}
                selected={selectedRowIndex === i}
                editingColumn={editing?.row === i ? editing.col : null}
                shown={shown}
                columns={columns}
                view={view}
                on={on}
              />
            )
          })}
          {after > 0 && (
            <tr style={{ height: after }}>
              <td colSpan={colSpan} />
            </tr>
          )}
        </tbody>
      </table>
      {menu && copy[menu.rowIndex] && (
        <RowContextMenu
          menu={menu}
          values={copy[menu.rowIndex]}
          columns={columns}
          canEdit={!isNewRow(menu.rowIndex) && keyFor(menu.rowIndex) !== null}
          canDelete={
            isNewRow(menu.rowIndex) ? changes.get(menu.rowIndex)?.type === 'insert' : keyFor(menu.rowIndex) !== null
          }
          onEdit={onEdit}
          onDuplicate={onDuplicate}
          onDelete={onDelete}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  )
}

interface RowHandlers {
  click: (i: number) => void
  menu: (e: React.MouseEvent, i: number) => void
  edit: (i: number, column: string) => void
  commit: (i: number, column: string, text: string) => void
  cancel: () => void
}

interface RowView {
  pad: number
  rowHeight: number
  lineNumbers: boolean
  fontSize: number
  colors: StatusColors
  dark: boolean
}

function rowLook(state: PendingChange | undefined, selected: boolean, v: RowView): { row: CSSProperties; edge?: string; deleted: boolean } {
  const colors = v.colors
  const row: CSSProperties = { height: v.rowHeight }
  let edge: string | undefined
  if (state?.type === 'insert') {
    row.backgroundColor = colors.newRows + '1f'
    edge = colors.newRows
  } else if (state?.type === 'update') {
    row.backgroundColor = colors.modifiedValues + '22'
    edge = colors.modifiedValues
  } else if (state?.type === 'delete') {
    row.backgroundColor = colors.softDeletedRows + '18'
    edge = colors.softDeletedRows
    row.opacity = 0.5
  }
  if (selected) {
    if (!row.backgroundColor) row.backgroundColor = v.dark ? '#2a2d2e' : '#dde7f2'
    row.outline = '1px solid #007acc80'
    row.outlineOffset = '-1px'
  }
  return { row, edge, deleted: state?.type === 'delete' }
}

const GridRow = memo(function GridRow({
  index: i,
  row,
  state,
  selected,
  editingColumn,
  shown,
  columns,
  view,
  on,
}: {
  index: number
  row: CellValue[]
  state: PendingChange | undefined
  selected: boolean
  editingColumn: string | null
  shown: string[]
  columns: string[]
  view: RowView
  on: RowHandlers
}) {
  const rl = rowLook(state, selected, view)
  const changed = state?.type === 'update' ? new Set(state.cellChanges.map((ch) => ch.columnName)) : null
  const cellStyle: CSSProperties = { padding: `${view.pad}px 8px` }
  return (
    <tr
      data-testid="grid-row"
      data-row-index={i}
      data-state={state?.type ?? ''}
      data-selected={selected ? 'true' : undefined}
      onClick={() => on.click(i)}
      onContextMenu={(e) => on.menu(e, i)}
      className={rl.row.backgroundColor ? '' : 'hover:bg-[#007acc0d]'}
      style={rl.row}
    >
      {view.lineNumbers && (
        <td
          className="border-r border-b border-(--color-border) text-right"
          style={{
            ...cellStyle,
            fontSize: Math.max(10, view.fontSize - 2),
            color: view.colors.rowNumbers,
            boxShadow: rl.edge ? `inset 2px 0 0 ${rl.edge}` : undefined,
          }}
        >
          {i + 1}
        </td>
      )}
      {shown.map((c, n) => {
        const value = row[columns.indexOf(c)]
        const isEditing = editingColumn === c
        return (
          <td
            key={c}
            data-testid="grid-cell"
            data-column={c}
            onDoubleClick={() => on.edit(i, c)}
            className="overflow-hidden border-r border-b border-(--color-border) text-ellipsis whitespace-nowrap"
            style={{
              ...cellStyle,
              ...(isEditing ? { padding: 0 } : {}),
              backgroundColor: changed?.has(c) ? view.colors.modifiedValues + '22' : undefined,
              textDecoration: rl.deleted ? 'line-through' : undefined,
              boxShadow: n === 0 && !view.lineNumbers && rl.edge ? `inset 2px 0 0 ${rl.edge}` : undefined,
            }}
          >
            {isEditing ? (
              <CellEditor
                initial={shownText(value)}
                height={view.rowHeight - 1}
                onCommit={(text) => on.commit(i, c, text)}
                onCancel={on.cancel}
              />
            ) : (
              <Cell value={value} />
            )}
          </td>
        )
      })}
    </tr>
  )
})

function CellEditor({
  initial,
  height,
  onCommit,
  onCancel,
}: {
  initial: string
  height: number
  onCommit: (text: string) => void
  onCancel: () => void
}) {
  const done = useRef(false)
  const ref = useRef<HTMLInputElement>(null)
  useEffect(() => {
    ref.current?.focus()
  }, [])
  const finish = (commit: boolean) => {
    if (done.current) return
    done.current = true
    if (commit) onCommit(ref.current?.value ?? initial)
    else onCancel()
  }
  return (
    <input
      ref={ref}
      data-testid="cell-editor"
      defaultValue={initial}
      spellCheck={false}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        // Enter inside an input method's composition belongs to the composition.
        if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
          e.preventDefault()
          finish(true)
        } else if (e.key === 'Escape') {
          e.preventDefault()
          e.stopPropagation()
          finish(false)
        }
      }}
      onBlur={() => finish(true)}
      className="w-full border-0 bg-(--color-background) px-2 text-(--color-text-primary) outline outline-1 outline-(--color-accent)"
      style={{ height, font: 'inherit' }}
    />
  )
}
