import { describe, expect, it } from 'vitest'
import type { SidebarItem } from '../../api/records'
import { browserLines, browserSizes, groupItems, INITIALLY_OPEN, lineOffsets, shortLabel, windowOf } from './browserRows'

describe('shortLabel', () => {
  it.each([
    ['', ''],
    ['db', 'DB'],
    ['_x_', '_X_'],
    ['shop1', 'SHOP1'],
    ['analytics', 'AN'],
    ['order_items', 'OI'],
    ['my-postgres-server', 'MP'],
    ['Local  Postgres', 'LP'],
    ['  padded name  ', 'PN'],
    // An empty first part falls back to the first two characters.
    ['_private_db', '_P'],
    ['sales--', 'SA'],
    ['élan vital', 'ÉV'],
    ['数据库服务器一', '数据'],
  ])('%j -> %j', (name, label) => expect(shortLabel(name)).toBe(label))
})

const item = (name: string, item_type: SidebarItem['item_type'], schema: string | null = null): SidebarItem => ({ name, item_type, schema })
const ITEMS = [
  item('orders', 'Table'),
  item('customers', 'Table'),
  item('order_totals', 'View'),
  item('orders', 'View'),
  item('add_order', 'Function'),
  item('archive', 'Procedure'),
]

describe('groupItems', () => {
  const names = (l: SidebarItem[]) => l.map((i) => `${i.item_type}:${i.name}`)
  it.each([
    { what: 'everything in its group', settings: undefined, search: '', pins: [], want: { Pinned: [], Table: ['Table:orders', 'Table:customers'], View: ['View:order_totals', 'View:orders'], Function: ['Function:add_order'], Procedure: ['Procedure:archive'] } },
    { what: 'pins by name, table and view together, in item order', settings: undefined, search: '', pins: ['customers', 'orders'], want: { Pinned: ['Table:orders', 'Table:customers', 'View:orders'] } },
    { what: 'search ignores case and applies to Pinned', settings: undefined, search: 'ORD', pins: ['customers'], want: { Pinned: [], Table: ['Table:orders'], View: ['View:order_totals', 'View:orders'], Function: ['Function:add_order'], Procedure: [] } },
    { what: 'showFunctions off drops routines', settings: { showFunctions: false, showRecent: true, showSystem: false }, search: '', pins: ['archive'], want: { Pinned: [], Function: [], Procedure: [] } },
  ])('$what', ({ settings, search, pins, want }) => {
    const g = groupItems(ITEMS, settings, search, pins)
    for (const [k, v] of Object.entries(want)) expect(names(g[k as keyof typeof g])).toEqual(v)
  })
})

describe('browserLines', () => {
  it('skips empty sections, lists only open ones and puts a separator after Pinned', () => {
    const g = groupItems(ITEMS, undefined, '', ['customers'])
    const lines = browserLines(g, INITIALLY_OPEN)
    expect(lines.map((l) => (l.kind === 'header' ? `[${l.section} ${l.count}${l.open ? '' : ' closed'}]` : l.kind === 'item' ? l.item.name : '---'))).toEqual([
      '[Pinned 1]', 'customers', '---', '[Table 2]', 'orders', 'customers', '[View 2]', 'order_totals', 'orders',
      '[Function 1 closed]', '[Procedure 1 closed]',
    ])
    expect(browserLines(groupItems(ITEMS, undefined, '', []), INITIALLY_OPEN).some((l) => l.kind === 'separator')).toBe(false)
  })
})

describe('sizes and the window of lines in view', () => {
  it.each([
    { fontSize: 13, itemPadding: 10, header: [11, 5], row: [13, 8], rail: 8 },
    { fontSize: 11, itemPadding: 6, header: [10, 4], row: [11, 4], rail: 7 },
    { fontSize: 18, itemPadding: 3, header: [16, 4], row: [18, 4], rail: 13 },
  ])('font $fontSize, padding $itemPadding', ({ fontSize, itemPadding, header, row, rail }) => {
    const s = browserSizes({ fontFamily: 'x', fontSize, itemPadding })
    expect([s.headerFont, s.headerPadding]).toEqual(header)
    expect([s.rowFont, s.rowPadding]).toEqual(row)
    expect(s.railFont).toBe(rail)
  })

  it('draws only the lines that meet the view, with the overscan', () => {
    const many = Array.from({ length: 2000 }, (_, i) => item(`t${i}`, 'Table'))
    const s = browserSizes({ fontFamily: 'x', fontSize: 13, itemPadding: 10 })
    const lines = browserLines(groupItems(many, undefined, '', []), INITIALLY_OPEN)
    const { tops, total } = lineOffsets(lines, s)
    expect(total).toBe(s.headerHeight + 2000 * s.rowHeight)
    expect(windowOf(tops, total, 0, 300, 0)).toEqual([0, Math.ceil((300 - s.headerHeight) / s.rowHeight) + 1])
    const [a, b] = windowOf(tops, total, 1000 * s.rowHeight, 10 * s.rowHeight, 2)
    expect(tops[a + 2]).toBeLessThanOrEqual(1000 * s.rowHeight)
    expect(b - a).toBeLessThanOrEqual(10 + 1 + 4 + 1)
    expect(windowOf(tops, total, total + 500, 300, 0)[1]).toBe(lines.length)
    expect(windowOf([], 0, 0, 300)).toEqual([0, 0])
  })
})
