// Fonts, sizes and colours of the editor, the tables and the sidebars, with a live preview.
// Mounted for the whole run; shows itself while `showAppearancePreferences` is set.
import { Monitor, Moon, RotateCcw, SlidersHorizontal, Sun, X, type LucideIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import { useEscape } from '../../components/useDismiss'
import {
  APPEARANCE_SCOPES,
  FONT_OPTIONS,
  RANGES,
  THEME_PREFERENCES,
  type AppearanceScope,
  type ThemePreference,
} from '../../store/appearance'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { NumberField } from './NumberField'
import { DataTablePreview, SidebarPreview, SqlEditorPreview } from './Previews'

const A = T.appearance
const C = A.controls
const THEME_ICONS: Record<ThemePreference, LucideIcon> = { system: Monitor, light: Sun, dark: Moon }

function FontSelect({ value, onChange, scope }: { value: string; onChange(stack: string): void; scope: AppearanceScope }) {
  const known = FONT_OPTIONS.some((f) => f.stack === value)
  return (
    <label className="flex flex-col gap-1 text-xs text-(--color-text-secondary)">
      <span>{C.font}</span>
      <select
        data-testid={`${scope}-font`}
        value={known ? value : ''}
        onChange={(e) => onChange(e.target.value)}
        className="h-8 rounded border border-(--color-border-strong) bg-(--color-background) px-1.5 text-sm text-(--color-text-primary) outline-none focus:border-(--color-accent)"
      >
        {!known && <option value="" disabled hidden />}
        {FONT_OPTIONS.map((f) => (
          <option key={f.label} value={f.stack}>
            {f.label}
          </option>
        ))}
      </select>
    </label>
  )
}

function Check({ label, checked, onChange, testId }: { label: string; checked: boolean; onChange(v: boolean): void; testId: string }) {
  return (
    <label className="flex items-center gap-2 text-sm text-(--color-text-primary)">
      <input type="checkbox" data-testid={testId} checked={checked} onChange={(e) => onChange(e.target.checked)} className="accent-(--color-accent)" />
      {label}
    </label>
  )
}

function ScopeSettings({ scope }: { scope: AppearanceScope }) {
  const settings = useUiStore((s) => s.appearanceSettings)
  const updateEditor = useUiStore((s) => s.updateSqlEditorAppearance)
  const updateTable = useUiStore((s) => s.updateDataTableAppearance)
  const updateSidebar = useUiStore((s) => s.updateSidebarAppearance)
  if (scope === 'sqlEditor') {
    const s = settings.sqlEditor
    const r = RANGES.sqlEditor
    return (
      <>
        <FontSelect scope={scope} value={s.fontFamily} onChange={(fontFamily) => updateEditor({ fontFamily })} />
        <NumberField testId="sqlEditor-fontSize" label={C.fontSize} value={s.fontSize} min={r.fontSize[0]} max={r.fontSize[1]} onChange={(fontSize) => updateEditor({ fontSize })} />
        <NumberField testId="sqlEditor-lineHeight" label={C.lineHeight} value={s.lineHeight} min={r.lineHeight[0]} max={r.lineHeight[1]} step={0.05} onChange={(lineHeight) => updateEditor({ lineHeight })} />
        <NumberField testId="sqlEditor-padding" label={C.padding} value={s.padding} min={r.padding[0]} max={r.padding[1]} onChange={(padding) => updateEditor({ padding })} />
      </>
    )
  }
  if (scope === 'dataTable') {
    const s = settings.dataTable
    const r = RANGES.dataTable
    return (
      <>
        <FontSelect scope={scope} value={s.fontFamily} onChange={(fontFamily) => updateTable({ fontFamily })} />
        <NumberField testId="dataTable-fontSize" label={C.fontSize} value={s.fontSize} min={r.fontSize[0]} max={r.fontSize[1]} onChange={(fontSize) => updateTable({ fontSize })} />
        <NumberField testId="dataTable-rowPadding" label={C.rowPadding} value={s.rowPadding} min={r.rowPadding[0]} max={r.rowPadding[1]} onChange={(rowPadding) => updateTable({ rowPadding })} />
        <fieldset className="@[17rem]:col-span-2 flex flex-col gap-2 rounded border border-(--color-border) px-3 pb-3 pt-1">
          <legend className="px-1 text-xs text-(--color-text-secondary)">{C.lineNumbers}</legend>
          <Check testId="dataTable-lineNumbersResults" label={C.queryResults} checked={s.showLineNumbersInQueryResults} onChange={(v) => updateTable({ showLineNumbersInQueryResults: v })} />
          <Check testId="dataTable-lineNumbersTables" label={C.tablesAndViews} checked={s.showLineNumbersInTables} onChange={(v) => updateTable({ showLineNumbersInTables: v })} />
        </fieldset>
      </>
    )
  }
  const s = settings.sidebars
  const r = RANGES.sidebars
  return (
    <>
      <FontSelect scope={scope} value={s.fontFamily} onChange={(fontFamily) => updateSidebar({ fontFamily })} />
      <NumberField testId="sidebars-fontSize" label={C.fontSize} value={s.fontSize} min={r.fontSize[0]} max={r.fontSize[1]} onChange={(fontSize) => updateSidebar({ fontSize })} />
      <NumberField testId="sidebars-itemPadding" label={C.itemPadding} value={s.itemPadding} min={r.itemPadding[0]} max={r.itemPadding[1]} onChange={(itemPadding) => updateSidebar({ itemPadding })} />
    </>
  )
}

function ScopePreview({ scope }: { scope: AppearanceScope }) {
  const settings = useUiStore((s) => s.appearanceSettings)
  if (scope === 'sqlEditor') return <SqlEditorPreview s={settings.sqlEditor} />
  if (scope === 'dataTable') return <DataTablePreview s={settings.dataTable} />
  return <SidebarPreview s={settings.sidebars} />
}

function ThemeCards() {
  const preference = useUiStore((s) => s.themePreference)
  const resolved = useUiStore((s) => s.resolvedTheme)
  const setThemePreference = useUiStore((s) => s.setThemePreference)
  return (
    <aside className="flex w-60 shrink-0 flex-col gap-2 overflow-y-auto border-r border-(--color-border) p-4">
      <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-(--color-text-muted)">{A.themes}</h3>
      {THEME_PREFERENCES.map((value) => {
        const Icon = THEME_ICONS[value]
        const card = A.themeCards[value]
        const current = value === preference
        return (
          <button
            key={value}
            type="button"
            data-testid={`theme-${value}`}
            aria-pressed={current}
            onClick={() => setThemePreference(value)}
            className={`flex items-start gap-3 rounded-md border p-3 text-left hover:bg-(--color-hover-surface) ${
              current ? 'border-(--color-accent)' : 'border-(--color-border)'
            }`}
          >
            <Icon size={18} className={`mt-0.5 shrink-0 ${current ? 'text-(--color-accent)' : 'text-(--color-text-muted)'}`} />
            <span className="flex min-w-0 flex-col">
              <span className="text-sm font-medium text-(--color-text-primary)">{card.label}</span>
              <span className="text-xs text-(--color-text-secondary)">{card.description}</span>
              {value === 'system' && (
                <span className="text-xs text-(--color-text-muted)" data-testid="theme-system-current">
                  {A.current}
                  {A.resolved[resolved]}
                </span>
              )}
            </span>
          </button>
        )
      })}
    </aside>
  )
}

function Section({ title, children, className = '' }: { title: string; children: ReactNode; className?: string }) {
  return (
    <section className={`flex min-w-0 flex-col gap-3 ${className}`}>
      <h4 className="text-xs font-semibold uppercase tracking-wide text-(--color-text-muted)">{title}</h4>
      {children}
    </section>
  )
}

export function AppearanceDialog() {
  const shown = useUiStore((s) => s.showAppearancePreferences)
  const scope = useUiStore((s) => s.appearancePreferencesScope)
  const setScope = useUiStore((s) => s.setAppearancePreferencesScope)
  const close = useUiStore((s) => s.closeAppearancePreferences)
  const reset = useUiStore((s) => s.resetAppearanceScope)
  useEscape(shown, close)
  if (!shown) return null
  return (
    <div
      data-testid="appearance-overlay"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={A.title}
        data-testid="appearance-dialog"
        className="flex flex-col overflow-hidden rounded-xl border border-(--color-border) bg-(--color-surface) text-(--color-text-primary) shadow-2xl"
        style={{ height: 'min(720px, calc(100vh - 48px))', width: 'min(1080px, calc(100vw - 32px))' }}
      >
        <header className="flex shrink-0 items-center justify-between gap-4 border-b border-(--color-border) px-5 py-3">
          <div className="flex min-w-0 items-center gap-3">
            <SlidersHorizontal size={18} className="shrink-0 text-(--color-accent)" />
            <div className="min-w-0">
              <h2 className="text-base font-semibold">{A.title}</h2>
              <p className="truncate text-xs text-(--color-text-secondary)">{A.subtitle}</p>
            </div>
          </div>
          <div className="flex shrink-0 items-center gap-3">
            <div className="flex rounded-md bg-(--color-background) p-0.5" role="group">
              {APPEARANCE_SCOPES.map((sc) => (
                <button
                  key={sc}
                  type="button"
                  data-testid={`scope-${sc}`}
                  aria-pressed={sc === scope}
                  onClick={() => setScope(sc)}
                  className={`rounded px-3 py-1 text-xs ${
                    sc === scope ? 'bg-(--color-surface-elevated) text-(--color-text-primary) shadow' : 'text-(--color-text-secondary) hover:text-(--color-text-primary)'
                  }`}
                >
                  {A.scopes[sc]}
                </button>
              ))}
            </div>
            <button
              type="button"
              title={A.close}
              aria-label={A.close}
              data-testid="appearance-close"
              onClick={close}
              className="flex h-7 w-7 items-center justify-center rounded text-(--color-text-secondary) hover:bg-(--color-hover-surface)"
            >
              <X size={16} />
            </button>
          </div>
        </header>
        <div className="flex min-h-0 flex-1">
          <ThemeCards />
          <div className="flex min-w-0 flex-1 flex-col gap-5 overflow-y-auto p-5">
            <div className="flex items-start justify-between gap-4">
              <div className="min-w-0">
                <div className="text-xs font-semibold uppercase tracking-wide text-(--color-text-muted)">{A.paneHeading}</div>
                <div className="text-2xl font-semibold" data-testid="appearance-scope-label">
                  {A.scopes[scope]}
                </div>
                <p className="text-xs text-(--color-text-secondary)">{A.paneLine}</p>
              </div>
              <button
                type="button"
                data-testid="restore-defaults"
                onClick={() => reset(scope)}
                className="flex shrink-0 items-center gap-1.5 rounded border border-(--color-border-strong) px-3 py-1.5 text-xs hover:bg-(--color-hover-surface)"
              >
                <RotateCcw size={13} />
                {A.restoreDefaults}
              </button>
            </div>
            <div className="flex min-w-0 gap-6">
              <Section title={A.settings} className="@container flex-1">
                <div className="grid grid-cols-1 gap-3 @[17rem]:grid-cols-2">
                  <ScopeSettings scope={scope} />
                </div>
              </Section>
              <Section title={A.preview} className="w-[clamp(280px,40%,360px)] shrink-0">
                <ScopePreview scope={scope} />
              </Section>
            </div>
          </div>
        </div>
      </div>
    </div>
  )
}
