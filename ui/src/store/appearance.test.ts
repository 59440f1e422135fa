import { describe, expect, it } from 'vitest'
import { defaultAppearance, mergeScope, normalizeAppearance, resetScope, resolveTheme } from './appearance'

const D = defaultAppearance()

describe('normalising a stored record', () => {
  it.each([
    { name: 'null', stored: null, path: 'sqlEditor.fontSize', want: 13 },
    { name: 'an array', stored: [1, 2], path: 'dataTable.rowPadding', want: 6 },
    { name: 'a scope that is no object', stored: { sqlEditor: 'big' }, path: 'sqlEditor.padding', want: 10 },
    { name: 'a size above the range', stored: { sqlEditor: { fontSize: 40 } }, path: 'sqlEditor.fontSize', want: 20 },
    { name: 'a size below the range', stored: { dataTable: { fontSize: 2 } }, path: 'dataTable.fontSize', want: 11 },
    { name: 'a size written as text', stored: { sqlEditor: { fontSize: '14' } }, path: 'sqlEditor.fontSize', want: 13 },
    { name: 'a size in range stays', stored: { sidebars: { fontSize: 17.5 } }, path: 'sidebars.fontSize', want: 17.5 },
    { name: 'a line height below 1', stored: { sqlEditor: { lineHeight: 0.5 } }, path: 'sqlEditor.lineHeight', want: 1 },
    { name: 'a padding of infinity (no JSON form, still guarded)', stored: { sqlEditor: { padding: Infinity } }, path: 'sqlEditor.padding', want: 24 },
    { name: 'a padding of minus infinity', stored: { sidebars: { itemPadding: -Infinity } }, path: 'sidebars.itemPadding', want: 6 },
    { name: 'NaN', stored: { dataTable: { rowPadding: NaN } }, path: 'dataTable.rowPadding', want: 6 },
    { name: 'a font of blanks', stored: { sqlEditor: { fontFamily: '   ' } }, path: 'sqlEditor.fontFamily', want: D.sqlEditor.fontFamily },
    { name: 'a font kept untrimmed', stored: { sidebars: { fontFamily: ' Mono ' } }, path: 'sidebars.fontFamily', want: ' Mono ' },
    { name: 'a font that is no text', stored: { dataTable: { fontFamily: 12 } }, path: 'dataTable.fontFamily', want: D.dataTable.fontFamily },
    { name: 'a colour kept', stored: { sqlEditor: { syntaxColors: { keywords: '#123456' } } }, path: 'sqlEditor.syntaxColors.keywords', want: '#123456' },
    { name: 'a colour that is empty', stored: { dataTable: { statusColors: { newRows: '' } } }, path: 'dataTable.statusColors.newRows', want: '#16a34a' },
    { name: 'colours that are no object', stored: { dataTable: { statusColors: 'red' } }, path: 'dataTable.statusColors.rowNumbers', want: '#6b7280' },
    { name: 'a boolean kept', stored: { dataTable: { showLineNumbersInTables: true } }, path: 'dataTable.showLineNumbersInTables', want: true },
    { name: 'a boolean that is text', stored: { dataTable: { showLineNumbersInQueryResults: 'false' } }, path: 'dataTable.showLineNumbersInQueryResults', want: true },
  ])('$name', ({ stored, path, want }) => {
    const got = path.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown>)[k], normalizeAppearance(stored))
    expect(got).toEqual(want)
  })

  it('keeps exactly the known fields', () => {
    const got = normalizeAppearance({ extra: 1, sqlEditor: { foo: 2, syntaxColors: { bar: '#000000' } }, sidebars: { fontSize: 12, x: 1 } })
    expect(got).toEqual({ ...D, sidebars: { ...D.sidebars, fontSize: 12 } })
    expect(normalizeAppearance(undefined)).toEqual(D)
  })
})

describe('changing a scope', () => {
  it('merges fields and colour maps key by key, leaving the other scopes', () => {
    const next = mergeScope(D, 'sqlEditor', { fontSize: 25, syntaxColors: { keywords: '#000000' } })
    expect(next.sqlEditor.fontSize).toBe(25)
    expect(next.sqlEditor.syntaxColors).toEqual({ ...D.sqlEditor.syntaxColors, keywords: '#000000' })
    expect(next.dataTable).toBe(D.dataTable)
    const t = mergeScope(D, 'dataTable', { statusColors: { newRows: '#111111' }, showLineNumbersInTables: true })
    expect(t.dataTable.statusColors.selectionCursor).toBe('#2563eb')
    expect(t.dataTable.statusColors.newRows).toBe('#111111')
  })

  it('restoring defaults resets only that scope', () => {
    let s = mergeScope(D, 'dataTable', { fontSize: 17, rowPadding: 3, showLineNumbersInQueryResults: false, showLineNumbersInTables: true, statusColors: { newRows: '#000000' } })
    s = mergeScope(s, 'sqlEditor', { fontSize: 18 })
    s = mergeScope(s, 'sidebars', { itemPadding: 7 })
    const r = resetScope(s, 'dataTable')
    expect(r.dataTable).toEqual(D.dataTable)
    expect(r.sqlEditor.fontSize).toBe(18)
    expect(r.sidebars.itemPadding).toBe(7)
  })
})

describe('resolving the theme', () => {
  it.each([
    { pref: 'light', dark: true, want: 'light' },
    { pref: 'dark', dark: false, want: 'dark' },
    { pref: 'system', dark: true, want: 'dark' },
    { pref: 'system', dark: false, want: 'light' },
    { pref: 'system', dark: null, want: 'dark' },
  ] as const)('$pref with the system dark=$dark is $want', ({ pref, dark, want }) => {
    expect(resolveTheme(pref, () => dark)).toBe(want)
  })
})
