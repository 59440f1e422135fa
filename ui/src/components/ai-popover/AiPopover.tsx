// The assistant's popover: a sentence in, SQL out through text_to_sql. The answer goes to the tab,
// which puts it into the editor; nothing runs.
import { Loader2, Send, Sparkles, X } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { textToSql } from '../../api'
import { useDismissOutside } from '../useDismiss'
import { T } from '../../texts'

export interface AiPopoverProps {
  connectionId: string
  onSqlGenerated(sql: string): void
}

const A = T.ai

// The core's text; a rejection that is not a text gets the fixed one.
export function aiErrorText(e: unknown): string {
  return typeof e === 'string' ? e : A.failed
}

export function AiPopover({ connectionId, onSqlGenerated }: AiPopoverProps) {
  const [open, setOpen] = useState(false)
  const [prompt, setPrompt] = useState('')
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const busyRef = useRef(false)
  const button = useRef<HTMLButtonElement>(null)
  const panel = useRef<HTMLDivElement>(null)
  const input = useRef<HTMLTextAreaElement>(null)
  const close = useCallback(() => setOpen(false), [])
  const refs = useRef([button, panel]).current
  useDismissOutside(refs, open, close)

  useEffect(() => {
    if (!open) return
    const t = setTimeout(() => input.current?.focus(), 50)
    return () => clearTimeout(t)
  }, [open])

  const submit = async () => {
    const text = prompt.trim()
    if (!text || busyRef.current) return
    busyRef.current = true
    setBusy(true)
    setError(null)
    try {
      const sql = await textToSql({ connectionId, prompt: text })
      onSqlGenerated(typeof sql === 'string' ? sql : '')
      setOpen(false)
      setPrompt('')
    } catch (e) {
      console.error(A.logError, e)
      setError(aiErrorText(e))
    } finally {
      busyRef.current = false
      setBusy(false)
    }
  }

  const keyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault()
      setOpen(false)
      return
    }
    // Enter that confirms an input method's composition is the composition's, not a submit.
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing && e.keyCode !== 229) {
      e.preventDefault()
      void submit()
    }
  }

  return (
    <div className="relative">
      <button
        ref={button}
        type="button"
        data-testid="ai-button"
        title={A.tooltip}
        aria-label={A.tooltip}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={`flex h-7 items-center gap-1 rounded px-2 text-xs font-semibold hover:bg-(--color-hover-surface) ${open ? 'text-(--color-accent)' : 'text-(--color-text-secondary)'}`}
      >
        <Sparkles size={14} strokeWidth={1.75} />
        {A.button}
      </button>
      {open && (
        <div
          ref={panel}
          data-testid="ai-panel"
          className="absolute top-full left-0 z-40 mt-1 flex w-[350px] flex-col gap-2 rounded-md border border-(--color-border-strong) bg-(--color-surface) p-3 shadow-xl"
        >
          <div className="flex items-center justify-between">
            <span className="text-sm font-semibold text-(--color-text-primary)">{A.title}</span>
            <button type="button" data-testid="ai-close" title={A.close} aria-label={A.close} onClick={close} className="rounded p-0.5 text-(--color-text-secondary) hover:bg-(--color-hover-surface)">
              <X size={14} />
            </button>
          </div>
          <div className="relative">
            <textarea
              ref={input}
              data-testid="ai-prompt"
              value={prompt}
              disabled={busy}
              placeholder={A.placeholder}
              onChange={(e) => setPrompt(e.target.value)}
              onKeyDown={keyDown}
              rows={4}
              className="w-full resize-none rounded border border-(--color-border) bg-(--color-background) p-2 pb-6 text-sm text-(--color-text-primary) outline-none placeholder:text-(--color-text-muted) focus:border-(--color-accent) disabled:opacity-60"
            />
            <span className="pointer-events-none absolute right-2 bottom-2 text-[10px] text-(--color-text-muted)">{A.enterHint}</span>
          </div>
          {error !== null && (
            <div data-testid="ai-error" className="rounded border border-[#ef4444]/40 bg-[#ef4444]/10 p-2 text-xs break-words whitespace-pre-wrap text-[#ef4444]">
              {error}
            </div>
          )}
          <button
            type="button"
            data-testid="ai-submit"
            disabled={busy || prompt.trim() === ''}
            onClick={() => void submit()}
            className="flex items-center justify-center gap-1.5 rounded bg-(--color-accent) px-3 py-1.5 text-xs font-semibold text-(--color-accent-contrast) disabled:opacity-50"
          >
            {busy ? <Loader2 size={14} className="animate-spin" /> : <Send size={14} />}
            {busy ? A.generating : A.submit}
          </button>
        </div>
      )}
    </div>
  )
}
