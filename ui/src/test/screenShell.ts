// A fresh page for each screen test: empty storage, a new store, and a fake shell that answers
// what opening a connection needs (more or other answers by `use`).
import { cleanup } from '@testing-library/react'
import { afterEach, beforeEach, vi } from 'vitest'
import { resetUiStore } from '../store/uiStore'
import { installFakeShell, type CommandHandler, type FakeShell } from './fakeShell'

type Commands = Record<string, CommandHandler>

export function screenShell(base: Commands = {}) {
  let shell: FakeShell | undefined
  const use = (commands: Commands = {}): FakeShell => {
    shell?.uninstall()
    shell = installFakeShell({
      commands: { connect: () => null, switch_database: () => null, get_sidebar_items: () => [], ...base, ...commands },
    })
    return shell
  }
  beforeEach(() => {
    localStorage.clear()
    resetUiStore()
    use()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    cleanup()
    shell?.uninstall()
    vi.restoreAllMocks()
  })
  return {
    get shell(): FakeShell {
      return shell!
    },
    use,
  }
}
