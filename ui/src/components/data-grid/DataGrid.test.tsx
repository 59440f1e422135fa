import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import type { CellValue } from '../../api/records'
import { DataGrid } from './DataGrid'
import { MutationTracker } from './mutationTracker'
import { useElementSize } from '../../test/layout'

useElementSize(1200, 800)
afterEach(cleanup)

function grid(rows: CellValue[][], opts: { keyColumns?: string[]; hidden?: string[] } = {}) {
  const tracker = new MutationTracker()
  render(
    <DataGrid
      columns={['id', 'note', 'flag']}
      rows={rows}
      databaseRowCount={rows.length}
      tracker={tracker}
      onRowClick={() => {}}
      onSort={() => {}}
      keyColumns={opts.keyColumns ?? ['id']}
      hiddenColumns={opts.hidden}
    />,
  )
  return tracker
}
const cell = (row: number, column: string) =>
  screen.getAllByTestId('grid-row')[row].querySelector(`[data-column="${column}"]`) as HTMLElement

describe('DataGrid', () => {
  it('draws NULL apart from the empty text, and booleans as words', () => {
    grid([[1, null, true], [2, '', false]])
    expect(cell(0, 'note').textContent).toBe('NULL')
    expect(cell(0, 'note').querySelector('span')?.className).toContain('italic')
    expect(cell(1, 'note').textContent).toBe('')
    expect(cell(0, 'flag').textContent).toBe('true')
    expect(cell(1, 'flag').textContent).toBe('false')
  })

  it('a row whose key is null is not edited', () => {
    grid([[null, 'a', true], [2, 'b', false]])
    fireEvent.doubleClick(cell(0, 'note'))
    expect(screen.queryByTestId('cell-editor')).toBeNull()
    fireEvent.doubleClick(cell(1, 'note'))
    expect(screen.getByTestId('cell-editor')).toBeTruthy()
  })

  it('Escape leaves the cell as it was; Enter on an unchanged text records nothing', () => {
    const tracker = grid([[1, 'a', true]])
    fireEvent.doubleClick(cell(0, 'flag'))
    fireEvent.keyDown(screen.getByTestId('cell-editor'), { key: 'Enter' })
    fireEvent.doubleClick(cell(0, 'note'))
    const editor = screen.getByTestId('cell-editor')
    fireEvent.change(editor, { target: { value: 'zzz' } })
    fireEvent.keyDown(editor, { key: 'Escape' })
    expect(cell(0, 'note').textContent).toBe('a')
    expect(tracker.state.hasChanges).toBe(false)
  })

  it('once its changes are discarded the grid shows the rows as loaded: edited cells and duplicated rows go', () => {
    const tracker = grid([[1, 'a', true], [2, 'b', false]])
    fireEvent.doubleClick(cell(0, 'note'))
    const editor = screen.getByTestId('cell-editor')
    fireEvent.change(editor, { target: { value: 'zzz' } })
    fireEvent.keyDown(editor, { key: 'Enter' })
    fireEvent.contextMenu(screen.getAllByTestId('grid-row')[1])
    fireEvent.click(within(screen.getByTestId('row-menu')).getByText('Duplicate Row'))
    expect(cell(0, 'note').textContent).toBe('zzz')
    expect(screen.getAllByTestId('grid-row')).toHaveLength(3)
    act(() => tracker.revertAll())
    expect(cell(0, 'note').textContent).toBe('a')
    expect(screen.getAllByTestId('grid-row')).toHaveLength(2)
    // And editing goes on from there.
    fireEvent.doubleClick(cell(1, 'note'))
    const again = screen.getByTestId('cell-editor')
    fireEvent.change(again, { target: { value: 'c' } })
    fireEvent.keyDown(again, { key: 'Enter' })
    expect(cell(1, 'note').textContent).toBe('c')
    expect(tracker.state.changes.size).toBe(1)
  })

  it('hidden columns are not drawn but the copies carry them', () => {
    const write = vi.fn(() => Promise.resolve())
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: write } })
    grid([[1, 'say "hi"', true]], { hidden: ['note'] })
    expect(screen.getAllByTestId('grid-header').map((h) => h.dataset.column)).toEqual(['id', 'flag'])
    fireEvent.contextMenu(screen.getAllByTestId('grid-row')[0])
    fireEvent.click(within(screen.getByTestId('row-menu')).getByText('Copy Row (CSV)'))
    expect(write).toHaveBeenCalledWith('1,"say ""hi""",true')
  })

  it('dragging a column edge widens it, never below 60 pixels', async () => {
    grid([[1, 'a', true]])
    const header = () => screen.getAllByTestId('grid-header').find((h) => h.dataset.column === 'note')!
    const drag = async (from: number, to: number) => {
      fireEvent.pointerDown(within(header()).getByTestId('resize-handle'), { clientX: from })
      await act(async () => {
        window.dispatchEvent(new PointerEvent('pointermove', { clientX: to }))
        window.dispatchEvent(new PointerEvent('pointerup', { clientX: to }))
      })
    }
    await drag(100, 150)
    expect(header().style.width).toBe('200px')
    await drag(100, -500)
    expect(header().style.width).toBe('60px')
    expect(document.body.style.cursor).toBe('')
  })
})
