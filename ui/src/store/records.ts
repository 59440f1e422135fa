// The page's own records, shared by the screens.
import type { CellValue, DatabaseType, FilterConfig, TableStructure } from '../api/records'

export type SslMode = 'disable' | 'prefer' | 'require' | 'verify-ca' | 'verify-full'
export type SshAuthMethod = 'password' | 'key'
export type Environment = 'local' | 'test' | 'dev' | 'staging' | 'production'
export type ColorTag = 'gray' | 'blue' | 'orange' | 'green' | 'red' | 'purple'

export const ENVIRONMENTS: readonly Environment[] = ['local', 'test', 'dev', 'staging', 'production']

// Colour tags in their order, drawn everywhere in these colours.
export const COLOR_TAGS: readonly { tag: ColorTag; hex: string }[] = [
  { tag: 'gray', hex: '#9ca3af' },
  { tag: 'blue', hex: '#3b82f6' },
  { tag: 'orange', hex: '#f97316' },
  { tag: 'green', hex: '#22c55e' },
  { tag: 'red', hex: '#ef4444' },
  { tag: 'purple', hex: '#a855f7' },
]

export const DEFAULT_COLOR_HEX = '#3b82f6'

export function colorHex(tag: string | null | undefined): string {
  return COLOR_TAGS.find((c) => c.tag === tag)?.hex ?? DEFAULT_COLOR_HEX
}

// One stored connection profile. Never holds a password of either kind; keys whose value is
// absent are left out.
export interface SavedConnection {
  id: string
  name: string
  type: DatabaseType
  host?: string
  port?: number
  username?: string
  database?: string
  ssl_enabled?: boolean
  ssl_mode?: SslMode
  ssl_ca_path?: string
  ssl_cert_path?: string
  ssl_key_path?: string
  ssh_enabled?: boolean
  ssh_host?: string
  ssh_port?: number
  ssh_username?: string
  ssh_auth_method?: SshAuthMethod
  ssh_private_key_path?: string
  environment?: Environment
  color?: ColorTag
}

// One executed statement. Callers give the first five fields; the store adds id and timestamp.
export interface HistoryEntry {
  sql: string
  connectionId: string
  database?: string
  executionTimeMs: number
  rowsAffected: number
  id: string
  timestamp: number
}

export type NewHistoryEntry = Omit<HistoryEntry, 'id' | 'timestamp'>

export interface SortConfig {
  column: string | null
  direction: 'ASC' | 'DESC'
}

export interface QueryStats {
  time: number
  rows: number
  totalRows?: number
  affectedRows?: number
}

export interface SidebarSettings {
  showFunctions: boolean
  showRecent: boolean
  showSystem: boolean
}

export const DEFAULT_SIDEBAR_SETTINGS: SidebarSettings = { showFunctions: true, showRecent: true, showSystem: false }

export type TabType = 'table' | 'query'
export type ViewMode = 'data' | 'structure' | 'message'

export interface TabState {
  id: string
  type: TabType
  title: string
  tableName?: string
  // The schema of a table outside the default one; a table tab is found again by name and schema.
  schema?: string | null
  connectionId: string
  database?: string
  viewMode?: ViewMode
  query?: string
  pageSize: number
  offset: number
  totalRows: number
  filters: FilterConfig[]
  isFilterVisible: boolean
  sortConfig?: SortConfig
  hiddenColumns?: string[]
  isColumnsPopoverVisible?: boolean
  tableStructure?: TableStructure
  selectedRowIndex?: number
  rows?: CellValue[][]
  columns?: string[]
  stats?: QueryStats
  // A query tab's run stopped for holding too many rows: how many it kept.
  stoppedAfter?: number
  messages?: string[]
  elapsedTime?: number
}

// What a caller gives to open a tab; the store adds the id and the paging and filter defaults.
export type NewTab = Omit<TabState, 'id' | 'pageSize' | 'offset' | 'totalRows' | 'filters' | 'isFilterVisible'> &
  Partial<Pick<TabState, 'pageSize' | 'offset' | 'totalRows' | 'filters' | 'isFilterVisible'>>

export type SafeMode = 'Silent' | 'Alert' | 'Safe'
export const SAFE_MODES: readonly SafeMode[] = ['Silent', 'Alert', 'Safe']

export type PanelName = 'sidebar' | 'right' | 'console'
export type ActivePanels = Record<PanelName, boolean>

export type ConnectionModalMode = 'manual' | 'url'
