// Appearance settings: the record, its defaults and ranges, and the normalisation of a record
// read from storage.

export type ThemePreference = 'system' | 'light' | 'dark'
export type ResolvedTheme = 'light' | 'dark'
export const THEME_PREFERENCES: readonly ThemePreference[] = ['system', 'light', 'dark']

export interface FontOption {
  label: string
  stack: string
}

export const FONT_OPTIONS: readonly FontOption[] = [
  { label: 'System Sans', stack: 'Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif' },
  { label: 'System Mono', stack: '"SFMono-Regular", "JetBrains Mono", "Fira Code", "Menlo", monospace' },
  { label: 'JetBrains Mono', stack: '"JetBrains Mono", "Fira Code", "Menlo", monospace' },
  { label: 'Fira Code', stack: '"Fira Code", "Menlo", monospace' },
]

const SANS = FONT_OPTIONS[0].stack
const MONO = FONT_OPTIONS[1].stack

export interface SyntaxColors {
  comments: string
  numbers: string
  singleQuoteStrings: string
  doubleQuoteStrings: string
  backtickQuoteStrings: string
  keywords: string
  identifiers: string
  operators: string
}

export interface SqlEditorAppearance {
  fontFamily: string
  fontSize: number
  lineHeight: number
  padding: number
  syntaxColors: SyntaxColors
}

export interface StatusColors {
  selectionCursor: string
  modifiedValues: string
  newRows: string
  softDeletedRows: string
  rowNumbers: string
}

export interface DataTableAppearance {
  fontFamily: string
  fontSize: number
  rowPadding: number
  showLineNumbersInQueryResults: boolean
  showLineNumbersInTables: boolean
  statusColors: StatusColors
}

export interface SidebarAppearance {
  fontFamily: string
  fontSize: number
  itemPadding: number
}

export interface AppearanceSettings {
  sqlEditor: SqlEditorAppearance
  dataTable: DataTableAppearance
  sidebars: SidebarAppearance
}

export type AppearanceScope = keyof AppearanceSettings
export const APPEARANCE_SCOPES: readonly AppearanceScope[] = ['sqlEditor', 'dataTable', 'sidebars']

// What an update of a scope may carry: any of its fields, the colour maps in part.
export type SqlEditorAppearanceUpdate = Partial<Omit<SqlEditorAppearance, 'syntaxColors'>> & {
  syntaxColors?: Partial<SyntaxColors>
}
export type DataTableAppearanceUpdate = Partial<Omit<DataTableAppearance, 'statusColors'>> & {
  statusColors?: Partial<StatusColors>
}
export type SidebarAppearanceUpdate = Partial<SidebarAppearance>

export const RANGES = {
  sqlEditor: { fontSize: [11, 20], lineHeight: [1, 2], padding: [4, 24] },
  dataTable: { fontSize: [11, 18], rowPadding: [2, 18] },
  sidebars: { fontSize: [11, 18], itemPadding: [6, 18] },
} as const

export function defaultAppearance(): AppearanceSettings {
  return {
    sqlEditor: {
      fontFamily: MONO,
      fontSize: 13,
      lineHeight: 1.55,
      padding: 10,
      syntaxColors: {
        comments: '#16a34a',
        numbers: '#a855f7',
        singleQuoteStrings: '#fb7185',
        doubleQuoteStrings: '#ef4444',
        backtickQuoteStrings: '#f59e0b',
        keywords: '#60a5fa',
        identifiers: '#e5e7eb',
        operators: '#94a3b8',
      },
    },
    dataTable: {
      fontFamily: SANS,
      fontSize: 13,
      rowPadding: 6,
      showLineNumbersInQueryResults: true,
      showLineNumbersInTables: false,
      statusColors: {
        selectionCursor: '#2563eb',
        modifiedValues: '#ca8a04',
        newRows: '#16a34a',
        softDeletedRows: '#b91c1c',
        rowNumbers: '#6b7280',
      },
    },
    sidebars: { fontFamily: SANS, fontSize: 13, itemPadding: 10 },
  }
}

type Obj = Record<string, unknown>

function asObject(v: unknown): Obj {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {}
}

function text(v: unknown, fallback: string): string {
  return typeof v === 'string' && v.trim() !== '' ? v : fallback
}

function num(v: unknown, fallback: number, [lo, hi]: readonly [number, number]): number {
  if (typeof v !== 'number' || Number.isNaN(v)) return fallback
  return Math.min(hi, Math.max(lo, v))
}

function bool(v: unknown, fallback: boolean): boolean {
  return typeof v === 'boolean' ? v : fallback
}

// Every text field of a record kept, field by field, or its default.
function texts<T extends object>(stored: unknown, defaults: T): T {
  const s = asObject(stored)
  const out = {} as Record<string, string>
  for (const [k, d] of Object.entries(defaults)) out[k] = text(s[k], d as string)
  return out as T
}

// A stored record made whole: wrong types take the default, numbers are brought into range,
// and only the known fields are kept.
export function normalizeAppearance(stored: unknown): AppearanceSettings {
  const d = defaultAppearance()
  const root = asObject(stored)
  const e = asObject(root.sqlEditor)
  const t = asObject(root.dataTable)
  const s = asObject(root.sidebars)
  const r = RANGES
  return {
    sqlEditor: {
      fontFamily: text(e.fontFamily, d.sqlEditor.fontFamily),
      fontSize: num(e.fontSize, d.sqlEditor.fontSize, r.sqlEditor.fontSize),
      lineHeight: num(e.lineHeight, d.sqlEditor.lineHeight, r.sqlEditor.lineHeight),
      padding: num(e.padding, d.sqlEditor.padding, r.sqlEditor.padding),
      syntaxColors: texts(e.syntaxColors, d.sqlEditor.syntaxColors),
    },
    dataTable: {
      fontFamily: text(t.fontFamily, d.dataTable.fontFamily),
      fontSize: num(t.fontSize, d.dataTable.fontSize, r.dataTable.fontSize),
      rowPadding: num(t.rowPadding, d.dataTable.rowPadding, r.dataTable.rowPadding),
      showLineNumbersInQueryResults: bool(t.showLineNumbersInQueryResults, d.dataTable.showLineNumbersInQueryResults),
      showLineNumbersInTables: bool(t.showLineNumbersInTables, d.dataTable.showLineNumbersInTables),
      statusColors: texts(t.statusColors, d.dataTable.statusColors),
    },
    sidebars: {
      fontFamily: text(s.fontFamily, d.sidebars.fontFamily),
      fontSize: num(s.fontSize, d.sidebars.fontSize, r.sidebars.fontSize),
      itemPadding: num(s.itemPadding, d.sidebars.itemPadding, r.sidebars.itemPadding),
    },
  }
}

// One scope with the given fields put in; a given colour map is merged key by key.
export function mergeScope<S extends AppearanceScope>(
  settings: AppearanceSettings,
  scope: S,
  fields: Partial<Record<string, unknown>>,
): AppearanceSettings {
  const current = settings[scope] as unknown as Obj
  const next: Obj = { ...current }
  for (const [k, v] of Object.entries(fields)) {
    if (v === undefined) continue
    next[k] = (k === 'syntaxColors' || k === 'statusColors') && v && typeof v === 'object' ? { ...asObject(current[k]), ...asObject(v) } : v
  }
  return { ...settings, [scope]: next }
}

export function resetScope(settings: AppearanceSettings, scope: AppearanceScope): AppearanceSettings {
  return { ...settings, [scope]: defaultAppearance()[scope] }
}

export function resolveTheme(preference: ThemePreference, prefersDark: () => boolean | null): ResolvedTheme {
  if (preference === 'light' || preference === 'dark') return preference
  const dark = prefersDark()
  return dark === false ? 'light' : 'dark'
}

// Whether the system asks for a dark appearance; null when media conditions cannot be read.
export function systemPrefersDark(): boolean | null {
  try {
    if (typeof globalThis.matchMedia !== 'function') return null
    return globalThis.matchMedia('(prefers-color-scheme: dark)').matches
  } catch {
    return null
  }
}
