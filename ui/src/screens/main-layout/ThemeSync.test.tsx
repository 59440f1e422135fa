import { act, cleanup, render } from '@testing-library/react'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { ThemeSync } from './ThemeSync'

type Listener = (e: { matches: boolean }) => void
let dark = true
const listeners = new Set<Listener>()

beforeEach(() => {
  localStorage.clear()
  dark = true
  listeners.clear()
  vi.stubGlobal('matchMedia', () => ({
    get matches() {
      return dark
    },
    addEventListener: (_: string, l: Listener) => listeners.add(l),
    removeEventListener: (_: string, l: Listener) => listeners.delete(l),
  }))
  resetUiStore()
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

const theme = () => document.documentElement.getAttribute('data-theme')

function systemTurns(isDark: boolean) {
  dark = isDark
  act(() => listeners.forEach((l) => l({ matches: isDark })))
}

it('follows the system while the preference is "system", and only then', () => {
  render(<ThemeSync />)
  expect(theme()).toBe('dark')
  expect(document.documentElement.style.colorScheme).toBe('dark')
  systemTurns(false)
  expect(useUiStore.getState().resolvedTheme).toBe('light')
  expect(theme()).toBe('light')
  act(() => useUiStore.getState().setThemePreference('dark'))
  expect(theme()).toBe('dark')
  systemTurns(true)
  systemTurns(false)
  expect(theme()).toBe('dark')
  act(() => useUiStore.getState().setThemePreference('system'))
  expect(theme()).toBe('light')
})

it('a resolved theme that disagrees with the preference is corrected', () => {
  render(<ThemeSync />)
  act(() => useUiStore.getState().setThemePreference('light'))
  act(() => useUiStore.getState().setResolvedTheme('dark'))
  expect(useUiStore.getState().resolvedTheme).toBe('light')
  expect(theme()).toBe('light')
})
