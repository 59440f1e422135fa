// The frame of the window: the welcome screen while no connection is active, otherwise the
// sidebar, the workspace and the details panel side by side; the dialogs are always mounted.
import { Group, Panel, Separator } from 'react-resizable-panels'
import { useUiStore } from '../../store/uiStore'
import { AppearanceDialog } from '../appearance/AppearanceDialog'
import { ConnectionDialog } from '../connection-dialog/ConnectionDialog'
import { DetailsPanel } from '../details-panel/DetailsPanel'
import { ExportDialog } from '../export-dialog/ExportDialog'
import { ImportDialog } from '../import-dialog/ImportDialog'
import { ConnectionPicker } from '../pickers/ConnectionPicker'
import { DatabasePicker } from '../pickers/DatabasePicker'
import { Sidebar } from '../sidebar/Sidebar'
import { WelcomeScreen } from '../welcome/WelcomeScreen'
import { ConsolePanel } from './ConsolePanel'
import { useGlobalShortcuts } from './shortcuts'
import { TabArea } from './TabArea'
import { TabBar } from './TabBar'
import { Toolbar } from './Toolbar'

// Sidebar : workspace : details is 20 : 60 : 20; the panels shown share the width in that
// proportion.
const WEIGHTS = { sidebar: 20, workspace: 60, right: 20 }

export function defaultSizes(sidebar: boolean, right: boolean): { sidebar: number; workspace: number; right: number } {
  const total = WEIGHTS.workspace + (sidebar ? WEIGHTS.sidebar : 0) + (right ? WEIGHTS.right : 0)
  const pct = (w: number) => (w * 100) / total
  return { sidebar: sidebar ? pct(WEIGHTS.sidebar) : 0, workspace: pct(WEIGHTS.workspace), right: right ? pct(WEIGHTS.right) : 0 }
}

const HANDLE =
  'w-px shrink-0 bg-(--color-border-strong) outline-none transition-colors hover:bg-(--color-accent) data-[separator=active]:bg-(--color-accent) data-[separator=hover]:bg-(--color-accent)'

function Workspace() {
  const showConsole = useUiStore((s) => s.activePanels.console)
  return (
    <div className="flex h-full min-w-0 flex-col bg-(--color-background)">
      <Toolbar />
      <TabBar />
      <TabArea />
      {showConsole && <ConsolePanel />}
    </div>
  )
}

function Panels() {
  const sidebar = useUiStore((s) => s.activePanels.sidebar)
  const right = useUiStore((s) => s.activePanels.right)
  const size = defaultSizes(sidebar, right)
  return (
    // A new group for every set of panels: each starts from the default sizes.
    <Group key={`${sidebar}-${right}`} orientation="horizontal" id="main-panels" className="h-full w-full">
      {sidebar && (
        <>
          <Panel id="sidebar-panel" defaultSize={`${size.sidebar}%`} minSize={15} className="h-full">
            <Sidebar />
          </Panel>
          <Separator id="sidebar-resizer" className={HANDLE} />
        </>
      )}
      <Panel id="workspace-panel" defaultSize={`${size.workspace}%`} minSize={30} className="h-full">
        <Workspace />
      </Panel>
      {right && (
        <>
          <Separator id="right-resizer" className={HANDLE} />
          <Panel id="object-details-panel" defaultSize={`${size.right}%`} minSize={15} className="h-full">
            <DetailsPanel />
          </Panel>
        </>
      )}
    </Group>
  )
}

export function MainLayout() {
  const connected = useUiStore((s) => s.activeConnectionId !== null)
  useGlobalShortcuts()
  return (
    <>
      <div data-testid="main-layout" className="h-full w-full overflow-hidden">
        {connected ? <Panels /> : <WelcomeScreen />}
      </div>
      <ConnectionDialog />
      <ConnectionPicker />
      <DatabasePicker />
      <ImportDialog />
      <ExportDialog />
      <AppearanceDialog />
    </>
  )
}
