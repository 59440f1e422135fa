// A fake shell for the file dialogs' screens: commands from a table, and the native open and
// save dialogs answered from queues (an empty queue answers null, as a cancel does). Every
// dialog request is kept, so tests can read the default name and filters a screen offered.
import { afterEach, beforeEach, vi } from 'vitest'
import { cleanup } from '@testing-library/react'
import { toJson } from '../bridge'
import { resetUiStore } from '../store/uiStore'
import { installFakeShell, type CommandHandler, type FakeShell, type Sent } from './fakeShell'


export interface DialogShell {
  shell: FakeShell
  // Answers of the next dialogs; a function answers by throwing or returning.
  saveAnswers: (string | null | (() => unknown))[]
  openAnswers: (string | string[] | null | (() => unknown))[]
  requests(dialog: 'open' | 'save'): Record<string, unknown>[]
  commands: Record<string, CommandHandler>
}

export function dialogShell(base: Record<string, CommandHandler> = {}): DialogShell {
  const state = {
    saveAnswers: [],
    openAnswers: [],
    commands: { ...base },
  } as unknown as DialogShell
  const answer = async (m: Sent): Promise<unknown> => {
    if (m.op === 'dialog.save' || m.op === 'dialog.open') {
      const queue = m.op === 'dialog.save' ? state.saveAnswers : state.openAnswers
      const next = queue.length ? queue.shift() : null
      return toJson(typeof next === 'function' ? await next() : next)
    }
    if (m.op !== undefined) return 'null'
    const handler = state.commands[m.cmd ?? '']
    if (!handler) throw `command ${m.cmd} not found`
    return toJson(await handler(m.args))
  }
  beforeEach(() => {
    localStorage.clear()
    resetUiStore()
    state.saveAnswers = []
    state.openAnswers = []
    state.commands = { ...base }
    state.shell = installFakeShell(answer)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.spyOn(console, 'log').mockImplementation(() => {})
  })
  afterEach(() => {
    cleanup()
    state.shell.uninstall()
    vi.restoreAllMocks()
  })
  state.requests = (dialog) => state.shell.sent.filter((m) => m.op === `dialog.${dialog}`).map((m) => m.args)
  return state
}
