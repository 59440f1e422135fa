import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { useElementSize } from '../../test/layout'
import { ROW_NUMBER_WIDTH, ResultsGrid, cellText, gridSizes, rowNumberWidth } from './ResultsGrid'
import { MAX_SCROLL_HEIGHT, listTop, rowWindow, scrollScale, scrollTopFor } from './useRowWindow'

useElementSize()

beforeEach(() => {
  localStorage.clear()
  resetUiStore()
})
afterEach(cleanup)

describe('ResultsGrid', () => {
  it.each([
    { fontSize: 13, rowPadding: 6, row: 33, header: 35 },
    { fontSize: 11, rowPadding: 2, row: 32, header: 34 },
    { fontSize: 18, rowPadding: 18, row: 62, header: 64 },
    { fontSize: 13.4, rowPadding: 6, row: 33, header: 35 },
  ])('font $fontSize and padding $rowPadding give rows of $row and a header of $header', ({ fontSize, rowPadding, row, header }) => {
    expect(gridSizes({ fontSize, rowPadding })).toEqual({ rowHeight: row, headerHeight: header })
  })

  it.each([
    ['NULL', null],
    ['false', false],
    ['true', true],
    ['0', 0],
    ['9007199254740993', 9007199254740993n],
    ['<b>x</b>', '<b>x</b>'],
  ])('a cell shows %s', (want, v) => expect(cellText(v)).toBe(want))

  it.each([
    { top: 0, viewport: 600, count: 5000, want: { first: 0, last: 27 } },
    { top: 3300, viewport: 600, count: 5000, want: { first: 92, last: 127 } },
    { top: 3300, viewport: 600, count: 110, want: { first: 92, last: 110 } },
    { top: 0, viewport: 0, count: 0, want: { first: 0, last: 0 } },
    { top: 99_000, viewport: 600, count: 10, want: { first: 2992, last: 2992 } },
  ])('rows in view at $top px of $count: $want.first to $want.last', ({ top, viewport, count, want }) => {
    expect(rowWindow(top, viewport, 33, count, 8)).toEqual(want)
  })

  it('scrolling draws the rows now in view, once per frame', async () => {
    const data = Array.from({ length: 5000 }, (_, i) => [i])
    render(<ResultsGrid columns={['n']} data={data} isLoadingMore={false} onSelectRow={() => {}} />)
    const body = screen.getByTestId('results-body')
    body.scrollTop = 33 * 1000
    fireEvent.scroll(body)
    body.scrollTop = 33 * 2000
    fireEvent.scroll(body)
    await act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())))
    const rows = screen.getAllByTestId('results-row')
    expect(Number(rows[0].dataset.index)).toBe(1992)
    expect(rows.length).toBeLessThan(60)
    expect(rows[8].textContent).toBe('20012000')
  })

  it('with no columns shows only its empty text', () => {
    render(<ResultsGrid columns={[]} data={[]} isLoadingMore={false} onSelectRow={() => {}} />)
    expect(screen.getByTestId('results-grid').textContent).toBe('No results to display')
  })

  it('draws only the rows in view of 5000, as text, and selects on click', () => {
    const data = Array.from({ length: 5000 }, (_, i) => [i, i % 2 === 0 ? null : '<img src=x onerror=alert(1)>', i % 3 === 0])
    const select = vi.fn()
    render(<ResultsGrid columns={['id', 'html', 'flag']} data={data} isLoadingMore selectedRowIndex={1} onSelectRow={select} />)
    const rows = screen.getAllByTestId('results-row')
    expect(rows.length).toBeGreaterThan(5)
    expect(rows.length).toBeLessThan(200)
    expect(document.querySelector('img')).toBeNull()
    expect(rows[1].textContent).toBe('21<img src=x onerror=alert(1)>false')
    expect(rows[0].textContent).toBe('10NULLtrue')
    expect(rows[1].getAttribute('aria-selected')).toBe('true')
    fireEvent.click(rows[2])
    expect(select).toHaveBeenCalledWith(2)
    expect(screen.getByTestId('results-loading-more').textContent).toBe('Loading more...')
    expect(screen.getAllByTestId('results-header-cell').map((c) => c.textContent)).toEqual(['id', 'html', 'flag'])
    expect(screen.getByTestId('results-header-number').textContent).toBe('#')
  })

  it('row numbers follow the query-results setting; the row is 48 + 150 per column wide', () => {
    useUiStore.getState().updateDataTableAppearance({ showLineNumbersInQueryResults: false })
    render(<ResultsGrid columns={['a', 'b']} data={[[1, 2]]} isLoadingMore={false} onSelectRow={() => {}} />)
    expect(screen.queryByTestId('results-row-number')).toBeNull()
    expect(screen.getByTestId('results-row').style.width).toBe('300px')
    cleanup()
    useUiStore.getState().updateDataTableAppearance({ showLineNumbersInQueryResults: true })
    render(<ResultsGrid columns={['a', 'b']} data={[[1, 2]]} isLoadingMore={false} onSelectRow={() => {}} />)
    expect(screen.getByTestId('results-row').style.width).toBe('348px')
    expect(screen.queryByTestId('results-loading-more')).toBeNull()
  })

  it.each([
    { total: 33 * 1000, viewport: 600, height: 33 * 1000, ratio: 1 },
    { total: MAX_SCROLL_HEIGHT, viewport: 600, height: MAX_SCROLL_HEIGHT, ratio: 1 },
    { total: 33 * 1_500_000, viewport: 600, height: MAX_SCROLL_HEIGHT, ratio: (33 * 1_500_000 - 600) / (MAX_SCROLL_HEIGHT - 600) },
  ])('a list of $total px scrolls over $height px', ({ total, viewport, height, ratio }) => {
    const s = scrollScale(total, viewport)
    expect(s.height).toBe(height)
    expect(s.ratio).toBeCloseTo(ratio, 12)
    // The ends meet the ends, and a list position comes back from its scroll position.
    expect(listTop(s.height - viewport, s)).toBeCloseTo(total - viewport, 3)
    expect(listTop(scrollTopFor(123_456, s), s)).toBeCloseTo(123_456, 6)
  })

  describe('past the engine’s layout height', () => {
    const COUNT = 1_500_000
    const data = Array.from({ length: COUNT }, (_, i) => [i])
    const height = MAX_SCROLL_HEIGHT
    const shownIndexes = () => screen.getAllByTestId('results-row').map((r) => Number(r.dataset.index))
    const frame = () => act(async () => new Promise<void>((r) => requestAnimationFrame(() => r())))
    // What a user sees: the rows whose boxes meet the viewport at the current scroll position.
    const visible = (body: HTMLElement) =>
      screen
        .getAllByTestId('results-row')
        .filter((r) => {
          const top = parseFloat(r.style.top)
          return top + 33 > body.scrollTop && top < body.scrollTop + 600
        })
        .map((r) => Number(r.dataset.index))

    it('keeps its scroll range under the limit and shows the last row at the end of it', async () => {
      render(<ResultsGrid columns={['n']} data={data} isLoadingMore={false} onSelectRow={() => {}} />)
      const body = screen.getByTestId('results-body')
      expect((body.firstElementChild as HTMLElement).style.height).toBe(`${height}px`)
      // The scroll bar dragged to its end.
      body.scrollTop = height - 600
      fireEvent.scroll(body)
      await frame()
      expect(Math.max(...shownIndexes())).toBe(COUNT - 1)
      const last = screen.getAllByTestId('results-row').find((r) => r.dataset.index === String(COUNT - 1))!
      expect(parseFloat(last.style.top) + 33).toBeCloseTo(height, 3)
      expect(last.textContent).toBe(`${COUNT}${COUNT - 1}`)
      expect(visible(body)).toContain(COUNT - 1)
    })

    it('End and Ctrl+End reach the last row, Home the first, and Page Down skips no row', async () => {
      render(<ResultsGrid columns={['n']} data={data} isLoadingMore={false} onSelectRow={() => {}} />)
      const body = screen.getByTestId('results-body')
      fireEvent.keyDown(body, { key: 'End', ctrlKey: true })
      await frame()
      expect(visible(body)).toContain(COUNT - 1)
      fireEvent.keyDown(body, { key: 'Home' })
      await frame()
      expect(visible(body)[0]).toBe(0)
      // Page after page, each shows the row after the last one the page before showed.
      let seen = visible(body)
      for (let page = 0; page < 20; page++) {
        fireEvent.keyDown(body, { key: 'PageDown' })
        await frame()
        const now = visible(body)
        expect(now[0]).toBeLessThanOrEqual(Math.max(...seen) + 1)
        expect(Math.max(...now)).toBeGreaterThan(Math.max(...seen))
        seen = now
      }
      fireEvent.keyDown(body, { key: 'End' })
      await frame()
      fireEvent.keyDown(body, { key: 'PageUp' })
      await frame()
      const up = visible(body)
      expect(Math.max(...up)).toBeGreaterThanOrEqual(COUNT - 18)
      expect(Math.max(...up)).toBeLessThan(COUNT - 1)
    })
  })
})

describe('the row-number column', () => {
  it.each([
    [1, 11, ROW_NUMBER_WIDTH],
    [5, 11, ROW_NUMBER_WIDTH],
    [7, 11, 63],
    [8, 14, 87],
  ])('%i digits at %i px take %i px', (digits, font, width) => {
    expect(rowNumberWidth(digits, font)).toBe(width)
  })
})
