// How much of a result the page may hold. Rows live in the web process: past what it can hold the
// window dies, so a stream stops at this budget and keeps the rows it has.
import type { CellValue } from '../../api'

// The budget: 1 GiB of held rows, or a quarter of the machine's memory when that is less.
const CAP = 1024 ** 3
const SHARE_OF_MEMORY = 4

interface HostFacts {
  memoryBytes?: number
}

// The shell tells the page the machine's memory; without it the cap stands alone.
export function heldRowsBudget(memoryBytes: number | undefined = (globalThis as { __tavrinoHost?: HostFacts }).__tavrinoHost?.memoryBytes): number {
  if (typeof memoryBytes !== 'number' || !(memoryBytes > 0)) return CAP
  return Math.min(CAP, Math.floor(memoryBytes / SHARE_OF_MEMORY))
}

// What the engine spends on a row, roughly and on the high side: the array, its storage and the
// collector's slack, and for each text a string cell plus two bytes a character. Numbers,
// booleans and null sit inside the array's slots. Measured in the window, rows of a bigint, an
// int, a short text, a float and a timestamp text cost about 340 bytes; this gives 338.
const ROW = 112
const SLOT = 8
const STRING = 64
const BIGINT = 48

export function rowBytes(row: readonly CellValue[]): number {
  let bytes = ROW + SLOT * row.length
  for (const v of row) {
    if (typeof v === 'string') bytes += STRING + 2 * v.length
    else if (typeof v === 'bigint') bytes += BIGINT
  }
  return bytes
}

export function rowsBytes(rows: readonly CellValue[][]): number {
  let bytes = 0
  for (const row of rows) bytes += rowBytes(row)
  return bytes
}
