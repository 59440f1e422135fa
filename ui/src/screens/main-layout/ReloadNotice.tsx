// A notice on a page that the shell loaded again after its web process died, so the
// user knows why the tabs are gone. The shell marks such a load in the page's address.
import { X } from 'lucide-react'
import { useState } from 'react'
import { T } from '../../texts'

export function loadedAgain(search: string = globalThis.location?.search ?? ''): boolean {
  return new URLSearchParams(search).has('reloaded')
}

export function ReloadNotice({ search }: { search?: string }) {
  const [shown, setShown] = useState(() => loadedAgain(search))
  if (!shown) return null
  return (
    <div
      role="status"
      data-testid="reload-notice"
      className="fixed right-3 bottom-16 z-50 flex max-w-[min(320px,90vw)] items-center gap-2 rounded border border-(--color-border-strong) bg-(--color-surface-elevated) px-3 py-1.5 text-xs text-(--color-text-primary) shadow-lg"
    >
      <span>{T.app.reloaded}</span>
      <button type="button" aria-label={T.app.dismiss} title={T.app.dismiss} onClick={() => setShown(false)} className="rounded p-0.5 hover:bg-(--color-hover-surface)">
        <X size={12} />
      </button>
    </div>
  )
}
