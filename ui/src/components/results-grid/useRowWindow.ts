// The rows in view of a fixed-height list, with a few more on each side. Found by arithmetic from
// the scroll position, so its cost does not grow with the number of rows (a stream adds rows every
// frame); scrolling redraws at most once per frame, and only when the range changes.
//
// A list taller than the engine can lay out (WebKit stops near 33.5 M px, about a million rows)
// gets a shorter scroll range that stands for the whole: a scroll position maps to a row
// position in proportion, so both ends and every row between stay reachable.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react'

export interface RowWindow {
  first: number
  last: number
}

// Well below the layout limits of every engine.
export const MAX_SCROLL_HEIGHT = 15_000_000

export function rowWindow(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan: number): RowWindow {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan)
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan)
  return { first, last: Math.max(first, last) }
}

// How a list of `total` px is scrolled in a viewport of `viewport` px: the height of its scroll
// range, and how many list pixels one scroll pixel stands for.
export interface ScrollScale {
  height: number
  ratio: number
}

export function scrollScale(total: number, viewport: number, max: number = MAX_SCROLL_HEIGHT): ScrollScale {
  if (total <= max || viewport >= max) return { height: total, ratio: 1 }
  return { height: max, ratio: (total - viewport) / (max - viewport) }
}

// The list position shown at a scroll position, and back.
export function listTop(scrollTop: number, s: ScrollScale): number {
  return scrollTop * s.ratio
}

export function scrollTopFor(listPosition: number, s: ScrollScale): number {
  return listPosition / s.ratio
}

export interface RowLayout {
  window: RowWindow
  // Height of the scroll range.
  height: number
  // Where row `i` sits in the scroll range: i × rowHeight − shift.
  shift: number
  // Scrolls so that the list shows `listPosition` px at its top.
  scrollToList(listPosition: number): void
  // The list position at the top of the view now, and the viewport's height.
  view(): { top: number; height: number }
  onScroll(): void
}

export function useRowWindow(
  body: RefObject<HTMLElement | null>,
  rowHeight: number,
  count: number,
  // False while the list element is not drawn; it is measured again once it is.
  attached: boolean,
  overscan = 8,
): RowLayout {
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

  const scale = scrollScale(count * rowHeight, view.height)
  const top = listTop(view.top, scale)
  const w = rowWindow(top, view.height, rowHeight, count, overscan)
  // The same range keeps its object, so rows drawn stay as they are.
  const last = useRef(w)
  if (last.current.first !== w.first || last.current.last !== w.last) last.current = w

  const scaleRef = useRef(scale)
  scaleRef.current = scale
  const scrollToList = useCallback(
    (position: number) => {
      const el = body.current
      if (!el) return
      const s = scaleRef.current
      el.scrollTop = Math.min(Math.max(0, scrollTopFor(position, s)), Math.max(0, s.height - el.clientHeight))
      onScroll()
    },
    [body, onScroll],
  )
  const currentView = useCallback(() => {
    const el = body.current
    if (!el) return { top: 0, height: 0 }
    return { top: listTop(el.scrollTop, scaleRef.current), height: el.clientHeight }
  }, [body])

  return { window: last.current, height: scale.height, shift: top - view.top, scrollToList, view: currentView, onScroll }
}
