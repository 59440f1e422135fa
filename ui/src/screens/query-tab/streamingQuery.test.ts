import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell, type Sent } from '../../test/fakeShell'
import { heldRowsBudget, rowBytes, rowsBytes } from './heldRows'
import { StreamingQuery, type FrameScheduler, type RunEnd } from './streamingQuery'

const CONN = '33333333-3333-4333-8333-333333333333'

// Frames run only when the test says so.
function manualFrames() {
  const pending = new Map<number, () => void>()
  let next = 1
  const frames: FrameScheduler = {
    request: (cb) => (pending.set(next, cb), next++),
    cancel: (h) => void pending.delete(h),
  }
  return {
    frames,
    pending: () => pending.size,
    run() {
      const cbs = [...pending.values()]
      pending.clear()
      cbs.forEach((cb) => cb())
    },
  }
}

let shell: FakeShell
let cancelAnswer: (() => void) | null
let executeAnswer: (args: Record<string, unknown>) => unknown
const ids = () => shell.calls('execute_query_streaming').map((c) => c.args.queryId as string)

beforeEach(() => {
  cancelAnswer = null
  executeAnswer = () => null
  shell = installFakeShell({
    commands: {
      execute_query_streaming: (a) => executeAnswer(a),
      cancel_query: () => (cancelAnswer === null ? null : new Promise<null>((r) => (cancelAnswer = () => r(null)))),
    },
  })
})
afterEach(() => shell.uninstall())

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve()
  await new Promise((r) => setTimeout(r, 0))
}

function make(initial = {}, budget?: number) {
  const f = manualFrames()
  const changed = vi.fn()
  const q = new StreamingQuery(CONN, initial, changed, f.frames, budget)
  q.start()
  return { q, f, changed }
}

describe('StreamingQuery', () => {
  it('starts from the tab’s saved rows, columns and stats', () => {
    const rows = [[1, 'a']]
    const { q } = make({ rows, columns: ['id', 'name'], stats: { time: 3, rows: 1, totalRows: 1, affectedRows: 0 } })
    expect(q.rows).toBe(rows)
    expect(q.columns).toEqual(['id', 'name'])
    expect(q.stats).toEqual({ time: 3, rows: 1, totalRows: 1, affectedRows: 0 })
    expect(q.isLoading).toBe(false)
  })

  it('registers its four listeners before it sends the query, and makes the id current first', async () => {
    const { q } = make()
    let seenBeforeAnswer: string | null = null
    executeAnswer = (a) => {
      // An event sent before the start call answers is kept.
      shell.deliver('query-metadata', { query_id: a.queryId, columns: ['x'] })
      seenBeforeAnswer = q.columns.join()
      return null
    }
    await q.runQuery('SELECT 1')
    const order = shell.sent.map((m: Sent) => m.cmd ?? `${m.op}:${m.args.event ?? ''}`)
    const exec = order.indexOf('execute_query_streaming')
    for (const e of ['query-metadata', 'query-batch', 'query-complete', 'query-error']) {
      const at = order.indexOf(`event.listen:${e}`)
      expect(at).toBeGreaterThanOrEqual(0)
      expect(at).toBeLessThan(exec)
    }
    expect(seenBeforeAnswer).toBe('x')
    expect(ids()[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    expect(shell.calls('execute_query_streaming')[0].args).toMatchObject({ connectionId: CONN, sql: 'SELECT 1' })
  })

  it('draws the batches of one frame in one update, in arrival order, appending in place', async () => {
    const { q, f } = make()
    await q.runQuery('SELECT')
    const [id] = ids()
    const rowsBefore = q.rows
    shell.deliver('query-batch', { query_id: id, rows: [[1], [2]] })
    shell.deliver('query-batch', { query_id: id, rows: [[3]] })
    expect(q.rows).toEqual([])
    expect(f.pending()).toBe(1)
    const v = q.version
    f.run()
    expect(q.rows).toEqual([[1], [2], [3]])
    expect(q.version).toBe(v + 1)
    shell.deliver('query-batch', { query_id: id, rows: [[4]] })
    f.run()
    // The same list grew: no copy of what was drawn before.
    expect(q.rows).toBe(rowsBefore)
    expect(q.rows).toHaveLength(4)
  })

  it('ignores events of another query id, also when nothing runs', async () => {
    const { q, f } = make()
    const other = '44444444-4444-4444-8444-444444444444'
    shell.deliver('query-batch', { query_id: other, rows: [[9]] })
    await q.runQuery('SELECT')
    const ends: RunEnd[] = []
    await q.runQuery('SELECT 2', (e) => ends.push(e))
    shell.deliver('query-metadata', { query_id: other, columns: ['z'] })
    shell.deliver('query-batch', { query_id: other, rows: [[9]] })
    shell.deliver('query-complete', { query_id: other, execution_time_ms: 1, total_rows: 1, affected_rows: 0 })
    shell.deliver('query-error', { query_id: other, error: 'no' })
    f.run()
    expect(q.rows).toEqual([])
    expect(q.columns).toEqual([])
    expect(q.isLoading).toBe(true)
    expect(q.error).toBeNull()
    expect(ends).toEqual([])
  })

  it('reports a completed run once, flushing its rows first', async () => {
    const { q, f } = make()
    const ends: RunEnd[] = []
    await q.runQuery('SELECT', (e) => ends.push(e))
    const [id] = ids()
    shell.deliver('query-metadata', { query_id: id, columns: ['n'] })
    shell.deliver('query-batch', { query_id: id, rows: [[1]] })
    shell.deliver('query-complete', { query_id: id, execution_time_ms: 12, total_rows: 1, affected_rows: 0 })
    shell.deliver('query-complete', { query_id: id, execution_time_ms: 12, total_rows: 1, affected_rows: 0 })
    shell.deliver('query-error', { query_id: id, error: 'late' })
    expect(q.rows).toEqual([[1]])
    expect(f.pending()).toBe(0)
    expect(q.stats).toEqual({ time: 12, rows: 1, totalRows: 1, affectedRows: 0 })
    expect(q.isLoading).toBe(false)
    expect(q.error).toBeNull()
    expect(ends).toEqual([{ kind: 'complete', stats: { time: 12, rows: 1, totalRows: 1, affectedRows: 0 } }])
  })

  it.each([
    { name: 'a query-error', fail: (id: string) => shell.deliver('query-error', { query_id: id, error: 'syntax error at or near "SELEC"' }), text: 'syntax error at or near "SELEC"' },
    { name: 'a rejected start', fail: null, text: 'Missing required argument: sql' },
  ])('fails once with the text of $name', async ({ fail, text }) => {
    const { q } = make()
    if (!fail) executeAnswer = () => Promise.reject(text)
    const ends: RunEnd[] = []
    await q.runQuery('SELEC 1', (e) => ends.push(e))
    if (fail) fail(ids()[0])
    expect(q.error).toBe(text)
    expect(q.isLoading).toBe(false)
    expect(q.stats).toBeNull()
    expect(ends).toEqual([{ kind: 'error', text }])
  })

  it('a second run cancels the first on the core before it starts, and hears nothing of the first', async () => {
    const { q, f } = make()
    const first: RunEnd[] = []
    await q.runQuery('SELECT slow', (e) => first.push(e))
    const [a] = ids()
    shell.deliver('query-batch', { query_id: a, rows: [['a1']] })
    f.run()
    await q.runQuery('SELECT fast')
    const [, b] = ids()
    const order = shell.calls().map((c) => `${c.cmd}:${(c.args.queryId as string).slice(0, 8)}`)
    expect(order).toEqual([`execute_query_streaming:${a.slice(0, 8)}`, `cancel_query:${a.slice(0, 8)}`, `execute_query_streaming:${b.slice(0, 8)}`])
    expect(b).not.toBe(a)
    shell.deliver('query-batch', { query_id: a, rows: [['a2']] })
    shell.deliver('query-complete', { query_id: a, execution_time_ms: 1, total_rows: 2, affected_rows: 0 })
    shell.deliver('query-batch', { query_id: b, rows: [['b1']] })
    f.run()
    expect(q.rows).toEqual([['b1']])
    expect(q.isLoading).toBe(true)
    expect(first).toEqual([])
  })

  it('of runs pressed while a cancel is still answering, only the newest starts', async () => {
    const { q } = make()
    await q.runQuery('SELECT 1')
    cancelAnswer = () => {}
    const r2 = q.runQuery('SELECT 2')
    const r3 = q.runQuery('SELECT 3')
    const r4 = q.runQuery('SELECT 4')
    await settle()
    expect(shell.calls('cancel_query')).toHaveLength(1)
    expect(shell.calls('execute_query_streaming')).toHaveLength(1)
    cancelAnswer!()
    await Promise.all([r2, r3, r4])
    const sqls = shell.calls('execute_query_streaming').map((c) => c.args.sql)
    expect(sqls).toEqual(['SELECT 1', 'SELECT 4'])
  })

  it('a stop keeps the rows received, those still buffered included, and reports nothing', async () => {
    const { q, f } = make()
    const ends: RunEnd[] = []
    await q.runQuery('SELECT', (e) => ends.push(e))
    const [id] = ids()
    shell.deliver('query-batch', { query_id: id, rows: [[1]] })
    f.run()
    shell.deliver('query-batch', { query_id: id, rows: [[2]] })
    await q.cancelQuery()
    expect(shell.calls('cancel_query')[0].args).toEqual({ queryId: id })
    expect(q.isLoading).toBe(false)
    f.run()
    expect(q.rows).toEqual([[1], [2]])
    shell.deliver('query-complete', { query_id: id, execution_time_ms: 1, total_rows: 2, affected_rows: 0 })
    expect(q.stats).toBeNull()
    expect(ends).toEqual([])
  })

  it('a rejected cancel is written to the console only', async () => {
    const { q } = make()
    await q.runQuery('SELECT')
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.uninstall()
    shell = installFakeShell({ commands: { cancel_query: () => Promise.reject('Query not found') } })
    await q.cancelQuery()
    expect(err).toHaveBeenCalledWith('Failed to cancel query:', 'Query not found')
    expect(q.isLoading).toBe(false)
    err.mockRestore()
  })

  it('destroying it cancels the run, drops the buffer and removes the listeners', async () => {
    const { q, f, changed } = make()
    await q.runQuery('SELECT')
    const [id] = ids()
    shell.deliver('query-batch', { query_id: id, rows: [[1]] })
    q.destroy()
    expect(shell.calls('cancel_query')[0].args).toEqual({ queryId: id })
    expect(f.pending()).toBe(0)
    const unlistened = shell.sent.filter((m) => m.op === 'event.unlisten').map((m) => m.args.event)
    expect(unlistened.sort()).toEqual(['query-batch', 'query-complete', 'query-error', 'query-metadata'])
    changed.mockClear()
    shell.deliver('query-batch', { query_id: id, rows: [[2]] })
    expect(q.rows).toEqual([])
    expect(changed).not.toHaveBeenCalled()
  })

  it('a listener whose registration completes after destroying is removed at once', async () => {
    const f = manualFrames()
    const q = new StreamingQuery(CONN, {}, () => {}, f.frames)
    q.start()
    q.destroy()
    await settle()
    const unlistened = shell.sent.filter((m) => m.op === 'event.unlisten')
    expect(unlistened).toHaveLength(4)
  })

  describe('the held-rows budget', () => {
    // Rows of one 10-character text: each costs the same.
    const row = (i: number) => [`r${String(i).padStart(9, '0')}`]
    const batch = (from: number, n: number) => Array.from({ length: n }, (_, i) => row(from + i))
    const each = rowBytes(row(0))

    it('stops a stream that would pass it through the cancel path, keeping the rows that fit', async () => {
      const { q, f } = make({}, each * 25)
      const ends: RunEnd[] = []
      await q.runQuery('SELECT big', (e) => ends.push(e))
      const [id] = ids()
      shell.deliver('query-metadata', { query_id: id, columns: ['s'] })
      shell.deliver('query-batch', { query_id: id, rows: batch(0, 10) })
      f.run()
      shell.deliver('query-batch', { query_id: id, rows: batch(10, 10) })
      // Passes the budget halfway: five of these fit, drawn at once with the buffered ten.
      shell.deliver('query-batch', { query_id: id, rows: batch(20, 10) })
      expect(q.rows).toHaveLength(25)
      expect(q.rows[24]).toEqual(row(24))
      expect(q.isLoading).toBe(false)
      expect(q.stoppedAfter).toBe(25)
      expect(shell.calls('cancel_query').map((c) => c.args)).toEqual([{ queryId: id }])
      expect(ends).toEqual([{ kind: 'too-large', rows: 25 }])
      // Later events of the stopped run change nothing and report nothing.
      shell.deliver('query-batch', { query_id: id, rows: batch(30, 10) })
      shell.deliver('query-complete', { query_id: id, execution_time_ms: 1, total_rows: 40, affected_rows: 0 })
      f.run()
      expect(q.rows).toHaveLength(25)
      expect(q.stats).toBeNull()
      expect(ends).toHaveLength(1)
    })

    it('a batch that does not fit at all keeps the rows so far', async () => {
      const { q } = make({}, each * 10)
      const ends: RunEnd[] = []
      await q.runQuery('SELECT big', (e) => ends.push(e))
      const [id] = ids()
      shell.deliver('query-batch', { query_id: id, rows: batch(0, 10) })
      shell.deliver('query-batch', { query_id: id, rows: batch(10, 1) })
      expect(q.rows).toHaveLength(10)
      expect(ends).toEqual([{ kind: 'too-large', rows: 10 }])
    })

    it('a new run starts from nothing held and forgets the stop', async () => {
      const { q, f } = make({}, each * 10)
      await q.runQuery('SELECT 1')
      const [a] = ids()
      shell.deliver('query-batch', { query_id: a, rows: batch(0, 11) })
      expect(q.stoppedAfter).toBe(10)
      const old = q.rows
      const ends: RunEnd[] = []
      await q.runQuery('SELECT 2', (e) => ends.push(e))
      expect(q.rows).not.toBe(old)
      expect(q.rows).toEqual([])
      // An old reference to the last result (a previous render, an old tab object) holds nothing.
      expect(old).toEqual([])
      expect(q.stoppedAfter).toBeNull()
      const [, b] = ids()
      shell.deliver('query-batch', { query_id: b, rows: batch(0, 10) })
      shell.deliver('query-complete', { query_id: b, execution_time_ms: 1, total_rows: 10, affected_rows: 0 })
      f.run()
      expect(q.rows).toHaveLength(10)
      expect(ends.map((e) => e.kind)).toEqual(['complete'])
    })
  })
})

describe('heldRowsBudget', () => {
  const GiB = 1024 ** 3
  it.each([
    [undefined, GiB],
    [0, GiB],
    [Number.NaN, GiB],
    [2 * GiB, GiB / 2],
    [4 * GiB, GiB],
    [64 * GiB, GiB],
  ])('a machine of %s bytes holds %s', (memory, budget) => {
    expect(heldRowsBudget(memory)).toBe(budget)
  })

  it('reads the machine memory the shell tells the page', () => {
    Object.defineProperty(globalThis, '__tavrinoHost', { value: { memoryBytes: 2 * GiB }, configurable: true })
    try {
      expect(heldRowsBudget()).toBe(GiB / 2)
    } finally {
      delete (globalThis as { __tavrinoHost?: unknown }).__tavrinoHost
    }
  })
})

describe('rowsBytes', () => {
  it('grows with texts and their length, not with numbers, booleans and null', () => {
    const bare = rowBytes([1, 2.5, true, null])
    expect(rowBytes([1, 2.5, true, 'x'])).toBeGreaterThan(bare)
    expect(rowBytes(['xx'])).toBe(rowBytes(['x']) + 2)
    expect(rowBytes([1n])).toBeGreaterThan(rowBytes([1]))
    expect(rowsBytes([['a'], [1, 2]])).toBe(rowBytes(['a']) + rowBytes([1, 2]))
  })
})
