// One query tab: the SQL editor above, the streamed results of its runs below. Everything it shows
// lives in its tab's state, so leaving and coming back shows the same; leaving cancels a run.
import { Play, Square, Wand2 } from 'lucide-react'
import { Group, Panel, Separator } from 'react-resizable-panels'
import { memo, useCallback, useEffect, useRef, useState } from 'react'
import { AiPopover } from '../../components/ai-popover/AiPopover'
import { ResultsGrid } from '../../components/results-grid/ResultsGrid'
import { SqlEditor, type SqlEditorControl } from '../../components/sql-editor/SqlEditor'
import { useUiStore } from '../../store/uiStore'
import { T } from '../../texts'
import { beautify } from './loadFormatter'
import { completionLine, formatElapsed, isDdl, statusText, timeOfDay } from './runReport'
import { useStreamingQuery, type RunEnd } from './streamingQuery'

export interface QueryTabProps {
  tabId: string
  initialQuery: string
  connectionId: string
}

type QueryView = 'data' | 'message'
const Q = T.query

const TOOL =
  'flex h-7 items-center gap-1.5 rounded px-2 text-xs font-semibold hover:bg-(--color-hover-surface) disabled:cursor-default disabled:opacity-40 disabled:hover:bg-transparent'

function useElapsedCounter(initial: number) {
  const [elapsed, setElapsed] = useState(initial)
  const value = useRef(initial)
  const timer = useRef<ReturnType<typeof setInterval> | null>(null)
  const stop = useCallback((): number => {
    if (timer.current !== null) clearInterval(timer.current)
    timer.current = null
    return value.current
  }, [])
  const restart = useCallback(() => {
    stop()
    value.current = 0
    setElapsed(0)
    timer.current = setInterval(() => {
      value.current += 100
      setElapsed(value.current)
    }, 100)
  }, [stop])
  useEffect(() => () => void stop(), [stop])
  return { elapsed, restart, stop }
}

export const QueryTab = memo(function QueryTab({ tabId, initialQuery, connectionId }: QueryTabProps) {
  // What the tab showed when it was last mounted; its rows go to the stream alone, so that a new
  // run or closing the tab lets them go.
  const [saved] = useState(() => {
    const tab = useUiStore.getState().tabs.find((t) => t.id === tabId)
    return tab && { ...tab, rows: undefined }
  })
  const updateTab = useUiStore((s) => s.updateTab)
  const setSelectedRow = useUiStore((s) => s.setSelectedRow)
  const selectedRowIndex = useUiStore((s) => s.tabs.find((t) => t.id === tabId)?.selectedRowIndex)
  const kind = useUiStore((s) => s.savedConnections.find((c) => c.id === connectionId)?.type ?? null)

  // The tab's copy of the text, kept for showing the tab again; runs read the editor's document.
  const [query, setQuery] = useState(saved?.query ?? initialQuery)
  const editor = useRef<SqlEditorControl>(null)
  const documentText = useCallback(() => editor.current?.text() ?? '', [])
  const [viewMode, setViewMode] = useState<QueryView>(saved?.viewMode === 'message' ? 'message' : 'data')
  const [messages, setMessages] = useState<string[]>(saved?.messages ?? [])
  const { elapsed, restart: restartCounter, stop: stopTimer } = useElapsedCounter(saved?.elapsedTime ?? 0)
  const stream = useStreamingQuery(connectionId, () => {
    const tab = useUiStore.getState().tabs.find((t) => t.id === tabId)
    return { rows: tab?.rows, columns: tab?.columns, stats: tab?.stats, stoppedAfter: tab?.stoppedAfter }
  })

  useEffect(() => updateTab(tabId, { query, viewMode, messages }), [updateTab, tabId, query, viewMode, messages])
  // `rows` grows in place: the version says when it did.
  useEffect(
    () =>
      updateTab(tabId, {
        rows: stream.rows,
        columns: stream.columns,
        stats: stream.stats ?? undefined,
        stoppedAfter: stream.stoppedAfter ?? undefined,
      }),
    [updateTab, tabId, stream, stream.version, stream.rows, stream.columns, stream.stats, stream.stoppedAfter],
  )

  const stopCounter = useCallback(() => updateTab(tabId, { elapsedTime: stopTimer() }), [updateTab, tabId, stopTimer])

  const typed = useCallback((text: string) => setQuery(text), [])
  // A change from outside the editor: into the document, and into the tab's copy.
  const replaceText = useCallback((text: string) => {
    editor.current?.replace(text)
    setQuery(text)
  }, [])

  // Exactly once per run that completes or fails; `sql` is what ran, `whole` the editor's text
  // when it started.
  const report = useCallback(
    (end: RunEnd, sql: string, whole: string) => {
      stopCounter()
      const t = timeOfDay()
      if (end.kind === 'error') {
        setMessages((m) => [...m, Q.logError(t, end.text)])
        setViewMode('message')
        return
      }
      if (end.kind === 'too-large') {
        setMessages((m) => [...m, Q.logTooLarge(t, end.rows)])
        return
      }
      const { stats } = end
      const s = useUiStore.getState()
      if (isDdl(sql)) s.triggerRefresh()
      setMessages((m) => [...m, completionLine(stats, sql, t)])
      s.addToHistory({
        sql: whole,
        connectionId,
        ...(s.activeDatabase === null ? {} : { database: s.activeDatabase }),
        executionTimeMs: stats.time,
        rowsAffected: stats.affectedRows ? stats.affectedRows : stats.rows,
      })
    },
    [stopCounter, connectionId],
  )

  const start = useCallback(
    (sql: string, line: string) => {
      if (sql.trim() === '') return
      const whole = documentText()
      setMessages([line])
      setViewMode('data')
      // A new result: no row of it is chosen yet.
      setSelectedRow(tabId, undefined)
      restartCounter()
      void stream.runQuery(sql, (end) => report(end, sql, whole))
    },
    [restartCounter, stream, report, setSelectedRow, tabId, documentText],
  )

  const runAll = useCallback(() => start(documentText(), Q.logExecutingAll(timeOfDay())), [start, documentText])
  const runSelection = useCallback(
    (selected: string) => start(selected !== '' ? selected : documentText(), Q.logExecuting(timeOfDay())),
    [start, documentText],
  )
  const cancel = useCallback(() => {
    void stream.cancelQuery()
    stopCounter()
  }, [stream, stopCounter])

  const format = useCallback(async () => {
    const text = documentText()
    try {
      const out = await beautify(text, kind)
      // Text typed while the formatter loaded wins.
      if (documentText() === text) replaceText(out)
    } catch (e) {
      console.error(Q.formatFailed, e)
    }
  }, [kind, documentText, replaceText])

  const selectRow = useCallback((i: number) => setSelectedRow(tabId, i), [setSelectedRow, tabId])
  const { rows, columns, isLoading, error, stats, stoppedAfter } = stream

  return (
    <section data-testid="query-tab" data-tab-id={tabId} className="flex h-full w-full flex-col bg-(--color-background)">
      <div data-testid="query-toolbar" className="flex h-9 shrink-0 items-center gap-1 border-b border-(--color-border) bg-(--color-surface) px-2">
        <button type="button" data-testid="query-run" title={Q.runTooltip} disabled={isLoading} onClick={runAll} className={`${TOOL} text-[#22c55e]`}>
          <Play size={14} fill="currentColor" strokeWidth={1.5} />
          {Q.run}
        </button>
        {isLoading && (
          <button type="button" data-testid="query-stop" title={Q.stopTooltip} onClick={cancel} className={`${TOOL} text-[#ef4444]`}>
            <Square size={12} fill="currentColor" strokeWidth={1.5} />
            {Q.stop}
          </button>
        )}
        <button type="button" data-testid="query-beautify" title={Q.beautifyTooltip} onClick={() => void format()} className={`${TOOL} text-(--color-text-secondary)`}>
          <Wand2 size={14} strokeWidth={1.75} />
          {Q.beautify}
        </button>
        <span className="mx-1 h-5 w-px shrink-0 bg-(--color-border-strong)" aria-hidden="true" />
        <AiPopover connectionId={connectionId} onSqlGenerated={replaceText} />
      </div>
      <Group orientation="vertical" id={`query-panels-${tabId}`} className="min-h-0 flex-1">
        <Panel id="query-editor-panel" defaultSize="50%" minSize="10%" className="min-h-0">
          <SqlEditor ref={editor} value={query} kind={kind} onChange={typed} onRun={runSelection} onRunAll={runAll} onCancel={cancel} />
        </Panel>
        <Separator id="query-resizer" className="h-px shrink-0 bg-(--color-border-strong) outline-none hover:bg-(--color-accent) data-[separator=active]:bg-(--color-accent)" />
        <Panel id="query-results-panel" defaultSize="50%" minSize="10%" className="flex min-h-0 flex-col">
          <div data-testid="results-header" className="flex h-8 shrink-0 items-center justify-between border-b border-(--color-border) bg-(--color-surface) px-2">
            <div className="flex gap-1" role="group">
              {(['data', 'message'] as const).map((m) => (
                <button
                  key={m}
                  type="button"
                  data-testid={`query-view-${m}`}
                  aria-pressed={viewMode === m}
                  onClick={() => setViewMode(m)}
                  className={`rounded px-2 py-0.5 text-[11px] font-semibold tracking-wide ${
                    viewMode === m ? 'bg-(--color-surface-elevated) text-(--color-text-primary)' : 'text-(--color-text-muted) hover:text-(--color-text-secondary)'
                  }`}
                >
                  {m === 'data' ? Q.viewData : Q.viewMessage}
                </button>
              ))}
            </div>
            <div data-testid="query-status" className="flex items-center gap-2 font-mono text-xs text-(--color-text-secondary)">
              {isLoading ? (
                <>
                  <span data-testid="query-elapsed">{formatElapsed(elapsed)}</span>
                  <span>{Q.loading(rows.length)}</span>
                </>
              ) : stats !== null ? (
                <span>{statusText(stats, rows.length)}</span>
              ) : stoppedAfter !== null ? (
                <span data-testid="query-stopped" className="text-right text-[11px] leading-tight text-[#f59e0b]">
                  {Q.tooLarge(stoppedAfter)}
                </span>
              ) : null}
            </div>
          </div>
          <div data-testid="results-area" className="min-h-0 flex-1">
            {viewMode === 'data' ? (
              rows.length > 0 || columns.length > 0 ? (
                <ResultsGrid
                  columns={columns}
                  data={rows}
                  dataVersion={stream.version}
                  isLoadingMore={isLoading}
                  selectedRowIndex={selectedRowIndex}
                  onSelectRow={selectRow}
                />
              ) : (
                <div data-testid="results-placeholder" className="flex h-full flex-col items-center justify-center gap-2 p-4 text-center text-sm text-(--color-text-muted)">
                  <span>{isLoading ? Q.running : Q.idle}</span>
                  {!isLoading && error !== null && (
                    <span data-testid="results-error" className="max-w-full break-words whitespace-pre-wrap text-[#ef4444] select-text">
                      {error}
                    </span>
                  )}
                </div>
              )
            ) : (
              <div data-testid="message-log" className="h-full overflow-auto p-3 font-mono text-xs break-words whitespace-pre-wrap text-(--color-text-primary) select-text">
                {messages.length > 0 ? messages.join('\n') : <span className="text-(--color-text-muted)">{Q.noMessages}</span>}
              </div>
            )}
          </div>
        </Panel>
      </Group>
    </section>
  )
})
