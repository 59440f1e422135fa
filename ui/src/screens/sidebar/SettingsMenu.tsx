// The browser's footer: the gear button and the settings menu it opens above itself. The menu
// closes only through the same button. It is wider than a narrow sidebar, so it floats over the
// page rather than inside the panel, which would clip it.
import { Settings } from 'lucide-react'
import { useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import type { SidebarSettings } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'

function Check({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: () => void }) {
  return (
    <label className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-xs text-(--color-text-primary) hover:bg-(--color-hover-surface)">
      <input type="checkbox" data-testid={`setting-${id}`} checked={checked} onChange={onChange} className="accent-(--color-accent)" />
      {label}
    </label>
  )
}

function Heading({ children }: { children: string }) {
  return <div className="px-2 pt-1.5 pb-1 text-[11px] font-semibold text-(--color-text-muted)">{children}</div>
}

const VISIBILITY: readonly { key: keyof SidebarSettings; label: string }[] = [
  { key: 'showFunctions', label: T.sidebar.showFunctions },
  { key: 'showRecent', label: T.sidebar.showRecent },
  { key: 'showSystem', label: T.sidebar.showSystem },
]

const MENU_WIDTH = 224

// Where the menu floats: its left edge on the button's, its bottom just above the footer, kept
// inside the window.
function useMenuPlace(button: React.RefObject<HTMLButtonElement | null>, open: boolean) {
  const [place, setPlace] = useState<{ left: number; bottom: number } | null>(null)
  useLayoutEffect(() => {
    if (!open) return
    const measure = () => {
      const r = button.current?.getBoundingClientRect()
      if (!r) return
      const left = Math.max(4, Math.min(r.left - 2, window.innerWidth - MENU_WIDTH - 4))
      setPlace({ left, bottom: window.innerHeight - r.top + 8 })
    }
    measure()
    window.addEventListener('resize', measure)
    return () => window.removeEventListener('resize', measure)
  }, [button, open])
  return place
}

export function SettingsMenu({ connectionId }: { connectionId: string }) {
  const [open, setOpen] = useState(false)
  const button = useRef<HTMLButtonElement>(null)
  const place = useMenuPlace(button, open)
  const showConnectionName = useUiStore((s) => s.showConnectionName)
  const showDbName = useUiStore((s) => s.showDbName)
  const settings = useUiStore((s) => s.sidebarSettings[connectionId])
  const setShowConnectionName = useUiStore((s) => s.setShowConnectionName)
  const setShowDbName = useUiStore((s) => s.setShowDbName)
  const toggleSidebarSetting = useUiStore((s) => s.toggleSidebarSetting)
  return (
    <footer className="relative flex h-8 shrink-0 items-center border-t border-(--color-border) px-1.5">
      {open && createPortal(
        <div
          data-testid="sidebar-settings-menu"
          role="menu"
          className="fixed z-40 rounded-md border border-(--color-border-strong) bg-(--color-surface-elevated) p-1 shadow-lg"
          style={{ width: MENU_WIDTH, left: place?.left ?? 4, bottom: place?.bottom ?? 40 }}
        >
          <Heading>{T.sidebar.displaySettings}</Heading>
          <Check id="showConnectionName" label={T.sidebar.showConnectionName} checked={showConnectionName} onChange={() => setShowConnectionName(!showConnectionName)} />
          <Check id="showDbName" label={T.sidebar.showDbName} checked={showDbName} onChange={() => setShowDbName(!showDbName)} />
          <div className="mx-1 my-1 h-px bg-(--color-border)" aria-hidden="true" />
          <Heading>{T.sidebar.objectVisibility}</Heading>
          {VISIBILITY.map(({ key, label }) => (
            // Unchecked, and changing nothing, until the connection's first item list arrives.
            <Check key={key} id={key} label={label} checked={settings?.[key] ?? false} onChange={() => toggleSidebarSetting(connectionId, key)} />
          ))}
        </div>,
        document.body,
      )}
      <button
        type="button"
        ref={button}
        data-testid="sidebar-settings"
        title={T.sidebar.settings}
        aria-label={T.sidebar.settings}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={`flex h-6 w-6 items-center justify-center rounded hover:bg-(--color-hover-surface) ${
          open ? 'text-(--color-accent)' : 'text-(--color-text-secondary)'
        }`}
      >
        <Settings size={14} strokeWidth={1.75} aria-hidden="true" />
      </button>
    </footer>
  )
}
