// The strip of the active connection's tabs. Fixed dark colours in both themes.
import { SquareTerminal, Table, X } from 'lucide-react'
import { useShallow } from 'zustand/react/shallow'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

export function TabBar() {
  const tabs = useUiStore(useShallow((s) => s.tabs.filter((t) => t.connectionId === s.activeConnectionId)))
  const activeTabId = useUiStore((s) => s.activeTabId)
  const setActiveTabId = useUiStore((s) => s.setActiveTabId)
  const closeTab = useUiStore((s) => s.closeTab)
  if (tabs.length === 0) return null
  return (
    <div
      data-testid="tab-bar"
      role="tablist"
      className="no-scrollbar flex h-9 shrink-0 items-end gap-px overflow-x-auto overflow-y-hidden border-b border-[#1e1e1e] bg-[#2C2C2C] px-1"
    >
      {tabs.map((tab) => {
        const active = tab.id === activeTabId
        const Icon = tab.type === 'table' ? Table : SquareTerminal
        return (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active}
            data-tab-id={tab.id}
            title={tab.title}
            onClick={() => setActiveTabId(tab.id)}
            className={`group relative flex h-7 w-auto min-w-[120px] max-w-[200px] shrink-0 cursor-default items-center gap-1.5 rounded-t px-2 text-[11px] ${
              active ? 'bg-[#1e1e1e] text-[#e5e5e5]' : 'bg-[#333333] text-[#a3a3a3] hover:bg-[#383838]'
            }`}
          >
            {active && <span className="absolute inset-x-0 top-0 h-0.5 rounded-t bg-(--color-accent)" aria-hidden="true" />}
            <Icon size={12} strokeWidth={1.75} className={`shrink-0 ${active ? 'text-(--color-accent)' : ''}`} />
            <span className="min-w-0 flex-1 truncate">{tab.title}</span>
            <button
              type="button"
              aria-label={T.tabs.close}
              title={T.tabs.close}
              data-testid="tab-close"
              onClick={(e) => {
                e.stopPropagation()
                closeTab(tab.id)
              }}
              className={`flex h-4 w-4 shrink-0 items-center justify-center rounded hover:bg-[#444] ${
                active ? 'visible' : 'invisible group-hover:visible'
              }`}
            >
              <X size={11} strokeWidth={2} />
            </button>
          </div>
        )
      })}
    </div>
  )
}
