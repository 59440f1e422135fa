// What outlives a run, in the web view's local storage. The two older keys are read when the
// current ones are absent or empty, and never written.
import { defaultAppearance, normalizeAppearance, THEME_PREFERENCES, type AppearanceSettings, type ThemePreference } from './appearance'
import { T } from '../texts'
import type { HistoryEntry, SavedConnection } from './records'

export const KEYS = {
  savedConnections: 'tavrino_saved_connections',
  savedConnectionsOld: 'quelt_saved_connections',
  queryHistory: 'tavrino_query_history',
  queryHistoryOld: 'quelt_query_history',
  themePreference: 'tavrino_theme_preference',
  themePreferenceVersion: 'tavrino_theme_preference_version',
  appearanceSettings: 'tavrino_appearance_settings',
} as const

export const THEME_PREFERENCE_VERSION = '2'
export const HISTORY_LIMIT = 100

// The storage in use; reaching it may itself throw when the web view refuses it.
function storage(): Storage {
  return globalThis.localStorage
}

function readWithFallback(key: string, older: string): string | null {
  const s = storage()
  const current = s.getItem(key)
  return current === null || current === '' ? s.getItem(older) : current
}

function readList<T>(key: string, older: string, failure: string): T[] {
  try {
    const text = readWithFallback(key, older)
    if (text === null || text === '') return []
    const value: unknown = JSON.parse(text)
    if (!Array.isArray(value)) throw new TypeError(`${key} does not hold a list`)
    return value as T[]
  } catch (e) {
    console.error(failure, e)
    return []
  }
}

export function loadSavedConnections(): SavedConnection[] {
  return readList<SavedConnection>(KEYS.savedConnections, KEYS.savedConnectionsOld, T.log.loadConnections)
}

export function loadHistory(): HistoryEntry[] {
  return readList<HistoryEntry>(KEYS.queryHistory, KEYS.queryHistoryOld, T.log.loadHistory).slice(0, HISTORY_LIMIT)
}

export function loadThemePreference(): ThemePreference {
  try {
    const s = storage()
    const value = s.getItem(KEYS.themePreference)
    if (s.getItem(KEYS.themePreferenceVersion) !== THEME_PREFERENCE_VERSION) return 'system'
    return THEME_PREFERENCES.includes(value as ThemePreference) ? (value as ThemePreference) : 'system'
  } catch (e) {
    console.error(T.log.loadTheme, e)
    return 'system'
  }
}

export function loadAppearance(): AppearanceSettings {
  try {
    const text = storage().getItem(KEYS.appearanceSettings)
    return text === null ? normalizeAppearance(defaultAppearance()) : normalizeAppearance(JSON.parse(text))
  } catch (e) {
    console.error(T.log.loadAppearance, e)
    return normalizeAppearance(defaultAppearance())
  }
}

// A write that the storage refuses (full, or switched off) is reported and otherwise ignored:
// the state stays in memory and every screen goes on working.
function write(key: string, text: string): void {
  try {
    storage().setItem(key, text)
  } catch (e) {
    console.error(T.log.saveFailed(key), e)
  }
}

export function saveConnections(list: SavedConnection[]): void {
  write(KEYS.savedConnections, JSON.stringify(list))
}

export function saveHistory(list: HistoryEntry[]): void {
  write(KEYS.queryHistory, JSON.stringify(list))
}

export function saveThemePreference(preference: ThemePreference): void {
  write(KEYS.themePreference, preference)
  write(KEYS.themePreferenceVersion, THEME_PREFERENCE_VERSION)
}

export function saveAppearance(settings: AppearanceSettings): void {
  write(KEYS.appearanceSettings, JSON.stringify(settings))
}
