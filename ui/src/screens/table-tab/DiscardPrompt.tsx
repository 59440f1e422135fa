// The question asked before a step would drop the tab's pending changes. "Keep editing" has the
// focus, and Escape answers it too, so no key press loses work by accident. While it is open no
// shortcut of the window runs and Tab moves between its two buttons only: a key press never
// reaches the screen behind it. Once it closes, the focus goes back where it was.
import { useEffect, useRef } from 'react'
import { buttonClass } from '../../components/ModalPanel'
import { useDiscardQuestion } from '../../store/pendingGuard'
import { T } from '../../texts'

export function DiscardPrompt() {
  const question = useDiscardQuestion((s) => s.question)
  const keepRef = useRef<HTMLButtonElement>(null)
  const discardRef = useRef<HTMLButtonElement>(null)
  useEffect(() => {
    if (!question) return
    const before = document.activeElement
    keepRef.current?.focus()
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault()
        e.stopImmediatePropagation()
        question.keep()
      } else if (e.key === 'Tab') {
        e.preventDefault()
        e.stopImmediatePropagation()
        const other = document.activeElement === keepRef.current ? discardRef.current : keepRef.current
        other?.focus()
      } else if (e.ctrlKey || e.metaKey) {
        e.preventDefault()
        e.stopImmediatePropagation()
      }
    }
    window.addEventListener('keydown', key, true)
    return () => {
      window.removeEventListener('keydown', key, true)
      if (before instanceof HTMLElement && before !== document.body && before.isConnected) before.focus()
    }
  }, [question])
  if (!question) return null
  return (
    <div data-testid="discard-prompt-backdrop" className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="discard-prompt-title"
        data-testid="discard-prompt"
        className="flex w-[360px] max-w-[calc(100vw-2rem)] flex-col gap-4 rounded-xl border border-(--color-border) bg-(--color-surface) px-5 py-4 text-(--color-text-primary) shadow-2xl"
      >
        <h2 id="discard-prompt-title" data-testid="discard-prompt-title" className="text-sm font-semibold">
          {T.table.discardQuestion(question.count)}
        </h2>
        <div className="flex justify-end gap-2">
          <button type="button" ref={discardRef} data-testid="discard-prompt-discard" className={buttonClass.secondary} onClick={question.discard}>
            {T.table.discard}
          </button>
          <button type="button" ref={keepRef} data-testid="discard-prompt-keep" className={buttonClass.primary} onClick={question.keep}>
            {T.table.keepEditing}
          </button>
        </div>
      </div>
    </div>
  )
}
