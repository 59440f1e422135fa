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

  welcome: {
    subtitle: 'Native Database Client',
    preferences: 'Preferences',
    searchPlaceholder: `Search for connection... (${shortcut('F')})`,
    newConnection: 'New connection',
    noSaved: 'No saved connections yet. Create one to get started!',
    noMatch: 'No connections found matching your search',
    noFile: 'No file selected',
    connect: 'Connect',
    connecting: 'Connecting...',
    more: 'More actions',
    edit: 'Edit',
    delete: 'Delete',
    createNew: 'Create a New Connection',
    importUrl: 'Import from URL',
    failedPrefix: 'Failed to connect: ',
  },

  // The close button of every palette, modal and dialog.
  modal: { close: 'Close' },

  passwordPrompt: {
    title: 'Enter Password',
    forBefore: 'Enter password for ',
    placeholder: 'Password',
    sshLabel: 'SSH Password',
    sshPlaceholder: 'SSH password',
    cancel: 'Cancel',
    connect: 'Connect',
  },

  databasePicker: {
    open: 'Open Database',
    create: 'Create New Database',
    searchPlaceholder: `Search for database... (${shortcut('K')})`,
    namePlaceholder: 'Database name...',
    creatingLine: 'You are creating a new database in the current connection.',
    cancel: 'Cancel',
    createButton: 'Create Database',
    creating: 'Creating...',
    active: 'Active',
    empty: 'No databases found',
    emptyHint: 'Try a different search term or create one.',
    hints: [
      ['↑↓', 'Navigate'],
      ['Enter', 'Open'],
      ['Esc', 'Close'],
    ] as const,
    newDatabase: 'New Database...',
  },

  connectionPicker: {
    title: 'Open Connection',
    searchPlaceholder: 'Search for connection...',
    empty: 'No connections found',
    returnHint: 'RETURN',
    cancel: 'Cancel',
    newButton: 'New...',
    open: 'Open',
    loginTitle: 'Database Login',
    defaultDatabase: 'default',
    password: 'Password',
    passwordPlaceholder: 'Enter password',
    sshPassword: 'SSH Password',
    back: 'Back',
    connect: 'Connect',
  },

  connectionDialog: {
    title: (type: string) => `${type} Connection`,
    drivers: 'Drivers',
    importToggle: 'Import from URL',
    testSuccess: 'Connection Test Successful!',
    name: 'Name',
    namePlaceholder: 'My Database',
    tag: 'Status color / Tag',
    host: 'Host/Socket',
    hostPlaceholder: '127.0.0.1',
    port: 'Port',
    portPlaceholder: '5432',
    user: 'User',
    password: 'Password',
    database: 'Database',
    databasePlaceholder: 'postgres',
    filePath: 'Database File Path',
    filePathPlaceholder: '/path/to/db.sqlite',
    openFile: 'Open...',
    overSsh: 'Over SSH',
    sshEnabled: 'SSH Enabled',
    sshHost: 'SSH Host',
    sshPort: 'SSH Port',
    sshUser: 'SSH User',
    sshAuth: 'SSH Auth',
    sshPassword: 'SSH Password',
    privateKey: 'Private Key',
    keyButton: 'Key...',
    sslSettings: 'Settings (SSL)',
    sslEnabled: 'SSL Enabled',
    sslMode: 'SSL Mode',
    caCert: 'CA Cert',
    caButton: 'CA...',
    clientCert: 'Client Cert',
    certButton: 'Cert...',
    clientKey: 'Client Key',
    test: 'Test Connection',
    cancel: 'Cancel',
    connect: 'Connect',
    connecting: 'Connecting...',
    untitled: 'Untitled Connection',
    urlHeading: 'Import from URL',
    urlLine: 'Paste a standard database connection string, such as postgresql://username:password@hostname:port/database, and the form will be filled from it.',
    urlLabel: 'Connection URL',
    urlPlaceholder: 'postgresql://user:password@localhost:5432/mydb',
    urlImport: 'Import Connection',
    urlInvalid: 'Invalid connection URL format',
    sshAuthChoices: [
      { label: 'Password', value: 'password' },
      { label: 'Private Key', value: 'key' },
    ] as const,
    sslModes: [
      { label: 'Disable', value: 'disable' },
      { label: 'Preferred', value: 'prefer' },
      { label: 'Required', value: 'require' },
      { label: 'Verify-CA', value: 'verify-ca' },
      { label: 'Verify-Full', value: 'verify-full' },
    ] as const,
  },

  connectLog: {
    fetchDatabasesModal: 'Failed to fetch databases in modal:',
    parseUrl: 'Failed to parse URL:',
    testFailed: 'Connection test failed:',
    connectFailed: 'Connection failed:',
  },

  // The one-table export of a table view, and the import and export dialogs of the toolbar.
  tableExport: {
    title: 'Export Table: ',
    close: 'Close',
    format: 'Format',
    errorPrefix: 'Error: ',
    cancel: 'Cancel',
    export: 'Export',
    exporting: 'Exporting...',
    success: (rows: string, path: string) => `Successfully exported ${rows} rows to ${path}`,
    failed: '[ERROR] Export failed:',
  },

  importDialog: {
    title: 'Import Data',
    subtitle: (db: string) => `Import CSV or SQL dump into ${db}`,
    close: 'Close',
    chooseFile: 'Choose a file to import',
    supported: 'CSV or SQL files are supported',
    kindCsv: 'CSV',
    kindSql: 'SQL DUMP',
    change: 'Change',
    targetTable: 'Target Table',
    tablePlaceholder: 'new_table_name',
    createTable: "Create table if it doesn't exist",
    separator: 'Separator',
    hasHeader: 'First row is header',
    stopOnError: 'Stop execution on error',
    sqlNote: (db: string) =>
      `SQL Import will execute instructions from the file directly. Ensure the file contains valid SQL for ${db}.`,
    back: 'Back',
    start: 'Start Import',
    success: 'Import Successful',
    failed: 'Import Failed',
    running: 'Importing Data...',
    processed: (n: string) => `Processed ${n} rows`,
    wentWrong: 'Something went wrong during import',
    totalProcessed: (n: string) => `Total rows processed: ${n}`,
    progress: 'Progress',
    fileFilter: 'Data Files',
    selectionFailed: 'File selection failed:',
    separators: [
      { label: 'Comma (,)', value: ',' },
      { label: 'Semicolon (;)', value: ';' },
      { label: 'Tab (\\t)', value: '\t' },
      { label: 'Pipe (|)', value: '|' },
    ] as const,
  },

  exportDialog: {
    title: 'Export Data',
    subtitle: (db: string) => `Extract tables from ${db}`,
    close: 'Close',
    format: 'Format',
    storagePath: 'Storage Path',
    selectPath: 'Select where to save...',
    selectTables: (n: number) => `Select Tables (${n})`,
    selectAll: 'Select All',
    clear: 'Clear',
    noTables: 'No tables found',
    includeSchema: 'Include DDL (Schema)',
    includeData: 'Include Insert Statements',
    cancel: 'Cancel',
    start: 'Start Export',
    success: 'Export Complete',
    failed: 'Export Failed',
    running: 'Exporting Data...',
    savedTo: (name: string) => `Saved to ${name}`,
    errorOccurred: 'An error occurred during export',
    processingTable: (table: string) => `Processing table: ${table}`,
    initializing: 'Initializing...',
    rowsExported: 'Rows Exported',
    fetchTables: 'Failed to fetch tables:',
    pathFailed: 'Path selection failed:',
    defaultName: 'export',
  },
} as const
