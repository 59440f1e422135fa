// One tab's streamed runs: subscribes to the four query events, keeps only those of its current
// run, buffers rows and draws them once per display frame, and cancels.
import { useEffect, useReducer, useRef } from 'react'
import { cancelQuery as cancelOnCore, executeQueryStreaming, onEvent, type CellValue, type StopListening } from '../../api'
import { collectSoon } from '../../lib/collectSoon'
import { newUuid } from '../../store/ids'
import type { QueryStats } from '../../store/records'
import { T } from '../../texts'
import { heldRowsBudget, rowBytes, rowsBytes } from './heldRows'

// `too-large`: the stream passed the held-rows budget and was stopped; its first `rows` rows stay.
export type RunEnd =
  | { kind: 'complete'; stats: QueryStats }
  | { kind: 'error'; text: string }
  | { kind: 'too-large'; rows: number }

export interface StreamInitial {
  rows?: CellValue[][]
  columns?: string[]
  stats?: QueryStats | null
  stoppedAfter?: number | null
}

export interface FrameScheduler {
  request(cb: () => void): number
  cancel(handle: number): void
}

const animationFrames: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  return String(e)
}

export class StreamingQuery {
  // Grows in place: a frame appends its rows without copying what came before.
  rows: CellValue[][]
  columns: string[]
  isLoading = false
  error: string | null = null
  stats: QueryStats | null
  // The number of rows kept when the last run was stopped for holding too much, else null.
  stoppedAfter: number | null
  // Goes up whenever anything above changes; `rows` changes in place, so readers compare this.
  version = 0
  destroyed = false

  private currentId: string | null = null
  private onEnd: ((end: RunEnd) => void) | null = null
  private buffer: CellValue[][][] = []
  private flushRequested = false
  private frame: number | null = null
  private stops: StopListening[] = []
  private ready: Promise<void> = Promise.resolve()
  private started = false
  // Each run pressed, and each stop, takes a number; a run that waited starts only if it is the newest.
  private ticket = 0
  private cancelling: Promise<void> | null = null
  // What the current run's rows cost the page so far, estimated as they arrive.
  private heldBytes = 0

  constructor(
    private readonly connectionId: string,
    initial: StreamInitial,
    private readonly changed: () => void,
    private readonly frames: FrameScheduler = animationFrames,
    private readonly budget: number = heldRowsBudget(),
  ) {
    this.rows = initial.rows ?? []
    this.columns = initial.columns ?? []
    this.stats = initial.stats ?? null
    this.stoppedAfter = initial.stoppedAfter ?? null
  }

  // Registers the four listeners; a registration that completes after `destroy` is removed at once.
  start(): void {
    if (this.started) return
    this.started = true
    const keep = (p: Promise<StopListening>) =>
      p.then((stop) => {
        if (this.destroyed) stop()
        else this.stops.push(stop)
      })
    this.ready = Promise.all([
      keep(onEvent('query-metadata', (p) => this.mine(p.query_id) && this.setColumns(p.columns))),
      keep(onEvent('query-batch', (p) => this.mine(p.query_id) && this.buffered(p.rows))),
      keep(
        onEvent('query-complete', (p) => {
          if (!this.mine(p.query_id)) return
          const total = Number(p.total_rows)
          this.finish(
            { kind: 'complete', stats: { time: Number(p.execution_time_ms), rows: total, totalRows: total, affectedRows: Number(p.affected_rows) } },
          )
        }),
      ),
      keep(onEvent('query-error', (p) => this.mine(p.query_id) && this.finish({ kind: 'error', text: p.error }))),
    ]).then(() => undefined)
  }

  destroy(): void {
    if (this.destroyed) return
    this.destroyed = true
    this.ticket++
    if (this.frame !== null) this.frames.cancel(this.frame)
    this.frame = null
    this.buffer = []
    this.flushRequested = false
    void this.cancelInFlight()
    this.isLoading = false
    for (const stop of this.stops.splice(0)) stop()
  }

  // Starts a run of `sql`; `onEnd` hears exactly once how it completed or failed, never when it
  // was cancelled.
  async runQuery(sql: string, onEnd: (end: RunEnd) => void = () => {}): Promise<void> {
    const mine = ++this.ticket
    if (this.currentId !== null) await this.cancelInFlight()
    else if (this.cancelling) await this.cancelling
    try {
      await this.ready
    } catch (e) {
      if (mine !== this.ticket || this.destroyed) return
      this.fail(errorText(e), onEnd)
      return
    }
    if (mine !== this.ticket || this.destroyed) return

    if (this.frame !== null) this.frames.cancel(this.frame)
    this.frame = null
    this.buffer = []
    this.flushRequested = false
    this.isLoading = true
    this.error = null
    this.stats = null
    this.stoppedAfter = null
    // The old result goes before the new one comes. Emptied in place, so that an old reference
    // to it (a component's previous render, an old tab object) holds nothing either.
    const held = this.rows.length
    this.rows.length = 0
    this.rows = []
    collectSoon(held)
    this.columns = []
    this.heldBytes = 0
    // Current before the core hears of it: events may come before the call answers.
    const id = newUuid()
    this.currentId = id
    this.onEnd = onEnd
    this.bump()
    try {
      await executeQueryStreaming({ connectionId: this.connectionId, queryId: id, sql })
    } catch (e) {
      if (this.currentId === id) this.finish({ kind: 'error', text: errorText(e) })
    }
  }

  // Stops the run in flight; rows already received stay, those in the buffer still get drawn.
  cancelQuery(): Promise<void> {
    this.ticket++
    const p = this.cancelInFlight()
    this.isLoading = false
    this.bump()
    return p
  }

  private cancelInFlight(): Promise<void> {
    const id = this.currentId
    if (id === null) return this.cancelling ?? Promise.resolve()
    this.currentId = null
    this.onEnd = null
    const p: Promise<void> = cancelOnCore({ queryId: id }).then(
      () => undefined,
      (e) => console.error(T.query.cancelFailed, e),
    )
    this.cancelling = p
    void p.finally(() => {
      if (this.cancelling === p) this.cancelling = null
    })
    return p
  }

  private mine(queryId: string): boolean {
    return this.currentId !== null && queryId === this.currentId
  }

  private setColumns(columns: string[]): void {
    this.columns = columns
    this.bump()
  }

  private buffered(rows: CellValue[][]): void {
    const bytes = rowsBytes(rows)
    if (this.heldBytes + bytes > this.budget) {
      this.stopTooLarge(rows)
      return
    }
    this.heldBytes += bytes
    this.buffer.push(rows)
    if (this.flushRequested) return
    this.flushRequested = true
    this.frame = this.frames.request(() => {
      this.frame = null
      this.flush()
    })
  }

  private flush(): void {
    this.flushRequested = false
    if (this.frame !== null) this.frames.cancel(this.frame)
    this.frame = null
    if (this.buffer.length === 0) return
    const rows = this.rows
    for (const batch of this.buffer) for (const row of batch) rows.push(row)
    this.buffer = []
    this.bump()
  }

  // Keeps the rows of the batch that still fit, then stops the run the way STOP does and tells
  // the tab why.
  private stopTooLarge(rows: CellValue[][]): void {
    let fit = 0
    for (; fit < rows.length; fit++) {
      const b = rowBytes(rows[fit])
      if (this.heldBytes + b > this.budget) break
      this.heldBytes += b
    }
    if (fit > 0) this.buffer.push(rows.slice(0, fit))
    this.flush()
    const report = this.onEnd
    void this.cancelInFlight()
    this.isLoading = false
    this.stoppedAfter = this.rows.length
    this.bump()
    report?.({ kind: 'too-large', rows: this.rows.length })
  }

  private finish(end: Exclude<RunEnd, { kind: 'too-large' }>): void {
    this.flush()
    if (end.kind === 'complete') this.stats = end.stats
    else this.error = end.text
    this.isLoading = false
    this.currentId = null
    const report = this.onEnd
    this.onEnd = null
    this.bump()
    report?.(end)
  }

  private fail(text: string, onEnd: (end: RunEnd) => void): void {
    this.error = text
    this.isLoading = false
    this.bump()
    onEnd({ kind: 'error', text })
  }

  private bump(): void {
    this.version++
    if (!this.destroyed) this.changed()
  }
}

// The component's face of a StreamingQuery: made once per mounted tab, started after mounting and
// destroyed when the tab goes away.
// `initial` is read once, when the stream is made.
export function useStreamingQuery(connectionId: string, initial: () => StreamInitial): StreamingQuery {
  const [, redraw] = useReducer((n: number) => n + 1, 0)
  const ref = useRef<StreamingQuery | null>(null)
  if (ref.current === null) ref.current = new StreamingQuery(connectionId, initial(), redraw)
  useEffect(() => {
    let q = ref.current!
    // A development remount runs the effect twice: carry the state over to a fresh stream.
    if (q.destroyed) {
      q = new StreamingQuery(connectionId, { rows: q.rows, columns: q.columns, stats: q.stats, stoppedAfter: q.stoppedAfter }, redraw)
      ref.current = q
      redraw()
    }
    q.start()
    return () => q.destroy()
  }, [connectionId])
  return ref.current
}
