// Keeps the document's theme equal to the store's and follows the system's appearance while the
// preference is "system". Draws nothing.
import { useEffect } from 'react'
import { resolveTheme, systemPrefersDark, type ResolvedTheme } from '../../store/appearance'
import { useUiStore } from '../../store/uiStore'

export function applyTheme(theme: ResolvedTheme): void {
  const root = document.documentElement
  root.setAttribute('data-theme', theme)
  root.style.colorScheme = theme
}

export function ThemeSync() {
  const preference = useUiStore((s) => s.themePreference)
  const resolved = useUiStore((s) => s.resolvedTheme)
  const setResolvedTheme = useUiStore((s) => s.setResolvedTheme)

  useEffect(() => {
    const wanted = resolveTheme(preference, systemPrefersDark)
    if (wanted !== resolved) {
      setResolvedTheme(wanted)
      return
    }
    applyTheme(resolved)
  }, [preference, resolved, setResolvedTheme])

  useEffect(() => {
    if (typeof globalThis.matchMedia !== 'function') return
    let query: MediaQueryList
    try {
      query = globalThis.matchMedia('(prefers-color-scheme: dark)')
    } catch {
      return
    }
    const changed = (e: MediaQueryListEvent) => {
      const s = useUiStore.getState()
      const theme: ResolvedTheme = e.matches ? 'dark' : 'light'
      if (s.themePreference === 'system' && theme !== s.resolvedTheme) s.setResolvedTheme(theme)
    }
    query.addEventListener('change', changed)
    return () => query.removeEventListener('change', changed)
  }, [])

  return null
}
