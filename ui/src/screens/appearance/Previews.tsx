// The dialog's live previews of each scope, drawn with the settings as they are.
import { Database, Eye, Table } from 'lucide-react'
import type { DataTableAppearance, SidebarAppearance, SqlEditorAppearance, SyntaxColors } from '../../store/appearance'
import { T } from '../../texts'

type Token = [string, keyof SyntaxColors | null]

// The two sample statements, token by token with the colour each is drawn in.
const SAMPLE: Token[][] = [
  [['-- Sample query 1 --', 'comments']],
  [
    ['SELECT', 'keywords'], [' ', null], ['*', 'operators'], [' ', null], ['FROM', 'keywords'], [' ', null],
    ['public', 'identifiers'], ['.', 'operators'], ['"comments"', 'doubleQuoteStrings'], [' ', null],
    ['WHERE', 'keywords'], [' ', null], ['content', 'identifiers'], [' ', null], ['=', 'operators'], [' ', null],
    ["'Love!'", 'singleQuoteStrings'], [' ', null], ['LIMIT', 'keywords'], [' ', null], ['1000', 'numbers'], [';', 'operators'],
  ],
  [['-- Sample query 2 --', 'comments']],
  [
    ['SELECT', 'keywords'], [' ', null], ['*', 'operators'], [' ', null], ['FROM', 'keywords'], [' ', null],
    ['`audit_events`', 'backtickQuoteStrings'], [' ', null], ['WHERE', 'keywords'], [' ', null], ['id', 'identifiers'],
    [' ', null], ['>=', 'operators'], [' ', null], ['42', 'numbers'], [' ', null], ['LIMIT', 'keywords'], [' ', null],
    ['10', 'numbers'], [';', 'operators'],
  ],
]

export function SqlEditorPreview({ s }: { s: SqlEditorAppearance }) {
  return (
    <pre
      data-testid="preview-sqlEditor"
      className="overflow-auto whitespace-pre-wrap rounded-md border border-(--color-border) bg-[#1e1e1e]"
      style={{ fontFamily: s.fontFamily, fontSize: s.fontSize, lineHeight: s.lineHeight, padding: s.padding }}
    >
      {SAMPLE.map((line, i) => (
        <div key={i}>
          {line.map(([text, kind], j) => (
            <span key={j} style={kind ? { color: s.syntaxColors[kind] } : undefined}>
              {text}
            </span>
          ))}
        </div>
      ))}
    </pre>
  )
}

export function DataTablePreview({ s }: { s: DataTableAppearance }) {
  const c = s.statusColors
  const numbers = s.showLineNumbersInQueryResults
  const columns = numbers ? '48px 1.4fr 1fr 0.8fr' : '1.4fr 1fr 0.8fr'
  const tint = [undefined, `${c.modifiedValues}22`, `${c.selectionCursor}22`, `${c.newRows}1f`]
  const cell = 'truncate border-r border-(--color-border) px-2 last:border-r-0'
  return (
    <div
      data-testid="preview-dataTable"
      className="overflow-hidden rounded-md border border-(--color-border) bg-(--color-background)"
      style={{ fontFamily: s.fontFamily, fontSize: s.fontSize }}
    >
      <div className="grid border-b border-(--color-border) bg-(--color-surface) font-semibold" style={{ gridTemplateColumns: columns }}>
        {numbers && <div className={cell} style={{ paddingTop: s.rowPadding, paddingBottom: s.rowPadding, color: c.rowNumbers }}>#</div>}
        {T.appearance.tablePreview.columns.map((name) => (
          <div key={name} className={cell} style={{ paddingTop: s.rowPadding, paddingBottom: s.rowPadding }}>
            {name}
          </div>
        ))}
      </div>
      {T.appearance.tablePreview.rows.map((row, i) => (
        <div
          key={i}
          className="relative grid border-b border-(--color-border) last:border-b-0"
          style={{ gridTemplateColumns: columns, backgroundColor: tint[i] }}
        >
          {i === 2 && <span className="absolute inset-y-0 left-0 w-1" style={{ backgroundColor: c.selectionCursor }} />}
          {numbers && (
            <div className={cell} style={{ paddingTop: s.rowPadding, paddingBottom: s.rowPadding, color: c.rowNumbers }}>
              {i + 1}
            </div>
          )}
          {row.map((v, j) => (
            <div key={j} className={cell} style={{ paddingTop: s.rowPadding, paddingBottom: s.rowPadding }}>
              {v}
            </div>
          ))}
        </div>
      ))}
    </div>
  )
}

export function SidebarPreview({ s }: { s: SidebarAppearance }) {
  const P = T.appearance.sidebarPreview
  return (
    <div
      data-testid="preview-sidebars"
      className="rounded-md border border-(--color-border) bg-(--color-sidebar) py-2"
      style={{ fontFamily: s.fontFamily, fontSize: s.fontSize }}
    >
      <div className="flex items-center gap-2 px-3 pb-2 font-semibold">
        <Database size={14} className="text-(--color-text-muted)" />
        {P.database}
      </div>
      <div className="px-3 pb-1 text-[10px] font-semibold uppercase tracking-wide text-(--color-text-muted)">{P.caption}</div>
      {P.items.map((name, i) => {
        const Icon = i === 3 ? Eye : Table
        const active = i === 0
        return (
          <div
            key={name}
            className={`flex items-center gap-2 ${active ? 'bg-(--color-hover-surface) text-(--color-accent)' : ''}`}
            style={{ padding: s.itemPadding }}
          >
            <Icon size={14} className={active ? '' : 'text-(--color-text-muted)'} />
            {name}
          </div>
        )
      })}
    </div>
  )
}
