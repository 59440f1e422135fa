import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { installFakeShell, type FakeShell } from '../test/fakeShell'
import { beforeDrop, holdPending, useDiscardQuestion } from './pendingGuard'
import { createUiStore } from './uiStore'

const A = '11111111-1111-4111-8111-111111111111'
const B = '22222222-2222-4222-8222-222222222222'
const tick = () => new Promise((r) => setTimeout(r, 0))

let pending = 0
let discarded = 0
let release: (() => void) | null = null
const hold = (tabId: string, connectionId = A) => {
  release = holdPending({ tabId, connectionId, count: () => pending, discard: () => ((discarded += 1), (pending = 0)) })
}
const question = () => useDiscardQuestion.getState().question

afterEach(() => {
  release?.()
  release = null
  pending = 0
  discarded = 0
})

describe('beforeDrop', () => {
  it('takes the step at once without a holder, with nothing pending, or when the step does not reach the holder', () => {
    const taken: string[] = []
    beforeDrop(() => taken.push('no holder'))
    hold('t')
    beforeDrop(() => taken.push('nothing pending'))
    pending = 2
    beforeDrop(() => taken.push('elsewhere'), () => false)
    expect(taken).toEqual(['no holder', 'nothing pending', 'elsewhere'])
    expect(question()).toBeNull()
  })

  it('asks with the count; keeping skips the step, discarding drops the changes first', () => {
    hold('t')
    pending = 3
    const taken: string[] = []
    let kept = 0
    beforeDrop(() => taken.push(`step after ${discarded} discards`), undefined, () => (kept += 1))
    expect(question()?.count).toBe(3)
    // One question at a time: a second step while asked is not taken.
    beforeDrop(() => taken.push('second'), undefined, () => (kept += 1))
    expect(kept).toBe(1)
    question()!.keep()
    expect([question(), taken, kept, pending]).toEqual([null, [], 2, 3])
    beforeDrop(() => taken.push(`step after ${discarded} discards`))
    question()!.discard()
    expect([question(), taken, pending]).toEqual([null, ['step after 1 discards'], 0])
  })

  it('a holder that goes away takes its question with it', () => {
    hold('t')
    pending = 1
    beforeDrop(() => {})
    expect(question()).not.toBeNull()
    release!()
    release = null
    expect(question()).toBeNull()
  })
})

describe('store steps that reach the shown table tab ask first', () => {
  let shell: FakeShell
  beforeEach(() => {
    localStorage.clear()
    shell = installFakeShell({
      commands: { switch_database: () => null, get_sidebar_items: () => [], connect: () => null },
    })
  })
  afterEach(() => shell.uninstall())

  function setup() {
    const store = createUiStore()
    const s = store.getState()
    s.addConnection({ id: A, name: 'a', type: 'Sqlite' })
    s.addConnection({ id: B, name: 'b', type: 'Sqlite' })
    s.selectConnection(B)
    s.selectConnection(A)
    s.openTab({ type: 'table', title: 'other', tableName: 'other', connectionId: A })
    const other = store.getState().activeTabId!
    s.openTab({ type: 'table', title: 'users', tableName: 'users', connectionId: A })
    const shown = store.getState().activeTabId!
    hold(shown)
    pending = 1
    return { store, other, shown }
  }

  it.each([
    ['a refresh', (s: ReturnType<typeof setup>) => s.store.getState().triggerRefresh(), true],
    ['another tab', (s: ReturnType<typeof setup>) => s.store.getState().setActiveTabId(s.other), true],
    ['the shown tab again', (s: ReturnType<typeof setup>) => s.store.getState().setActiveTabId(s.shown), false],
    ['closing the shown tab', (s: ReturnType<typeof setup>) => s.store.getState().closeTab(s.shown), true],
    ['closing another tab', (s: ReturnType<typeof setup>) => s.store.getState().closeTab(s.other), false],
    ['opening the shown table again', (s: ReturnType<typeof setup>) => s.store.getState().openTab({ type: 'table', title: 'users', tableName: 'users', connectionId: A }), false],
    ['opening another table', (s: ReturnType<typeof setup>) => s.store.getState().openTab({ type: 'table', title: 'x', tableName: 'x', connectionId: A }), true],
    ['a query tab', (s: ReturnType<typeof setup>) => s.store.getState().openTab({ type: 'query', title: 'q', connectionId: A, query: '' }), true],
    ['another connection', (s: ReturnType<typeof setup>) => s.store.getState().selectConnection(B), true],
    ['the same connection', (s: ReturnType<typeof setup>) => s.store.getState().selectConnection(A), false],
    ['another connection made active', (s: ReturnType<typeof setup>) => s.store.getState().setActiveConnection(B), true],
    ['closing the connection', (s: ReturnType<typeof setup>) => s.store.getState().closeConnectionFromRail(A), true],
    ['closing another connection', (s: ReturnType<typeof setup>) => s.store.getState().closeConnectionFromRail(B), false],
    ['showing the details panel', (s: ReturnType<typeof setup>) => s.store.getState().togglePanel('right'), true],
    ['hiding the sidebar', (s: ReturnType<typeof setup>) => s.store.getState().togglePanel('sidebar'), true],
    ['the console', (s: ReturnType<typeof setup>) => s.store.getState().togglePanel('console'), false],
  ] as const)('%s', (_name, take, asks) => {
    const s = setup()
    const before = s.store.getState()
    take(s)
    expect(question() !== null).toBe(asks)
    if (!asks) return
    // Keeping leaves the window as it was.
    question()!.keep()
    const after = s.store.getState()
    expect([after.tabs, after.activeTabId, after.activeConnectionId, after.refreshTrigger, after.activePanels, after.openConnectionIds]).toEqual([
      before.tabs,
      before.activeTabId,
      before.activeConnectionId,
      before.refreshTrigger,
      before.activePanels,
      before.openConnectionIds,
    ])
    take(s)
    question()!.discard()
    expect(discarded).toBe(1)
    expect(s.store.getState()).not.toEqual(before)
  })

  it('a switch of database asks; keeping leaves the tabs and the database and switches nothing', async () => {
    const s = setup()
    s.store.setState({ activeDatabase: 'one' })
    const switched = s.store.getState().setActiveDatabase('two')
    expect(question()?.count).toBe(1)
    question()!.keep()
    await switched
    expect(s.store.getState().activeDatabase).toBe('one')
    expect(s.store.getState().tabs).toHaveLength(2)
    expect(shell.calls('switch_database').filter((c) => c.args.dbName === 'two')).toHaveLength(0)
    const again = s.store.getState().setActiveDatabase('two')
    question()!.discard()
    await again
    await tick()
    expect(s.store.getState().activeDatabase).toBe('two')
    expect(s.store.getState().tabs).toHaveLength(0)
  })
})
