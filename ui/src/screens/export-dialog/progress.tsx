// What the import and export dialogs share: hearing their progress events, and the progress
// step's icon and heading.
import { CircleAlert, CircleCheck, LoaderCircle } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { onEvent, type EventPayloads, type ProgressStatus } from '../../api'
import { errorText } from '../../lib/errorText'

type ProgressEvent = 'import-progress' | 'export-progress'

// Listens for as long as the dialog is mounted (hidden included), so an end reached while hidden
// shows when it comes back; `accept` sees only the events that carry `id`.
export function useProgressEvents<E extends ProgressEvent>(
  event: E,
  id: string,
  idOf: (p: EventPayloads[E]) => string,
  accept: (p: EventPayloads[E]) => void,
): void {
  const latest = useRef(accept)
  latest.current = accept
  useEffect(() => {
    let stop: (() => void) | null = null
    let gone = false
    onEvent(event, (p) => {
      if (p && idOf(p) === id) latest.current(p)
    }).then(
      (s) => (gone ? s() : (stop = s)),
      (e) => console.error(`Failed to listen to ${event}:`, e),
    )
    return () => {
      gone = true
      stop?.()
    }
    // idOf is a fixed reader per dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event, id])
}

export function ended(status: ProgressStatus | undefined): boolean {
  return status === 'complete' || status === 'error'
}

// A rejected start counts as failed: its text is shown and "Close" is offered.
export type Outcome = 'running' | 'complete' | 'error'

export function outcomeOf(status: ProgressStatus | undefined, startError: string | null): Outcome {
  if (status === 'complete') return 'complete'
  if (status === 'error' || startError !== null) return 'error'
  return 'running'
}

export function OutcomeIcon({ outcome }: { outcome: Outcome }) {
  if (outcome === 'complete') return <CircleCheck data-testid="progress-icon-complete" size={44} className="text-green-500" />
  if (outcome === 'error') return <CircleAlert data-testid="progress-icon-error" size={44} className="text-red-500" />
  return <LoaderCircle data-testid="progress-icon-running" size={44} className="animate-spin text-(--color-accent)" />
}

// Digits grouped as the locale writes them; exact for 64-bit counts.
export function grouped(n: number | bigint | null | undefined): string {
  return (n ?? 0).toLocaleString()
}

interface Shown {
  status: ProgressStatus
  error: string | null
}

// One background run of a dialog: its start, the progress its events bring, and how it ended.
// `read` turns an accepted event into what the dialog shows.
export function useProgressRun<E extends ProgressEvent, P extends Shown>(
  event: E,
  id: string,
  idOf: (p: EventPayloads[E]) => string,
  read: (p: EventPayloads[E]) => P,
) {
  const [progress, setProgress] = useState<P | null>(null)
  const [running, setRunning] = useState(false)
  const [startError, setStartError] = useState<string | null>(null)
  useProgressEvents(event, id, idOf, (p) => {
    const shown = read(p)
    setProgress(shown)
    if (ended(shown.status)) setRunning(false)
  })
  // Starts the work; a start the core refuses keeps its text.
  const begin = async (call: () => Promise<unknown>) => {
    setStartError(null)
    setProgress(null)
    setRunning(true)
    try {
      await call()
    } catch (e) {
      setStartError(errorText(e))
      setRunning(false)
    }
  }
  const reset = () => {
    setProgress(null)
    setStartError(null)
    setRunning(false)
  }
  return { progress, running, startError, outcome: outcomeOf(progress?.status, startError), begin, reset }
}

// A labelled bar: filled to `percent`, or pulsing across when the end is not known.
export function ProgressBar({ testId, label, value, valueTestId, percent }: { testId?: string; label: string; value: string; valueTestId?: string; percent?: number }) {
  return (
    <div className="flex w-full flex-col gap-1.5" data-testid={testId}>
      <div className="flex justify-between text-xs text-(--color-text-secondary)">
        <span>{label}</span>
        <span data-testid={valueTestId}>{value}</span>
      </div>
      <div className="h-2 w-full overflow-hidden rounded-full bg-(--color-background)">
        {percent === undefined ? (
          <div className="h-full w-full animate-pulse rounded-full bg-(--color-accent)" />
        ) : (
          <div className="h-full rounded-full bg-(--color-accent)" style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
        )}
      </div>
    </div>
  )
}
