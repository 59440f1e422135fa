// The rows in view of a fixed-height list, with a few more on each side. Found by arithmetic from
// the scroll position, so its cost does not grow with the number of rows (a stream adds rows every
// frame); scrolling redraws at most once per frame, and only when the range changes.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react'

export interface RowWindow {
  first: number
  last: number
}

export function rowWindow(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan: number): RowWindow {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan)
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan)
  return { first, last: Math.max(first, last) }
}

export function useRowWindow(
  body: RefObject<HTMLElement | null>,
  rowHeight: number,
  count: number,
  // False while the list element is not drawn; it is measured again once it is.
  attached: boolean,
  overscan = 8,
): { window: RowWindow; onScroll(): void } {
  const [view, setView] = useState({ top: 0, height: 0 })
  const frame = useRef<number | null>(null)
  const read = useCallback(() => {
    frame.current = null
    const el = body.current
    if (!el) return
    const next = { top: el.scrollTop, height: el.clientHeight }
    setView((v) => (v.top === next.top && v.height === next.height ? v : next))
  }, [body])

  useLayoutEffect(() => {
    read()
    const el = body.current
    if (!el || typeof ResizeObserver === 'undefined') return
    const observer = new ResizeObserver(() => read())
    observer.observe(el)
    return () => observer.disconnect()
  }, [body, read, attached])
  useLayoutEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current)
    },
    [],
  )

  const onScroll = useCallback(() => {
    if (frame.current === null) frame.current = requestAnimationFrame(read)
  }, [read])

  const w = rowWindow(view.top, view.height, rowHeight, count, overscan)
  // The same range keeps its object, so rows drawn stay as they are.
  const last = useRef(w)
  if (last.current.first !== w.first || last.current.last !== w.last) last.current = w
  return { window: last.current, onScroll }
}
