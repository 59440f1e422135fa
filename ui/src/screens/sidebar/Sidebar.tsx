// The sidebar: the rail of open connections and the schema browser of the selected one.
import { useUiStore } from '../../store/uiStore'
import { ConnectionRail } from './ConnectionRail'
import { ObjectBrowser } from './ObjectBrowser'

export function Sidebar() {
  const shown = useUiStore((s) => s.activePanels.sidebar)
  if (!shown) return null
  return (
    <aside data-testid="sidebar" className="flex h-full w-full overflow-hidden bg-(--color-sidebar)">
      <ConnectionRail />
      <div className="flex h-full min-w-0 flex-1 border-l border-(--color-border)">
        <ObjectBrowser />
      </div>
    </aside>
  )
}
