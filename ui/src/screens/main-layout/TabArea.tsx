// The shown tab, or an empty state. Only the shown tab is mounted; it mounts afresh whenever it
// becomes the shown one.
import { Database } from 'lucide-react'
import { Kbd } from '../../components/Kbd'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { QueryTab } from '../query-tab/QueryTab'
import { TableTab } from '../table-tab/TableTab'

export function TabArea() {
  const tab = useUiStore((s) => s.tabs.find((t) => t.id === s.activeTabId && t.connectionId === s.activeConnectionId))
  const anyTab = useUiStore((s) => s.tabs.length > 0)
  if (tab) {
    return (
      <div data-testid="tab-area" className="min-h-0 flex-1 overflow-hidden">
        {tab.type === 'table' ? (
          <TableTab key={tab.id} tabId={tab.id} tableName={tab.tableName ?? ''} connectionId={tab.connectionId} />
        ) : (
          <QueryTab key={tab.id} tabId={tab.id} initialQuery={tab.query ?? ''} connectionId={tab.connectionId} />
        )}
      </div>
    )
  }
  const E = T.emptyStates
  return (
    <div
      data-testid="tab-area"
      className="flex min-h-0 flex-1 flex-col items-center justify-center gap-3 text-sm text-(--color-text-muted)"
    >
      <Database size={48} strokeWidth={1} aria-hidden="true" />
      {anyTab ? (
        <p data-testid="empty-state">{E.noActiveTab}</p>
      ) : (
        <>
          <p data-testid="empty-state">{E.noTabOpen}</p>
          <p
            data-testid="quick-open-hint"
            className="rounded border border-(--color-border) bg-(--color-surface) px-3 py-1.5 text-xs text-(--color-text-secondary)"
          >
            {E.hintBefore}
            {E.hintKeys.map((k, i) => (
              <span key={k}>
                {i > 0 && E.hintJoin}
                <Kbd>{k}</Kbd>
              </span>
            ))}
            {E.hintAfter}
          </p>
        </>
      )}
    </div>
  )
}
