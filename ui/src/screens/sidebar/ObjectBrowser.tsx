// The selected connection's tables, views, functions and procedures: a search field, the list in
// sections with pins, and the settings menu in the footer. The list lays out only the lines in
// view, so a database of thousands of tables filters at typing speed.
import { ChevronDown, ChevronRight, Code, Eye, FileCode, Pin, PinOff, Search, Table, type LucideIcon } from 'lucide-react'
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import type { SidebarItem, SidebarItemType } from '../../api/records'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import {
  browserLines,
  browserSizes,
  groupItems,
  INITIALLY_OPEN,
  lineBox,
  lineHeight,
  lineOffsets,
  windowOf,
  type BrowserSizes,
  type Line,
  type SectionKey,
} from './browserRows'
import { SettingsMenu } from './SettingsMenu'

const ICONS: Record<SidebarItemType, LucideIcon> = { Table, View: Eye, Function: Code, Procedure: FileCode }

const NO_ITEMS: SidebarItem[] = []
// PostgreSQL's default schema: its items need no label.
const DEFAULT_SCHEMA = 'public'
const NO_PINS: string[] = []

interface RowProps {
  item: SidebarItem
  // Shown beside the name where the list spans several schemas, so equal names tell apart.
  schemaLabel: string | null
  pinned: boolean
  active: boolean
  sizes: BrowserSizes
  onOpen: (item: SidebarItem) => void
  onPin: (name: string) => void
}

const ItemRow = memo(function ItemRow({ item, schemaLabel, pinned, active, sizes, onOpen, onPin }: RowProps) {
  const Icon = ICONS[item.item_type]
  const opens = item.item_type === 'Table' || item.item_type === 'View'
  return (
    <div
      role="treeitem"
      aria-selected={active}
      data-testid="sidebar-item"
      data-name={item.name}
      data-type={item.item_type}
      data-schema={item.schema ?? ''}
      title={item.schema ? `${item.schema}.${item.name}` : item.name}
      tabIndex={opens ? 0 : -1}
      onClick={opens ? () => onOpen(item) : undefined}
      onKeyDown={
        opens
          ? (e) => {
              if (e.key === 'Enter' && e.target === e.currentTarget) onOpen(item)
            }
          : undefined
      }
      className={`group flex h-full items-center gap-2 pr-1 pl-5 select-none outline-none ${opens ? 'cursor-pointer' : 'cursor-default'} hover:bg-(--color-hover-surface) focus-visible:bg-(--color-hover-surface) ${
        active ? 'font-medium text-(--color-accent)' : 'text-(--color-text-primary)'
      }`}
      style={{ fontSize: sizes.rowFont, lineHeight: `${lineBox(sizes.rowFont)}px` }}
    >
      <Icon size={14} strokeWidth={1.75} aria-hidden="true" className={`shrink-0 ${active ? '' : 'text-(--color-text-muted)'}`} />
      <span className="min-w-0 flex-1 truncate">
        {item.name}
        {schemaLabel !== null && (
          <span data-testid="item-schema" className="ml-1.5 text-[0.85em] font-normal text-(--color-text-muted)">
            {schemaLabel}
          </span>
        )}
      </span>
      <button
        type="button"
        data-testid="pin-button"
        title={pinned ? T.sidebar.unpin : T.sidebar.pin}
        aria-label={pinned ? T.sidebar.unpin : T.sidebar.pin}
        aria-pressed={pinned}
        onClick={(e) => {
          e.stopPropagation()
          onPin(item.name)
        }}
        className={`h-5 w-5 shrink-0 items-center justify-center rounded hover:bg-(--color-surface-elevated) ${
          pinned ? 'flex text-(--color-accent)' : 'hidden text-(--color-text-muted) group-hover:flex'
        }`}
      >
        {pinned ? <PinOff size={12} aria-hidden="true" /> : <Pin size={12} aria-hidden="true" />}
      </button>
    </div>
  )
})

function SectionHeader({ line, sizes, onToggle }: { line: Extract<Line, { kind: 'header' }>; sizes: BrowserSizes; onToggle: (s: SectionKey) => void }) {
  const Chevron = line.open ? ChevronDown : ChevronRight
  return (
    <button
      type="button"
      data-testid={`section-${line.section}`}
      aria-expanded={line.open}
      onClick={() => onToggle(line.section)}
      className="flex h-full w-full items-center gap-1 px-2 text-left font-semibold text-(--color-text-secondary) hover:text-(--color-text-primary)"
      style={{ fontSize: sizes.headerFont, lineHeight: `${lineBox(sizes.headerFont)}px` }}
    >
      <Chevron size={12} aria-hidden="true" className="shrink-0" />
      <span className="truncate">{`${T.sidebar.sections[line.section]} (${line.count})`}</span>
    </button>
  )
}

// The height of the scrolling list as laid out, and where it is scrolled to.
function useViewport(ref: React.RefObject<HTMLDivElement | null>): [number, number, (e: React.UIEvent<HTMLDivElement>) => void] {
  const [height, setHeight] = useState(0)
  const [top, setTop] = useState(0)
  useLayoutEffect(() => {
    const el = ref.current
    if (!el) return
    setHeight(el.clientHeight)
    if (typeof ResizeObserver === 'undefined') return
    const ro = new ResizeObserver(() => setHeight(el.clientHeight))
    ro.observe(el)
    return () => ro.disconnect()
  }, [ref])
  const onScroll = useCallback((e: React.UIEvent<HTMLDivElement>) => setTop(e.currentTarget.scrollTop), [])
  return [height, top, onScroll]
}

type OpenSections = [ReadonlySet<SectionKey>, React.Dispatch<React.SetStateAction<ReadonlySet<SectionKey>>>]

function BrowserList({ connectionId, sections }: { connectionId: string; sections: OpenSections }) {
  const items = useUiStore((s) => s.sidebarItems[connectionId] ?? NO_ITEMS)
  const settings = useUiStore((s) => s.sidebarSettings[connectionId])
  const pins = useUiStore((s) => s.pinnedItems[connectionId] ?? NO_PINS)
  const search = useUiStore((s) => s.sidebarSearchTerm)
  const activeTable = useUiStore((s) => s.activeTable)
  // The schema of the shown table tab, so that only its own row of equal names lights up.
  const activeSchema = useUiStore((s) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId && t.connectionId === connectionId)
    return tab && tab.type === 'table' && tab.tableName === s.activeTable ? (tab.schema ?? null) : undefined
  })
  const activeDatabase = useUiStore((s) => s.activeDatabase)
  const appearance = useUiStore((s) => s.appearanceSettings.sidebars)
  const openTab = useUiStore((s) => s.openTab)
  const togglePinnedItem = useUiStore((s) => s.togglePinnedItem)
  const [open, setOpen] = sections

  const sizes = useMemo(() => browserSizes(appearance), [appearance])
  const groups = useMemo(() => groupItems(items, settings, search, pins), [items, settings, search, pins])
  const lines = useMemo(() => browserLines(groups, open), [groups, open])
  const { tops, total } = useMemo(() => lineOffsets(lines, sizes), [lines, sizes])
  const pinSet = useMemo(() => new Set(pins), [pins])
  const severalSchemas = useMemo(() => new Set(items.map((i) => i.schema)).size > 1, [items])

  const scroller = useRef<HTMLDivElement>(null)
  const [height, top, onScroll] = useViewport(scroller)
  // Before the first layout (and in a page without layout) draw a screenful.
  const [first, last] = windowOf(tops, total, top, height || globalThis.innerHeight || 800)

  const onOpen = useCallback(
    (item: SidebarItem) =>
      openTab({
        type: 'table',
        title: item.name,
        tableName: item.name,
        schema: item.schema,
        connectionId,
        ...(activeDatabase ? { database: activeDatabase } : {}),
        viewMode: 'data',
      }),
    [openTab, connectionId, activeDatabase],
  )
  const onPin = useCallback((name: string) => togglePinnedItem(connectionId, name), [togglePinnedItem, connectionId])
  const onToggle = useCallback(
    (section: SectionKey) =>
      setOpen((prev) => {
        const next = new Set(prev)
        if (next.has(section)) next.delete(section)
        else next.add(section)
        return next
      }),
    [setOpen],
  )

  const drawn: React.ReactNode[] = []
  for (let i = first; i < last; i++) {
    const line = lines[i]
    const h = lineHeight(line, sizes)
    let body: React.ReactNode
    let key: string
    if (line.kind === 'header') {
      key = `h:${line.section}`
      body = <SectionHeader line={line} sizes={sizes} onToggle={onToggle} />
    } else if (line.kind === 'item') {
      const it = line.item
      key = `i:${line.section}:${line.index}`
      const active = it.name === activeTable && (activeSchema === undefined || activeSchema === it.schema)
      const schemaLabel = severalSchemas && it.schema !== null && it.schema !== DEFAULT_SCHEMA ? it.schema : null
      body = <ItemRow item={it} schemaLabel={schemaLabel} pinned={pinSet.has(it.name)} active={active} sizes={sizes} onOpen={onOpen} onPin={onPin} />
    } else {
      key = 'sep'
      body = <div data-testid="pinned-separator" className="mx-2 mt-1 h-px bg-(--color-border)" />
    }
    drawn.push(
      <div key={key} className="absolute right-0 left-0" style={{ top: tops[i], height: h }} data-section={line.kind === 'separator' ? undefined : line.section}>
        {body}
      </div>,
    )
  }

  return (
    <div ref={scroller} onScroll={onScroll} data-testid="sidebar-list" role="tree" className="relative min-h-0 flex-1 overflow-y-auto" style={{ fontFamily: sizes.fontFamily }}>
      <div className="relative w-full" style={{ height: total }}>
        {drawn}
      </div>
    </div>
  )
}

function SearchField() {
  const search = useUiStore((s) => s.sidebarSearchTerm)
  const setSearch = useUiStore((s) => s.setSidebarSearchTerm)
  const appearance = useUiStore((s) => s.appearanceSettings.sidebars)
  return (
    <div className="relative shrink-0 px-2 pt-2 pb-1.5">
      <Search size={13} aria-hidden="true" className="pointer-events-none absolute top-1/2 left-4 mt-px -translate-y-1/2 text-(--color-text-muted)" />
      <input
        type="text"
        data-testid="sidebar-search"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        placeholder={T.sidebar.searchPlaceholder}
        aria-label={T.sidebar.searchPlaceholder}
        spellCheck={false}
        className="h-7 w-full rounded border border-(--color-border) bg-(--color-surface) pr-2 pl-7 text-(--color-text-primary) outline-none placeholder:text-(--color-text-muted) focus:border-(--color-accent)"
        style={{ fontFamily: appearance.fontFamily, fontSize: appearance.fontSize }}
      />
    </div>
  )
}

export function ObjectBrowser() {
  const connectionId = useUiStore((s) => s.selectedConnectionId)
  const refreshTrigger = useUiStore((s) => s.refreshTrigger)
  const fetchSidebarItems = useUiStore((s) => s.fetchSidebarItems)
  // Which sections are open belongs to the browser: shared by every connection while it stays
  // on screen, afresh when the sidebar is shown again.
  const sections = useState<ReadonlySet<SectionKey>>(INITIALLY_OPEN)

  // Asked when first shown and whenever the connection or the refresh counter changes, beside
  // the requests the store makes itself; the store keeps only the newest answer.
  useEffect(() => {
    if (connectionId !== null) void fetchSidebarItems(connectionId)
  }, [connectionId, refreshTrigger, fetchSidebarItems])

  if (connectionId === null) {
    return (
      <section data-testid="object-browser" className="flex h-full min-w-0 flex-1 items-center justify-center p-4 text-center text-xs text-(--color-text-muted)">
        <p data-testid="object-browser-empty">{T.sidebar.noConnection}</p>
      </section>
    )
  }
  return (
    <section data-testid="object-browser" className="flex h-full min-w-0 flex-1 flex-col bg-(--color-sidebar)">
      <SearchField />
      <BrowserList connectionId={connectionId} sections={sections} />
      <SettingsMenu connectionId={connectionId} />
    </section>
  )
}
