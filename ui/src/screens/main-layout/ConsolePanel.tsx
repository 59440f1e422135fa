import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

export function ConsolePanel() {
  const togglePanel = useUiStore((s) => s.togglePanel)
  return (
    <section
      data-testid="console-panel"
      className="flex h-48 shrink-0 flex-col border-t border-(--color-border) bg-(--color-surface)"
    >
      <header className="flex h-7 shrink-0 items-center justify-between border-b border-(--color-border) px-3 text-xs text-(--color-text-secondary)">
        <span>{T.console.title}</span>
        <button
          type="button"
          onClick={() => togglePanel('console')}
          className="rounded px-1.5 hover:bg-(--color-hover-surface) hover:text-(--color-text-primary)"
        >
          {T.console.close}
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-auto bg-(--color-background) p-3 font-mono text-xs">
        <div className="text-[#6A9955]">{T.console.ready}</div>
      </div>
    </section>
  )
}
