import { useEffect, type RefObject } from 'react'

// Calls `onDismiss` when a mouse button or a touch goes down outside every given element.
export function useDismissOutside(refs: RefObject<HTMLElement | null>[], open: boolean, onDismiss: () => void): void {
  useEffect(() => {
    if (!open) return
    const down = (e: Event) => {
      const target = e.target as Node | null
      if (refs.some((r) => r.current && target && r.current.contains(target))) return
      onDismiss()
    }
    document.addEventListener('mousedown', down)
    document.addEventListener('touchstart', down)
    return () => {
      document.removeEventListener('mousedown', down)
      document.removeEventListener('touchstart', down)
    }
  }, [refs, open, onDismiss])
}

// Calls `onEscape` on the Escape key while `active`.
export function useEscape(active: boolean, onEscape: () => void): void {
  useEffect(() => {
    if (!active) return
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onEscape()
    }
    window.addEventListener('keydown', key)
    return () => window.removeEventListener('keydown', key)
  }, [active, onEscape])
}
