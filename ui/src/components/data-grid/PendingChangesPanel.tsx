// The statements the pending changes become, editable before they are committed.
import { Check, ChevronDown, ChevronRight, RotateCcw } from 'lucide-react'
import { useState } from 'react'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

export interface PendingChangesPanelProps {
  statements: string[]
  onCommit: (statements: string[]) => void
  onDiscard: () => void
  committing?: boolean
  error?: string | null
}

function tone(statement: string): string {
  const s = statement.trimStart().toUpperCase()
  if (s.startsWith('INSERT')) return '#22c55e'
  if (s.startsWith('UPDATE')) return '#eab308'
  if (s.startsWith('DELETE')) return '#ef4444'
  return 'var(--color-text-primary)'
}

export function PendingChangesPanel({ statements, onCommit, onDiscard, committing = false, error = null }: PendingChangesPanelProps) {
  const [open, setOpen] = useState(true)
  // SQL is shown in the editor's face.
  const mono = useUiStore((s) => s.appearanceSettings.sqlEditor.fontFamily)
  // The copy shown is taken again whenever the generated statements change, so every edit in
  // the grid shows and hand edits survive the redraws that change nothing.
  const generated = statements.join('\u0000')
  const [copy, setCopy] = useState(statements)
  const [takenFrom, setTakenFrom] = useState(generated)
  if (takenFrom !== generated) {
    setTakenFrom(generated)
    setCopy(statements)
  }
  if (statements.length === 0) return null
  return (
    <div data-testid="pending-changes" className="flex h-full flex-col overflow-hidden text-xs">
      <div
        data-testid="pending-header"
        onClick={() => setOpen(!open)}
        className="flex shrink-0 cursor-pointer items-center gap-2 border-b border-(--color-border) bg-(--color-surface) px-3 py-1.5 select-none"
      >
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        <span data-testid="pending-count" className="flex-1 font-medium text-(--color-text-primary)">
          {T.table.pendingCount(statements.length)}
        </span>
        <button
          type="button"
          data-testid="pending-discard"
          disabled={committing}
          onClick={(e) => {
            e.stopPropagation()
            onDiscard()
          }}
          className="flex items-center gap-1 rounded px-2 py-1 text-(--color-text-secondary) hover:bg-(--color-hover-surface) disabled:opacity-40"
        >
          <RotateCcw size={12} />
          {T.table.discard}
        </button>
        <button
          type="button"
          data-testid="pending-commit"
          disabled={committing}
          onClick={(e) => {
            e.stopPropagation()
            onCommit(copy)
          }}
          className="flex items-center gap-1 rounded bg-(--color-accent) px-2 py-1 text-(--color-accent-contrast) hover:opacity-90 disabled:opacity-40"
        >
          <Check size={12} />
          {committing ? T.table.committing : T.table.commit}
        </button>
      </div>
      {open && (
        <div className="min-h-0 flex-1 space-y-1.5 overflow-auto p-2">
          {error && (
            <div data-testid="pending-error" className="rounded border border-[#ef444466] bg-[#ef44441a] px-2 py-1.5 whitespace-pre-wrap text-[#ef4444]">
              {error}
            </div>
          )}
          {copy.map((s, i) => (
            <div key={i} className="flex items-start gap-2">
              <span className="w-6 shrink-0 pt-1 text-right text-(--color-text-muted)">{i + 1}.</span>
              <textarea
                data-testid="pending-statement"
                value={s}
                spellCheck={false}
                rows={Math.max(2, s.split('\n').length)}
                onChange={(e) => {
                  const next = copy.slice()
                  next[i] = e.target.value
                  setCopy(next)
                }}
                className="min-w-0 flex-1 resize-none rounded border border-(--color-border) bg-(--color-background) px-2 py-1"
                style={{ color: tone(s), fontFamily: mono }}
              />
            </div>
          ))}
        </div>
      )}
    </div>
  )
}
