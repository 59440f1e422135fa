import { EditorView } from '@codemirror/view'
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { loadEditorKit } from '../../components/sql-editor/SqlEditor'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { useElementSize } from '../../test/layout'
import { loadFormatter } from './loadFormatter'
import { QueryTab } from './QueryTab'

const CONN = '66666666-6666-4666-8666-666666666666'
let shell: FakeShell
let tabId: string

useElementSize()

// The editor and the formatter are chunks of their own: loaded once for the file here, so no
// test's waits include the first import (which on a busy machine takes seconds).
beforeAll(async () => {
  await Promise.all([loadEditorKit(), loadFormatter()])
}, 60_000)

beforeEach(() => {
  localStorage.clear()
  resetUiStore()
  shell = installFakeShell({
    commands: {
      execute_query_streaming: () => null,
      cancel_query: () => null,
      get_sidebar_items: () => [],
      switch_database: () => null,
      text_to_sql: () => 'SELECT 42',
    },
  })
  const s = useUiStore.getState()
  s.addConnection({ id: CONN, name: 'pg', type: 'Postgres' })
  s.selectConnection(CONN)
  s.openTab({ type: 'query', title: 'SQL Query', connectionId: CONN, query: '' })
  tabId = useUiStore.getState().activeTabId!
})
afterEach(() => {
  cleanup()
  shell.uninstall()
  vi.useRealTimers()
})

const tab = () => useUiStore.getState().tabs.find((t) => t.id === tabId)!
const lastRun = () => shell.calls('execute_query_streaming').at(-1)!.args as { queryId: string; sql: string }
const flushFrames = () => act(async () => void (await new Promise((r) => requestAnimationFrame(() => r(null)))))

async function mount() {
  const r = render(<QueryTab tabId={tabId} initialQuery="" connectionId={CONN} />)
  await waitFor(() => expect(screen.queryByTestId('sql-editor-loading')).toBeNull())
  const view = EditorView.findFromDOM(screen.getByTestId('sql-editor').querySelector('.cm-editor') as HTMLElement)!
  return { ...r, view }
}

function type(view: EditorView, text: string) {
  act(() => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }))
}

function key(view: EditorView, init: KeyboardEventInit) {
  act(() => void view.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })))
}

async function complete(rows: unknown[][], columns: string[], affected = 0) {
  const { queryId } = lastRun()
  await act(async () => {
    shell.deliver('query-metadata', { query_id: queryId, columns })
    shell.deliver('query-batch', { query_id: queryId, rows })
    shell.deliver('query-complete', { query_id: queryId, execution_time_ms: 9, total_rows: rows.length, affected_rows: affected })
  })
}

// Polls with real timeouts: some tests fake the interval timer.
async function started(n: number) {
  await act(async () => {
    for (let i = 0; i < 100 && shell.calls('execute_query_streaming').length < n; i++) await new Promise((r) => setTimeout(r, 5))
  })
  expect(shell.calls('execute_query_streaming')).toHaveLength(n)
}

describe('QueryTab', () => {
  it('RUN streams the rows into the grid, logs the completion line and records the history', async () => {
    // The counter would move on by itself on a slow machine before the status is read.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { view } = await mount()
    expect(screen.getByText('Execute a query to see results')).toBeTruthy()
    type(view, 'SELECT * FROM t')
    expect(tab().query).toBe('SELECT * FROM t')
    fireEvent.click(screen.getByTestId('query-run'))
    await started(1)
    expect(lastRun().sql).toBe('SELECT * FROM t')
    expect(screen.getByTestId('query-status').textContent).toMatch(/^0ms⏳ Loading\.\.\. 0 rows$/)
    expect(screen.getByTestId('query-stop')).toBeTruthy()
    expect((screen.getByTestId('query-run') as HTMLButtonElement).disabled).toBe(true)
    await complete([[1, 'a'], [2, null]], ['id', 'name'])
    expect(screen.getAllByTestId('results-row')).toHaveLength(2)
    fireEvent.click(screen.getAllByTestId('results-row')[1])
    expect(tab().selectedRowIndex).toBe(1)
    expect(screen.getAllByTestId('results-row')[1].getAttribute('aria-selected')).toBe('true')
    expect(screen.getByTestId('query-status').textContent).toBe('9ms ✓ 2 / 2 rows')
    expect(screen.queryByTestId('query-stop')).toBeNull()
    expect(tab().messages).toHaveLength(2)
    expect(tab().messages![0]).toMatch(/^\[.+\] Executing query\.\.\.$/)
    expect(tab().messages![1]).toMatch(/^\[.+\] Query complete: 2 rows fetched in 9ms$/)
    expect(useUiStore.getState().queryHistory).toMatchObject([{ sql: 'SELECT * FROM t', connectionId: CONN, executionTimeMs: 9, rowsAffected: 2 }])
    expect(tab().rows).toEqual([[1, 'a'], [2, null]])
    expect(tab().stats).toEqual({ time: 9, rows: 2, totalRows: 2, affectedRows: 0 })
    // Typing afterwards adds no line and no entry.
    type(view, 'SELECT 2')
    expect(tab().messages).toHaveLength(2)
    expect(useUiStore.getState().queryHistory).toHaveLength(1)
    // A new run chooses no row of its result.
    fireEvent.click(screen.getByTestId('query-run'))
    await started(2)
    expect(tab().selectedRowIndex).toBeUndefined()
  })

  it('RUN with a blank text does nothing, not even a log line', async () => {
    const { view } = await mount()
    type(view, '  \n ')
    fireEvent.click(screen.getByTestId('query-run'))
    await act(async () => {})
    expect(shell.calls('execute_query_streaming')).toHaveLength(0)
    expect(tab().messages).toEqual([])
  })

  it('Ctrl+Enter runs the selection, Meta+Enter the whole text; history keeps the whole text', async () => {
    const { view } = await mount()
    type(view, 'SELECT 1;\nSELECT 2')
    act(() => view.dispatch({ selection: { anchor: 10, head: 18 } }))
    key(view, { key: 'Enter', ctrlKey: true })
    await started(1)
    expect(lastRun().sql).toBe('SELECT 2')
    expect(tab().messages![0]).toMatch(/\] Executing\.\.\.$/)
    await complete([[2]], ['?column?'])
    expect(useUiStore.getState().queryHistory[0].sql).toBe('SELECT 1;\nSELECT 2')
    act(() => view.dispatch({ selection: { anchor: 0 } }))
    key(view, { key: 'Enter', metaKey: true })
    await started(2)
    expect(lastRun().sql).toBe('SELECT 1;\nSELECT 2')
    key(view, { key: 'Enter', ctrlKey: true, shiftKey: true })
    await started(3)
    expect(tab().messages![0]).toMatch(/\] Executing query\.\.\.$/)
  })

  it('a key press during a run cancels it and starts anew; the counter restarts', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { view } = await mount()
    type(view, 'SELECT pg_sleep(10)')
    key(view, { key: 'Enter', ctrlKey: true })
    await started(1)
    act(() => void vi.advanceTimersByTime(300))
    expect(screen.getByTestId('query-elapsed').textContent).toBe('300ms')
    const first = lastRun().queryId
    key(view, { key: 'Enter', ctrlKey: true })
    await started(2)
    expect(shell.calls('cancel_query').map((c) => c.args.queryId)).toEqual([first])
    expect(lastRun().queryId).not.toBe(first)
    expect(screen.getByTestId('query-elapsed').textContent).toBe('0ms')
    act(() => void vi.advanceTimersByTime(200))
    expect(screen.getByTestId('query-elapsed').textContent).toBe('200ms')
    key(view, { key: '.', ctrlKey: true })
    await act(async () => {})
    expect(shell.calls('cancel_query')).toHaveLength(2)
    expect(screen.queryByTestId('query-stop')).toBeNull()
    expect(tab().elapsedTime).toBe(200)
  })

  it('the history holds the text of the run’s start, not what was typed during it (and DDL reads what ran)', async () => {
    const { view } = await mount()
    type(view, '-- note\nCREATE TABLE z(a INT)')
    fireEvent.click(screen.getByTestId('query-run'))
    await started(1)
    type(view, 'SELECT typed during the run')
    const before = useUiStore.getState().refreshTrigger
    await complete([], [])
    expect(useUiStore.getState().refreshTrigger).toBe(before + 1)
    expect(useUiStore.getState().queryHistory[0].sql).toBe('-- note\nCREATE TABLE z(a INT)')
    expect(tab().messages!.at(-1)).toMatch(/\] Query executed successfully in 9ms\.$/)
    expect(screen.getByTestId('query-status').textContent).toBe('9ms ✓ Success')
  })

  it('a failure logs the database’s text once, shows the MESSAGE view and records nothing', async () => {
    const { view } = await mount()
    type(view, 'SELEC 1')
    fireEvent.click(screen.getByTestId('query-run'))
    await started(1)
    const before = useUiStore.getState().refreshTrigger
    await act(async () => shell.deliver('query-error', { query_id: lastRun().queryId, error: 'syntax error at or near "SELEC"' }))
    expect(screen.getByTestId('message-log').textContent).toMatch(/Executing query\.\.\.\n\[.+\] Error: syntax error at or near "SELEC"$/)
    expect(useUiStore.getState().queryHistory).toEqual([])
    expect(useUiStore.getState().refreshTrigger).toBe(before)
    fireEvent.click(screen.getByTestId('query-view-data'))
    expect(screen.getByTestId('results-error').textContent).toBe('syntax error at or near "SELEC"')
    expect(screen.getByTestId('query-status').textContent).toBe('')
  })

  it('STOP keeps the rows so far, adds no line or entry and shows no summary', async () => {
    const { view } = await mount()
    type(view, 'SELECT 1')
    fireEvent.click(screen.getByTestId('query-run'))
    await started(1)
    const { queryId } = lastRun()
    await act(async () => {
      shell.deliver('query-metadata', { query_id: queryId, columns: ['n'] })
      shell.deliver('query-batch', { query_id: queryId, rows: [[1]] })
    })
    await flushFrames()
    fireEvent.click(screen.getByTestId('query-stop'))
    await act(async () => shell.deliver('query-complete', { query_id: queryId, execution_time_ms: 1, total_rows: 1, affected_rows: 0 }))
    expect(screen.getAllByTestId('results-row')).toHaveLength(1)
    expect(tab().messages).toHaveLength(1)
    expect(useUiStore.getState().queryHistory).toEqual([])
    expect(screen.getByTestId('query-status').textContent).toBe('')
  })

  it('a result larger than the window can hold stops with one line in the log and the status, its rows kept', async () => {
    // A machine of 4000 bytes: the page may hold 1000 bytes of rows, a few rows of one long text.
    Object.defineProperty(globalThis, '__tavrinoHost', { value: { memoryBytes: 4000 }, configurable: true })
    try {
      const { view } = await mount()
      type(view, 'SELECT big')
      fireEvent.click(screen.getByTestId('query-run'))
      await started(1)
      const { queryId } = lastRun()
      const row = ['x'.repeat(100)]
      await act(async () => {
        shell.deliver('query-metadata', { query_id: queryId, columns: ['s'] })
        shell.deliver('query-batch', { query_id: queryId, rows: Array.from({ length: 10 }, () => row) })
      })
      const kept = tab().rows!.length
      expect(kept).toBeGreaterThan(0)
      expect(kept).toBeLessThan(10)
      const stopped = `Stopped after ${kept} rows: the result is larger than the window can hold. Narrow the query, or export it.`
      expect(shell.calls('cancel_query').map((c) => c.args.queryId)).toEqual([queryId])
      expect(screen.getByTestId('query-status').textContent).toBe(stopped)
      expect(screen.getAllByTestId('results-row')).toHaveLength(kept)
      expect(screen.queryByTestId('query-stop')).toBeNull()
      expect(tab().messages).toHaveLength(2)
      expect(tab().messages![1]).toMatch(new RegExp(`^\\[.+\\] ${stopped.replace(/[.]/g, '\\.')}$`))
      expect(useUiStore.getState().queryHistory).toEqual([])
      // Later events of the stopped run add nothing.
      await act(async () => shell.deliver('query-complete', { query_id: queryId, execution_time_ms: 1, total_rows: 10, affected_rows: 0 }))
      expect(tab().messages).toHaveLength(2)
    } finally {
      delete (globalThis as { __tavrinoHost?: unknown }).__tavrinoHost
    }
  })

  it('leaving the tab cancels its run; coming back shows the same text, rows, log and summary', async () => {
    const first = await mount()
    type(first.view, 'SELECT 5')
    fireEvent.click(screen.getByTestId('query-run'))
    await started(1)
    await complete([[5]], ['n'])
    fireEvent.click(screen.getByTestId('query-view-message'))
    first.unmount()
    const again = await mount()
    expect(again.view.state.doc.toString()).toBe('SELECT 5')
    expect(screen.getByTestId('message-log').textContent).toMatch(/Query complete: 1 rows fetched in 9ms$/)
    fireEvent.click(screen.getByTestId('query-view-data'))
    expect(screen.getByTestId('query-status').textContent).toBe('9ms ✓ 1 / 1 rows')
    expect(screen.getAllByTestId('results-row')).toHaveLength(1)
    // A run in flight when the tab goes away is cancelled and reports nothing.
    fireEvent.click(screen.getByTestId('query-run'))
    await started(2)
    const running = lastRun().queryId
    again.unmount()
    expect(shell.calls('cancel_query').map((c) => c.args.queryId)).toEqual([running])
    shell.deliver('query-complete', { query_id: running, execution_time_ms: 1, total_rows: 0, affected_rows: 0 })
    expect(useUiStore.getState().queryHistory).toHaveLength(1)
  })

  it('BEAUTIFY formats in the connection’s dialect as one undoable edit; the AI answer lands in the editor unrun', async () => {
    const { view } = await mount()
    type(view, "select a::text, b->>'k' from t")
    fireEvent.click(screen.getByTestId('query-beautify'))
    await waitFor(() => expect(tab().query).toBe("SELECT\n  a::text,\n  b ->> 'k'\nFROM\n  t"))
    expect(view.state.doc.toString()).toBe("SELECT\n  a::text,\n  b ->> 'k'\nFROM\n  t")
    const { undo } = await import('@codemirror/commands')
    act(() => void undo(view))
    expect(view.state.doc.toString()).toBe("select a::text, b->>'k' from t")
    fireEvent.click(screen.getByTestId('ai-button'))
    fireEvent.change(screen.getByTestId('ai-prompt'), { target: { value: 'answer' } })
    fireEvent.keyDown(screen.getByTestId('ai-prompt'), { key: 'Enter' })
    await waitFor(() => expect(view.state.doc.toString()).toBe('SELECT 42'))
    expect(shell.calls('execute_query_streaming')).toHaveLength(0)
  })

  it('a formatting failure keeps the text and writes to the console', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { view } = await mount()
    type(view, 'select `x` from t')
    fireEvent.click(screen.getByTestId('query-beautify'))
    await waitFor(() => expect(err).toHaveBeenCalled())
    expect(err.mock.calls[0][0]).toBe('Failed to format SQL:')
    expect(view.state.doc.toString()).toBe('select `x` from t')
    err.mockRestore()
  })
})
