// The table tab's arithmetic: the range text, paging bounds and the sorting cycle.
import type { SortConfig } from '../../store/records'
import { T } from '../../texts'

export const PAGE_SIZE = 100

export function pageRange(offset: number, pageSize: number, total: number): { from: number; to: number } {
  return { from: total > 0 ? offset + 1 : 0, to: Math.min(offset + pageSize, total) }
}

export function rangeText(offset: number, pageSize: number, total: number): string {
  const { from, to } = pageRange(offset, pageSize, total)
  return T.table.range(from, to, total)
}

export function hasNextPage(offset: number, pageSize: number, total: number): boolean {
  return pageRange(offset, pageSize, total).to < total
}

// Ascending, then descending, then unsorted; another column starts ascending.
export function nextSort(current: SortConfig | undefined, column: string): SortConfig {
  if (current?.column === column) return current.direction === 'ASC' ? { column, direction: 'DESC' } : { column: null, direction: 'ASC' }
  return { column, direction: 'ASC' }
}

// Milliseconds per statement, to the nearest whole number, halves upwards.
export function perStatementMs(elapsed: number, count: number): number {
  return count > 0 ? Math.floor(elapsed / count + 0.5) : 0
}

// A rejection as the user reads it: the core's text, else the error's message, else its JSON.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  try {
    return JSON.stringify(e)
  } catch {
    return String(e)
  }
}

// "2026-12-27 19:40:00" in UTC.
export function utcStamp(d: Date): string {
  return d.toISOString().slice(0, 19).replace('T', ' ')
}
