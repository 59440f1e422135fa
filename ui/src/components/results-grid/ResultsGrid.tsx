// The read-only grid of a run's rows: a virtualized list at a fixed row height, drawn in fixed
// dark colours in both themes. Only the rows in view exist in the page.
import { memo, useCallback, useMemo, useRef, type CSSProperties, type KeyboardEvent, type UIEvent } from 'react'
import type { CellValue } from '../../api'
import type { DataTableAppearance } from '../../store/appearance'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { useRowWindow } from './useRowWindow'

export const COLUMN_WIDTH = 150
export const ROW_NUMBER_WIDTH = 48

// The row-number column keeps its 48 px until the last row's number needs more: a result of
// millions of rows still shows whole numbers.
export function rowNumberWidth(digits: number, fontSize: number): number {
  return Math.max(ROW_NUMBER_WIDTH, Math.ceil(digits * 0.68 * fontSize) + 10)
}

// Fixed in both themes.
export const GRID_COLOURS = {
  background: '#1e1e1e',
  header: '#2C2C2C',
  cellSeparator: '#3C3C3C',
  rowSeparator: '#2C2C2C',
  text: '#cccccc',
  headerText: '#999999',
  muted: '#808080',
  boolean: '#60a5fa',
  accent: '#007acc',
} as const

export interface ResultsGridProps {
  columns: string[]
  data: CellValue[][]
  // `data` may grow in place; a new number here means new rows.
  dataVersion?: number
  isLoadingMore: boolean
  selectedRowIndex?: number
  onSelectRow(index: number): void
}

export function gridSizes(a: Pick<DataTableAppearance, 'fontSize' | 'rowPadding'>): { rowHeight: number; headerHeight: number } {
  const base = a.fontSize + 2 * a.rowPadding
  return { rowHeight: Math.max(32, Math.round(base + 8)), headerHeight: Math.max(34, Math.round(base + 10)) }
}

export function cellText(v: CellValue): string {
  if (v === null) return T.resultsGrid.nullCell
  if (typeof v === 'boolean') return v ? 'true' : 'false'
  return String(v)
}

interface Styles {
  rowHeight: number
  headerHeight: number
  cell: CSSProperties
  nullCell: CSSProperties
  boolCell: CSSProperties
  header: CSSProperties
  rowNumber: CSSProperties
  numberWidth: number
  showNumbers: boolean
}

// `digits`: of the last row's number; the styles change only when that grows, not per batch.
function useStyles(digits: number): Styles {
  const fontFamily = useUiStore((s) => s.appearanceSettings.dataTable.fontFamily)
  const fontSize = useUiStore((s) => s.appearanceSettings.dataTable.fontSize)
  const rowPadding = useUiStore((s) => s.appearanceSettings.dataTable.rowPadding)
  const showNumbers = useUiStore((s) => s.appearanceSettings.dataTable.showLineNumbersInQueryResults)
  const rowNumbersColour = useUiStore((s) => s.appearanceSettings.dataTable.statusColors.rowNumbers)
  return useMemo(() => {
    const { rowHeight, headerHeight } = gridSizes({ fontSize, rowPadding })
    const numberFont = Math.max(fontSize - 2, 10)
    const numberWidth = rowNumberWidth(digits, numberFont)
    const cell: CSSProperties = {
      width: COLUMN_WIDTH,
      minWidth: COLUMN_WIDTH,
      padding: `${rowPadding}px 12px`,
      fontFamily,
      fontSize,
      color: GRID_COLOURS.text,
      borderRight: `1px solid ${GRID_COLOURS.cellSeparator}`,
      overflow: 'hidden',
      textOverflow: 'ellipsis',
      whiteSpace: 'nowrap',
      boxSizing: 'border-box',
      lineHeight: `${rowHeight - 2 * rowPadding - 1}px`,
    }
    return {
      rowHeight,
      headerHeight,
      cell,
      nullCell: { ...cell, color: GRID_COLOURS.muted, fontStyle: 'italic', opacity: 0.6 },
      boolCell: { ...cell, color: GRID_COLOURS.boolean },
      header: { ...cell, fontWeight: 600, color: GRID_COLOURS.headerText, lineHeight: `${headerHeight - 2 * rowPadding - 1}px` },
      rowNumber: {
        width: numberWidth,
        minWidth: numberWidth,
        position: 'sticky',
        left: 0,
        zIndex: 1,
        background: GRID_COLOURS.background,
        borderRight: `1px solid ${GRID_COLOURS.cellSeparator}`,
        color: rowNumbersColour,
        fontFamily,
        fontSize: numberFont,
        textAlign: 'right',
        padding: `0 8px 0 0`,
        boxSizing: 'border-box',
        lineHeight: `${rowHeight - 1}px`,
        overflow: 'hidden',
      },
      numberWidth,
      showNumbers,
    }
  }, [fontFamily, fontSize, rowPadding, showNumbers, rowNumbersColour, digits])
}

interface RowProps {
  row: CellValue[]
  index: number
  top: number
  width: number
  selected: boolean
  styles: Styles
  onSelect(index: number): void
}

const Row = memo(function Row({ row, index, top, width, selected, styles, onSelect }: RowProps) {
  const s = styles
  return (
    <div
      data-testid="results-row"
      data-index={index}
      aria-selected={selected}
      onClick={() => onSelect(index)}
      className="absolute left-0 flex"
      style={{
        top,
        height: s.rowHeight,
        width,
        minWidth: '100%',
        borderBottom: `1px solid ${GRID_COLOURS.rowSeparator}`,
        boxSizing: 'border-box',
        background: selected ? 'rgba(0, 122, 204, 0.15)' : undefined,
        boxShadow: selected ? `inset 4px 0 0 ${GRID_COLOURS.accent}` : undefined,
      }}
    >
      {s.showNumbers && (
        <div
          data-testid="results-row-number"
          style={
            selected
              ? { ...s.rowNumber, color: GRID_COLOURS.accent, fontWeight: 700, background: '#1e2a33', boxShadow: `inset 4px 0 0 ${GRID_COLOURS.accent}` }
              : s.rowNumber
          }
        >
          {index + 1}
        </div>
      )}
      {row.map((v, i) => (
        <div key={i} data-testid="results-cell" style={v === null ? s.nullCell : typeof v === 'boolean' ? s.boolCell : s.cell}>
          {cellText(v)}
        </div>
      ))}
    </div>
  )
})

export function ResultsGrid({ columns, data, dataVersion = 0, isLoadingMore, selectedRowIndex, onSelectRow }: ResultsGridProps) {
  const styles = useStyles(String(data.length).length)
  const body = useRef<HTMLDivElement>(null)
  const header = useRef<HTMLDivElement>(null)
  const count = data.length
  const layout = useRowWindow(body, styles.rowHeight, count, columns.length > 0)
  const { window: rows, onScroll, scrollToList, view } = layout
  const follow = useCallback(
    (e: UIEvent<HTMLDivElement>) => {
      if (header.current) header.current.scrollLeft = e.currentTarget.scrollLeft
      onScroll()
    },
    [onScroll],
  )
  // The paging keys move by rows, not by scroll pixels: past the engine's layout limit one scroll
  // pixel stands for several, and a page of scroll pixels would skip rows.
  const rowHeight = styles.rowHeight
  const keys = useCallback(
    (e: KeyboardEvent<HTMLDivElement>) => {
      if (e.altKey || e.shiftKey) return
      const v = view()
      const page = Math.max(rowHeight, v.height - rowHeight)
      let to: number
      if (e.key === 'PageDown') to = v.top + page
      else if (e.key === 'PageUp') to = v.top - page
      else if (e.key === 'End') to = count * rowHeight
      else if (e.key === 'Home') to = 0
      else return
      e.preventDefault()
      scrollToList(Math.max(0, to))
    },
    [view, scrollToList, rowHeight, count],
  )

  if (columns.length === 0) {
    return (
      <div data-testid="results-grid" className="flex h-full w-full items-center justify-center text-sm" style={{ background: GRID_COLOURS.background, color: GRID_COLOURS.muted }}>
        {T.resultsGrid.noResults}
      </div>
    )
  }
  const width = (styles.showNumbers ? styles.numberWidth : 0) + COLUMN_WIDTH * columns.length
  const shown: number[] = []
  for (let i = rows.first; i < rows.last; i++) shown.push(i)
  return (
    <div data-testid="results-grid" data-rows={count} data-version={dataVersion} className="relative flex h-full w-full flex-col" style={{ background: GRID_COLOURS.background }}>
      <div ref={header} className="shrink-0 overflow-hidden" style={{ background: GRID_COLOURS.header, borderBottom: `1px solid ${GRID_COLOURS.cellSeparator}` }}>
        <div className="flex" style={{ width, minWidth: '100%', height: styles.headerHeight }}>
          {styles.showNumbers && (
            <div data-testid="results-header-number" style={{ ...styles.rowNumber, background: GRID_COLOURS.header, lineHeight: `${styles.headerHeight - 1}px`, fontWeight: 600 }}>
              {T.resultsGrid.rowNumberHeader}
            </div>
          )}
          {columns.map((c, i) => (
            <div key={i} data-testid="results-header-cell" title={c} style={styles.header}>
              {c}
            </div>
          ))}
        </div>
      </div>
      <div ref={body} data-testid="results-body" tabIndex={0} className="min-h-0 flex-1 overflow-auto outline-none" onScroll={follow} onKeyDown={keys}>
        <div className="relative" style={{ height: layout.height, width, minWidth: '100%' }}>
          {shown.map((i) => (
            <Row
              key={i}
              row={data[i]}
              index={i}
              top={i * styles.rowHeight - layout.shift}
              width={width}
              selected={i === selectedRowIndex}
              styles={styles}
              onSelect={onSelectRow}
            />
          ))}
        </div>
      </div>
      {isLoadingMore && (
        <div data-testid="results-loading-more" className="pointer-events-none absolute right-3 bottom-3 animate-pulse rounded px-2 py-0.5 text-xs" style={{ background: GRID_COLOURS.header, color: GRID_COLOURS.text, border: `1px solid ${GRID_COLOURS.cellSeparator}` }}>
          {T.resultsGrid.loadingMore}
        </div>
      )}
    </div>
  )
}
