// Every text the window shows, in one place, so the platform's words stay together. On Linux the
// command-key glyph reads "Ctrl"; on macOS it stays the glyph.

function onMac(): boolean {
  const nav = typeof navigator === 'undefined' ? undefined : navigator
  return !!nav && /Mac|iPhone|iPad/.test(nav.platform || nav.userAgent || '')
}

export const IS_MAC = onMac()

// The modifier key as the platform names it.
export const MOD_KEY = IS_MAC ? '⌘' : 'Ctrl'

// A shortcut written for the hints: "⌘R" on macOS, "Ctrl+R" elsewhere.
export function shortcut(key: string): string {
  return IS_MAC ? `${MOD_KEY}${key}` : `${MOD_KEY}+${key}`
}

export const T = {
  app: { name: 'Tavrino' },

  toolbar: {
    refresh: `Refresh (${IS_MAC ? '⌘+R' : 'Ctrl+R'})`,
    sqlTerminal: `SQL Terminal (${shortcut('E')})`,
    openDatabase: `Open Database (${shortcut('K')})`,
    importData: 'Import Data',
    exportData: 'Export Data',
    discardChanges: 'Discard changes',
    commitChanges: 'Commit changes',
    safeModeTooltip: (mode: string) => `Safe Mode: ${mode}`,
    toggleSidebar: 'Toggle Sidebar',
    toggleRightPanel: 'Toggle Right Panel',
    toggleConsole: 'Toggle Console',
  },

  breadcrumb: {
    local: 'LOCAL',
    separator: '|',
    noConnection: 'No Connection',
  },

  passwordPrompt: {
    title: 'Enter Password',
    cancel: 'Cancel',
    connect: 'Connect',
  },

  connectionMenu: {
    heading: 'Switch Connection',
    newConnection: 'New Connection...',
    failedPrefix: 'Failed: ',
  },

  databaseMenu: {
    searchPlaceholder: 'Search database...',
    noMatch: 'No databases found',
    manage: 'Manage Databases...',
  },

  tabs: {
    newQueryTitle: 'SQL Query',
    close: 'Close tab',
  },

  emptyStates: {
    noActiveTab: 'No active tab for this connection.',
    noTabOpen: 'No tab open. Select a table from the sidebar.',
    hintBefore: 'Press ',
    hintKeys: [MOD_KEY, 'P'] as const,
    hintJoin: ' + ',
    hintAfter: ' to Quick Open anything',
  },

  console: {
    title: 'Console / SQL Log',
    close: 'Close',
    ready: '-- Ready. Waiting for queries...',
  },

  log: {
    loadConnections: 'Failed to load connections:',
    loadHistory: 'Failed to load history:',
    loadTheme: 'Failed to load theme preference:',
    loadAppearance: 'Failed to load appearance settings:',
    connectionFailed: 'Connection failed:',
    switchDatabase: 'Failed to switch database:',
    fetchSidebar: 'Failed to fetch sidebar items:',
    fetchDatabases: 'Failed to fetch databases:',
    switchConnection: 'Switch connection failed:',
    loadUrlParser: 'Failed to load the URL parser:',
    saveFailed: (key: string) => `Failed to save ${key}:`,
    fetchStructure: '[ERROR] Failed to fetch table structure:',
    fetchTableData: '[ERROR] Failed to fetch table data:',
    commitFailed: '[ERROR] Commit failed:',
    fetchMetadata: 'Failed to fetch metadata:',
  },

  appearance: {
    buttonTooltip: 'Open appearance settings',
    buttonLabel: 'Appearance',
    preferenceLabel: { system: 'System', light: 'Light', dark: 'Dark' },
    title: 'Fonts & Colors',
    subtitle: 'Tune the appearance of Tavrino across editor, tables, and sidebars.',
    close: 'Close preferences',
    scopes: { sqlEditor: 'SQL Editor', dataTable: 'Data Table', sidebars: 'Sidebars' },
    themes: 'Themes',
    themeCards: {
      system: { label: 'System', description: IS_MAC ? 'Follow your macOS appearance' : 'Follow your system appearance' },
      light: { label: 'Light', description: 'Brighter workspace' },
      dark: { label: 'Dark', description: 'Dark interface' },
    },
    current: 'Current: ',
    resolved: { dark: 'Dark', light: 'Light' },
    paneHeading: 'Appearance',
    paneLine: 'Preview and tune how Tavrino looks before applying it to your workspace.',
    restoreDefaults: 'Restore Defaults',
    settings: 'Settings',
    preview: 'Preview',
    controls: {
      font: 'Font',
      fontSize: 'Font Size',
      lineHeight: 'Line Height',
      padding: 'Padding',
      rowPadding: 'Row Padding',
      lineNumbers: 'Line Numbers',
      queryResults: 'Query results',
      tablesAndViews: 'Tables and views',
      itemPadding: 'Item Padding',
    },
    sidebarPreview: {
      database: 'Local Database',
      caption: 'Tables',
      items: ['audit_events', 'customers', 'invoices', 'customer_overview'],
    },
    tablePreview: {
      columns: ['comment', 'created_at', 'approved'],
      rows: [
        ['Cool jeans!', '2015-08-18 23:28:23', 'TRUE'],
        ['Gorgeous dress', '2015-08-23 16:21:03', 'TRUE'],
        ['Love your style', '2015-11-18 22:32:58', 'TRUE'],
        ['Cutest outfit', '2015-08-30 21:57:48', 'FALSE'],
      ],
    },
  },

  // The table tab, its grid and its pending changes.
  table: {
    loading: 'Loading data...',
    data: 'Data',
    structure: 'Structure',
    addRow: 'Row',
    ms: 'ms',
    columns: 'Columns',
    filters: 'Filters',
    export: 'Export',
    previousPage: 'Previous page',
    nextPage: 'Next page',
    range: (from: number, to: number, total: number) => `${from}-${to} of ${total} ${total === 1 ? 'row' : 'rows'}`,
    displaySelect: (table: string, filtered: boolean, limit: number, offset: number) =>
      `SELECT * FROM "${table}"${filtered ? ' WHERE ...' : ''} LIMIT ${limit} OFFSET ${offset};`,
    noFilters: 'No filters applied',
    addFilter: 'Add Filter',
    activeFilters: (n: number) => `${n} active filter${n === 1 ? '' : 's'}`,
    clearAll: 'Clear All',
    applyFilters: 'Apply Filters',
    addFilterTitle: 'Add filter',
    removeFilterTitle: 'Remove filter',
    noValueNeeded: '(no value needed)',
    enterValue: 'Enter value...',
    operators: [
      ['=', 'equals (=)'],
      ['!=', 'not equal (≠)'],
      ['<', 'less than (<)'],
      ['>', 'greater than (>)'],
      ['<=', 'less or equal (≤)'],
      ['>=', 'greater or equal (≥)'],
      ['LIKE', 'contains'],
      ['ILIKE', 'contains (case-insensitive)'],
      ['IN', 'in list'],
      ['IS NULL', 'is null'],
      ['IS NOT NULL', 'is not null'],
    ] as const,
    chooserTitle: (visible: number, total: number) => `Columns (${visible}/${total})`,
    close: 'Close',
    showAll: 'Show All',
    hideAll: 'Hide All',
    loadingStructure: 'Loading structure...',
    noStructure: 'No structure information available.',
    structureColumns: 'Columns',
    structureIndexes: 'Indexes',
    structureConstraints: 'Constraints',
    section: (name: string, n: number) => `${name} (${n})`,
    columnHeadings: ['Name', 'Type', 'Null', 'Default', 'Key', 'Comment'] as const,
    indexHeadings: ['Name', 'Columns', 'Type'] as const,
    constraintHeadings: ['Name', 'Type', 'Definition'] as const,
    yes: 'YES',
    no: 'NO',
    nullText: 'NULL',
    pri: 'PRI',
    dash: '-',
    unique: 'UNIQUE',
    noIndexes: 'No indexes found',
    noConstraints: 'No constraints found',
    noData: 'No data to display',
    lineNumberHeading: '#',
    menuEdit: 'Edit',
    menuCopyCsv: 'Copy Row (CSV)',
    menuCopyInsert: 'Copy Row (SQL Insert)',
    menuDuplicate: 'Duplicate Row',
    menuDelete: 'Delete Row',
    pendingCount: (n: number) => `${n} pending change(s)`,
    discard: 'Discard',
    commit: 'Commit',
    committing: 'Committing...',
  },

  details: {
    details: 'Details',
    assistant: 'Assistant',
    assistantUnavailable: 'Assistant is currently unavailable in your region.',
    search: 'Search for field...',
    unknown: '...',
    nullText: 'NULL',
    selectRow: 'Select a row to see details',
    noMatch: 'No matching fields',
  },

  // The first page, shown until the welcome screen lands.
  welcome: {
    tagline: 'A native database client',
    connectionUrl: 'Connection URL',
    connectionUrlPlaceholder: 'postgres://user@localhost:5432/database',
  },
} as const
