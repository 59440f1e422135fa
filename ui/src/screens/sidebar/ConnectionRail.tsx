// The narrow column of open connections: a button that opens the connection picker, then one
// button per open connection with its short label and colour tag.
import { Plug, Server, X } from 'lucide-react'
import { colorHex, type SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { browserSizes, shortLabel } from './browserRows'

function RailButton({ connection, selected, showLabel, font }: { connection: SavedConnection; selected: boolean; showLabel: boolean; font: { fontFamily: string; fontSize: number } }) {
  const selectConnection = useUiStore((s) => s.selectConnection)
  const closeConnectionFromRail = useUiStore((s) => s.closeConnectionFromRail)
  return (
    <div className="group relative h-10 w-10 shrink-0" data-testid="rail-connection" data-connection-id={connection.id} data-selected={selected}>
      {selected && (
        <span aria-hidden="true" className="absolute top-2.5 -left-2 h-5 w-1 rounded-r bg-(--color-accent)" data-testid="rail-selected-bar" />
      )}
      <button
        type="button"
        title={connection.name}
        aria-label={connection.name}
        aria-pressed={selected}
        onClick={() => selectConnection(connection.id)}
        className={`flex h-10 w-10 flex-col items-center justify-center gap-px overflow-hidden rounded-md ${
          selected
            ? 'bg-(--color-accent) text-white'
            : 'bg-(--color-surface) text-(--color-text-muted) ring-1 ring-(--color-border) ring-inset hover:bg-(--color-hover-surface) hover:text-(--color-text-primary)'
        }`}
      >
        <Server size={showLabel ? 14 : 18} strokeWidth={1.75} aria-hidden="true" />
        {showLabel && (
          <span data-testid="rail-label" className="max-w-full truncate leading-none font-bold" style={font}>
            {shortLabel(connection.name)}
          </span>
        )}
      </button>
      <span
        aria-hidden="true"
        data-testid="rail-color"
        className="pointer-events-none absolute top-1 left-1 h-1.5 w-1.5 rounded-full ring-1 ring-(--color-sidebar)"
        style={{ backgroundColor: colorHex(connection.color) }}
      />
      <button
        type="button"
        data-testid="rail-close"
        aria-label={T.sidebar.closeConnection(connection.name)}
        onClick={(e) => {
          e.stopPropagation()
          closeConnectionFromRail(connection.id)
        }}
        className="absolute -top-1 -right-1 hidden h-4 w-4 items-center justify-center rounded-full border border-(--color-border-strong) bg-(--color-surface-elevated) text-(--color-text-secondary) group-hover:flex hover:border-[#ef4444] hover:bg-[#ef4444] hover:text-white"
      >
        <X size={10} strokeWidth={2.5} aria-hidden="true" />
      </button>
    </div>
  )
}

export function ConnectionRail() {
  const openIds = useUiStore((s) => s.openConnectionIds)
  const saved = useUiStore((s) => s.savedConnections)
  const selectedId = useUiStore((s) => s.selectedConnectionId)
  const showLabel = useUiStore((s) => s.showConnectionName)
  const appearance = useUiStore((s) => s.appearanceSettings.sidebars)
  const setShowConnectionSelector = useUiStore((s) => s.setShowConnectionSelector)
  const font = { fontFamily: appearance.fontFamily, fontSize: browserSizes(appearance).railFont }
  const connections = openIds.flatMap((id) => saved.filter((c) => c.id === id).slice(0, 1))
  return (
    <nav data-testid="connection-rail" className="flex h-full w-14 shrink-0 flex-col items-center bg-(--color-background) py-2">
      <button
        type="button"
        data-testid="rail-open-connection"
        title={T.sidebar.openConnection}
        aria-label={T.sidebar.openConnection}
        onClick={() => setShowConnectionSelector(true)}
        className="group flex h-10 w-10 shrink-0 items-center justify-center rounded-md text-(--color-text-secondary) hover:bg-(--color-hover-surface) hover:text-(--color-text-primary)"
      >
        <Plug size={18} strokeWidth={1.75} aria-hidden="true" className="rotate-45 transition-transform group-hover:rotate-0" />
      </button>
      <span aria-hidden="true" className="my-2 h-px w-6 shrink-0 bg-(--color-border-strong)" />
      <div className="no-scrollbar flex min-h-0 w-full flex-1 flex-col items-center gap-2 overflow-x-hidden overflow-y-auto pt-1">
        {connections.map((c) => (
          <RailButton key={c.id} connection={c} selected={c.id === selectedId} showLabel={showLabel} font={font} />
        ))}
      </div>
    </nav>
  )
}
