// The shortcuts that work everywhere in the window. Ctrl and the command key both answer; the key
// value is compared exactly, so Shift (an upper-case value) defeats them.
import { useEffect } from 'react'
import { useUiStore, type UiStore } from '../../store/uiStore'
import { T } from '../../texts'

type Shortcut = { key: string; needsConnection: boolean; run: (s: UiStore) => void }

export const SHORTCUTS: readonly Shortcut[] = [
  { key: 'k', needsConnection: true, run: (s) => s.setShowDatabaseSelector(true) },
  { key: 'e', needsConnection: true, run: (s) => openQueryTab(s) },
  { key: 'o', needsConnection: false, run: (s) => s.setShowConnectionSelector(true) },
  { key: 'r', needsConnection: false, run: (s) => s.triggerRefresh() },
]

export function openQueryTab(s: UiStore): void {
  if (s.activeConnectionId === null) return
  s.openTab({ type: 'query', title: T.tabs.newQueryTitle, connectionId: s.activeConnectionId, query: '' })
}

export function handleShortcut(e: KeyboardEvent, s: UiStore = useUiStore.getState()): boolean {
  if (!e.ctrlKey && !e.metaKey) return false
  const shortcut = SHORTCUTS.find((x) => x.key === e.key)
  if (!shortcut) return false
  e.preventDefault()
  if (shortcut.needsConnection && s.activeConnectionId === null) return true
  shortcut.run(s)
  return true
}

export function useGlobalShortcuts(): void {
  useEffect(() => {
    const down = (e: KeyboardEvent) => void handleShortcut(e)
    window.addEventListener('keydown', down)
    return () => window.removeEventListener('keydown', down)
  }, [])
}
