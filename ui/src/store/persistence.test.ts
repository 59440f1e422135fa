import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defaultAppearance } from './appearance'
import { KEYS, loadAppearance, loadHistory, loadSavedConnections, loadThemePreference } from './persistence'
import { createUiStore } from './uiStore'

const conn = (name: string) => ({ id: `00000000-0000-4000-8000-00000000000${name.length}`, name, type: 'Sqlite' })
const list = (...names: string[]) => JSON.stringify(names.map(conn))

const quiet = () => vi.spyOn(console, 'error').mockImplementation(() => {})
let log: ReturnType<typeof quiet>
beforeEach(() => {
  localStorage.clear()
  log = quiet()
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

function put(entries: Record<string, string | undefined>) {
  for (const [k, v] of Object.entries(entries)) if (v !== undefined) localStorage.setItem(k, v)
}

describe('saved connections and history at start-up', () => {
  it.each([
    { name: 'nothing stored', stored: {}, names: [], logged: null },
    { name: 'the current key', stored: { [KEYS.savedConnections]: list('a') }, names: ['a'], logged: null },
    { name: 'only the older key', stored: { [KEYS.savedConnectionsOld]: list('old') }, names: ['old'], logged: null },
    { name: 'an empty current key falls back', stored: { [KEYS.savedConnections]: '', [KEYS.savedConnectionsOld]: list('old') }, names: ['old'], logged: null },
    { name: 'the current key wins over the older', stored: { [KEYS.savedConnections]: list('new'), [KEYS.savedConnectionsOld]: list('old') }, names: ['new'], logged: null },
    { name: 'an emptied list stays empty', stored: { [KEYS.savedConnections]: '[]', [KEYS.savedConnectionsOld]: list('old') }, names: [], logged: null },
    { name: 'text that is no JSON', stored: { [KEYS.savedConnections]: '{oops' }, names: [], logged: 'Failed to load connections:' },
    { name: 'JSON that is no list', stored: { [KEYS.savedConnections]: '{"a":1}' }, names: [], logged: 'Failed to load connections:' },
  ])('$name', ({ stored, names, logged }) => {
    put(stored)
    expect(loadSavedConnections().map((c) => c.name)).toEqual(names)
    if (logged) expect(log).toHaveBeenCalledWith(logged, expect.anything())
    else expect(log).not.toHaveBeenCalled()
  })

  it.each([
    { name: 'only the older key', stored: { [KEYS.queryHistoryOld]: '[{"sql":"old"}]' }, sqls: ['old'] },
    { name: 'the current key', stored: { [KEYS.queryHistory]: '[{"sql":"a"},{"sql":"b"}]' }, sqls: ['a', 'b'] },
    { name: 'text that is no JSON', stored: { [KEYS.queryHistory]: 'nope' }, sqls: [], logged: 'Failed to load history:' },
  ])('history: $name', ({ stored, sqls, logged }) => {
    put(stored)
    expect(loadHistory().map((e) => e.sql)).toEqual(sqls)
    if (logged) expect(log).toHaveBeenCalledWith(logged, expect.anything())
  })

  it('the first change writes the current key and leaves the older one as it was', () => {
    put({ [KEYS.savedConnectionsOld]: list('old') })
    const store = createUiStore()
    expect(store.getState().savedConnections.map((c) => c.name)).toEqual(['old'])
    store.getState().addConnection(conn('added') as never)
    expect(JSON.parse(localStorage.getItem(KEYS.savedConnections)!).map((c: { name: string }) => c.name)).toEqual(['old', 'added'])
    expect(localStorage.getItem(KEYS.savedConnectionsOld)).toBe(list('old'))
    store.getState().removeConnection(conn('old').id)
    store.getState().removeConnection(conn('added').id)
    expect(localStorage.getItem(KEYS.savedConnections)).toBe('[]')
    expect(createUiStore().getState().savedConnections).toEqual([])
  })
})

describe('theme preference at start-up', () => {
  it.each([
    { stored: {}, want: 'system' },
    { stored: { [KEYS.themePreference]: 'dark' }, want: 'system' },
    { stored: { [KEYS.themePreference]: 'dark', [KEYS.themePreferenceVersion]: '1' }, want: 'system' },
    { stored: { [KEYS.themePreference]: 'dark', [KEYS.themePreferenceVersion]: '2' }, want: 'dark' },
    { stored: { [KEYS.themePreference]: 'light', [KEYS.themePreferenceVersion]: '2' }, want: 'light' },
    { stored: { [KEYS.themePreference]: 'Dark', [KEYS.themePreferenceVersion]: '2' }, want: 'system' },
  ])('$stored gives $want', ({ stored, want }) => {
    put(stored)
    expect(loadThemePreference()).toBe(want)
  })

  it('a choice writes the preference with its version', () => {
    const store = createUiStore()
    store.getState().setThemePreference('light')
    expect(localStorage.getItem(KEYS.themePreference)).toBe('light')
    expect(localStorage.getItem(KEYS.themePreferenceVersion)).toBe('2')
    expect(createUiStore().getState()).toMatchObject({ themePreference: 'light', resolvedTheme: 'light' })
  })
})

describe('storage that fails', () => {
  it('reads that throw fall back, each with its message', () => {
    vi.stubGlobal('localStorage', {
      getItem() {
        throw new DOMException('denied', 'SecurityError')
      },
    })
    const s = createUiStore().getState()
    expect(s.savedConnections).toEqual([])
    expect(s.queryHistory).toEqual([])
    expect(s.themePreference).toBe('system')
    expect(s.appearanceSettings).toEqual(defaultAppearance())
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      'Failed to load connections:',
      'Failed to load history:',
      'Failed to load theme preference:',
      'Failed to load appearance settings:',
    ])
  })

  it('writes that throw (quota exceeded) leave the state in memory', () => {
    const store = createUiStore()
    const real = localStorage
    vi.stubGlobal('localStorage', {
      getItem: (k: string) => real.getItem(k),
      setItem() {
        throw new DOMException('full', 'QuotaExceededError')
      },
    })
    const s = store.getState()
    s.addConnection(conn('a') as never)
    s.addToHistory({ sql: 'select 1', connectionId: 'x', executionTimeMs: 1, rowsAffected: 0 })
    s.setThemePreference('dark')
    s.updateSqlEditorAppearance({ fontSize: 15 })
    expect(store.getState()).toMatchObject({ themePreference: 'dark' })
    expect(store.getState().savedConnections).toHaveLength(1)
    expect(store.getState().queryHistory).toHaveLength(1)
    expect(store.getState().appearanceSettings.sqlEditor.fontSize).toBe(15)
    expect(log).toHaveBeenCalled()
  })
})

describe('appearance at start-up', () => {
  it.each([
    { name: 'nothing stored', stored: null, size: 13, logged: false },
    { name: 'an out-of-range size', stored: '{"sqlEditor":{"fontSize":40}}', size: 20, logged: false },
    { name: 'text that is no JSON', stored: '{', size: 13, logged: true },
  ])('$name', ({ stored, size, logged }) => {
    if (stored !== null) localStorage.setItem(KEYS.appearanceSettings, stored)
    expect(loadAppearance().sqlEditor.fontSize).toBe(size)
    expect(log.mock.calls.some((c) => c[0] === 'Failed to load appearance settings:')).toBe(logged)
  })
})
