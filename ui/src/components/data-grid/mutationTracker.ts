// The pending changes of one table tab, one entry per row of the page, and the statements they
// become. A row is named by every column of the table's primary key.
import { useSyncExternalStore } from 'react'
import type { CellValue, DatabaseType } from '../../api/records'
import { quoteIdentifier, quoteTable, sameValue, storedValue, type ColumnClasses, type TableName } from './sqlText'

export interface CellChange {
  rowIndex: number
  columnName: string
  originalValue: CellValue
  newValue: CellValue
}

// The key of a row: its values in the key columns, in key order, as loaded.
export type KeyValue = CellValue[]

export type PendingChange =
  | { type: 'insert'; rowIndex: number; newData: CellValue[] }
  | { type: 'update'; rowIndex: number; primaryKeyValue: KeyValue; cellChanges: CellChange[] }
  | { type: 'delete'; rowIndex: number; primaryKeyValue: KeyValue; originalData: CellValue[] }

export interface TrackerState {
  changes: Map<number, PendingChange>
  hasChanges: boolean
}

export class MutationTracker {
  private map = new Map<number, PendingChange>()
  private listeners = new Set<() => void>()
  state: TrackerState = { changes: this.map, hasChanges: false }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private changed() {
    this.map = new Map(this.map)
    this.state = { changes: this.map, hasChanges: this.map.size > 0 }
    for (const l of this.listeners) l()
  }

  // A row whose entry is replaced keeps its place; one that had none goes to the end.
  private put(change: PendingChange) {
    this.map.set(change.rowIndex, change)
    this.changed()
  }

  private drop(rowIndex: number) {
    this.map.delete(rowIndex)
    this.changed()
  }

  updateCell(rowIndex: number, columnName: string, columnIndex: number, before: CellValue, value: CellValue, key: KeyValue) {
    const entry = this.map.get(rowIndex)
    if (entry?.type === 'insert') {
      const newData = entry.newData.slice()
      newData[columnIndex] = value
      this.put({ ...entry, newData })
      return
    }
    if (entry?.type === 'update') {
      const i = entry.cellChanges.findIndex((c) => c.columnName === columnName)
      const cellChanges = entry.cellChanges.slice()
      if (i >= 0) {
        if (sameValue(value, cellChanges[i].originalValue)) cellChanges.splice(i, 1)
        else cellChanges[i] = { ...cellChanges[i], newValue: value }
      } else {
        cellChanges.push({ rowIndex, columnName, originalValue: before, newValue: value })
      }
      if (cellChanges.length === 0) this.drop(rowIndex)
      else this.put({ ...entry, cellChanges })
      return
    }
    if (entry?.type === 'delete') return
    if (sameValue(before, value)) return
    this.put({ type: 'update', rowIndex, primaryKeyValue: key, cellChanges: [{ rowIndex, columnName, originalValue: before, newValue: value }] })
  }

  insertRow(rowIndex: number, values: CellValue[]) {
    this.put({ type: 'insert', rowIndex, newData: values.slice() })
  }

  deleteRow(rowIndex: number, key: KeyValue, values: CellValue[]) {
    if (this.map.get(rowIndex)?.type === 'insert') this.drop(rowIndex)
    else this.put({ type: 'delete', rowIndex, primaryKeyValue: key, originalData: values.slice() })
  }

  // Every column set to its present value: the user edits the statement itself.
  updateRow(rowIndex: number, values: CellValue[], columns: string[], key: KeyValue) {
    const cellChanges = columns.map((columnName, i) => ({ rowIndex, columnName, originalValue: values[i], newValue: values[i] }))
    this.put({ type: 'update', rowIndex, primaryKeyValue: key, cellChanges })
  }

  revertAll() {
    if (this.map.size === 0) return
    this.map.clear()
    this.changed()
  }

  getRowState(rowIndex: number): PendingChange | undefined {
    return this.map.get(rowIndex)
  }

  // `classes` (by column name, from the table's structure) lets each value be written as what the
  // database holds; a column it does not name gets the plain form (texts quoted, others as they are).
  generateSQL(table: TableName, columns: string[], keyColumns: string[], kind: DatabaseType, classes?: ColumnClasses): string[] {
    return generateStatements([...this.map.values()], table, columns, keyColumns, kind, classes)
  }
}

function whereKey(keyColumns: string[], key: KeyValue, kind: DatabaseType, classes: ColumnClasses): string {
  // A null key matches no row: the grid never records one, this only keeps a hand-made list safe.
  return keyColumns
    .map((c, i) => `${quoteIdentifier(c, kind)} = ${key[i] === null || key[i] === undefined ? 'null' : storedValue(key[i], kind, classes.get(c))}`)
    .join(' AND ')
}

const NO_CLASSES: ColumnClasses = new Map()

export function generateStatements(
  changes: PendingChange[],
  table: TableName,
  columns: string[],
  keyColumns: string[],
  kind: DatabaseType,
  classes: ColumnClasses = NO_CLASSES,
): string[] {
  const t = quoteTable(table, kind)
  const out: string[] = []
  for (const ch of changes) {
    if (ch.type === 'insert') {
      const names = columns.map((c) => quoteIdentifier(c, kind)).join(', ')
      out.push(`INSERT INTO ${t} (${names}) VALUES (${ch.newData.map((v, i) => storedValue(v, kind, classes.get(columns[i]))).join(', ')});`)
    } else if (keyColumns.length > 0) {
      const where = whereKey(keyColumns, ch.primaryKeyValue, kind, classes)
      if (ch.type === 'update') {
        const sets = ch.cellChanges.map((c) => `${quoteIdentifier(c.columnName, kind)} = ${storedValue(c.newValue, kind, classes.get(c.columnName))}`).join(', ')
        out.push(`UPDATE ${t} SET ${sets} WHERE ${where};`)
      } else {
        out.push(`DELETE FROM ${t} WHERE ${where};`)
      }
    }
  }
  return out
}

export function useTrackerState(tracker: MutationTracker): TrackerState {
  return useSyncExternalStore(tracker.subscribe, () => tracker.state)
}
