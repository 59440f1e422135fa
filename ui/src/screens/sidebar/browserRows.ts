// What the object browser draws, worked out apart from drawing it: the rail's short labels, the
// visible items in their sections, the flat list of lines the scrolling list lays out, and the
// sizes taken from the sidebar appearance.
import type { SidebarItem, SidebarItemType } from '../../api/records'
import type { SidebarAppearance } from '../../store/appearance'
import type { SidebarSettings } from '../../store/records'

// The rail's label of a connection name, in capitals: a short name as it is, else the initials of
// its first two words, else its first two characters.
export function shortLabel(name: string): string {
  const chars = Array.from(name)
  if (chars.length === 0) return ''
  if (chars.length <= 5) return name.toUpperCase()
  const parts = name.trim().split(/[\s_-]+/)
  if (parts.length >= 2 && parts[0] !== '' && parts[1] !== '') {
    return (Array.from(parts[0])[0] + Array.from(parts[1])[0]).toUpperCase()
  }
  return chars.slice(0, 2).join('').toUpperCase()
}

export type SectionKey = 'Pinned' | SidebarItemType

export const SECTION_ORDER: readonly SectionKey[] = ['Pinned', 'Table', 'View', 'Function', 'Procedure']

export const INITIALLY_OPEN: ReadonlySet<SectionKey> = new Set<SectionKey>(['Pinned', 'Table', 'View'])

export type Groups = Record<SectionKey, SidebarItem[]>

// The connection's items as the browser shows them: functions and procedures dropped when the
// settings say so, the search applied to the names, every item in its type's group and pinned
// names in Pinned as well. Pins match by name only.
export function groupItems(
  items: readonly SidebarItem[],
  settings: SidebarSettings | undefined,
  search: string,
  pins: readonly string[],
): Groups {
  const groups: Groups = { Pinned: [], Table: [], View: [], Function: [], Procedure: [] }
  const term = search.toLowerCase()
  const pinned = new Set(pins)
  const hideRoutines = settings !== undefined && !settings.showFunctions
  for (const item of items) {
    if (hideRoutines && (item.item_type === 'Function' || item.item_type === 'Procedure')) continue
    if (term !== '' && !item.name.toLowerCase().includes(term)) continue
    groups[item.item_type]?.push(item)
    if (pinned.has(item.name)) groups.Pinned.push(item)
  }
  return groups
}

export type Line =
  | { kind: 'header'; section: SectionKey; count: number; open: boolean }
  | { kind: 'item'; section: SectionKey; item: SidebarItem; index: number }
  | { kind: 'separator' }

// The lines of the list, top to bottom: a header for each section that has items, the items of
// the open ones, and a separator after a Pinned section with items.
export function browserLines(groups: Groups, open: ReadonlySet<SectionKey>): Line[] {
  const lines: Line[] = []
  for (const section of SECTION_ORDER) {
    const items = groups[section]
    if (items.length === 0) continue
    const isOpen = open.has(section)
    lines.push({ kind: 'header', section, count: items.length, open: isOpen })
    if (isOpen) items.forEach((item, index) => lines.push({ kind: 'item', section, item, index }))
    if (section === 'Pinned') lines.push({ kind: 'separator' })
  }
  return lines
}

export interface BrowserSizes {
  fontFamily: string
  headerFont: number
  headerPadding: number
  headerHeight: number
  rowFont: number
  rowPadding: number
  rowHeight: number
  separatorHeight: number
  railFont: number
}

// The height of one line of text at a font size.
export const lineBox = (font: number) => Math.round(font * 1.5)

// Fonts and paddings of the browser's elements from the sidebar appearance; every line has a
// fixed height, so the list can lay out only the lines in view.
export function browserSizes(a: SidebarAppearance): BrowserSizes {
  const headerFont = Math.max(a.fontSize - 2, 10)
  const headerPadding = Math.max(Math.round(a.itemPadding / 2), 4)
  const rowPadding = Math.max(a.itemPadding - 2, 4)
  return {
    fontFamily: a.fontFamily,
    headerFont,
    headerPadding,
    headerHeight: lineBox(headerFont) + 2 * headerPadding,
    rowFont: a.fontSize,
    rowPadding,
    rowHeight: lineBox(a.fontSize) + 2 * rowPadding,
    separatorHeight: 9,
    railFont: Math.max(a.fontSize - 5, 7),
  }
}

export function lineHeight(line: Line, s: BrowserSizes): number {
  return line.kind === 'header' ? s.headerHeight : line.kind === 'item' ? s.rowHeight : s.separatorHeight
}

// The top of every line and the height of them all.
export function lineOffsets(lines: readonly Line[], s: BrowserSizes): { tops: number[]; total: number } {
  const tops = new Array<number>(lines.length)
  let y = 0
  for (let i = 0; i < lines.length; i++) {
    tops[i] = y
    y += lineHeight(lines[i], s)
  }
  return { tops, total: y }
}

// The first and one past the last line that show between `top` and `top + height`, with a few
// more on either side so a short scroll never shows a gap.
export function windowOf(tops: readonly number[], total: number, top: number, height: number, overscan = 8): [number, number] {
  const n = tops.length
  if (n === 0) return [0, 0]
  const bottom = Math.min(top + height, total)
  let lo = 0
  let hi = n - 1
  // The last line that starts at or above `top`.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (tops[mid] <= top) lo = mid
    else hi = mid - 1
  }
  let end = lo
  while (end < n && tops[end] < bottom) end++
  return [Math.max(0, lo - overscan), Math.min(n, Math.max(end, lo + 1) + overscan)]
}
