import { EditorView } from '@codemirror/view'
import { act, cleanup, render, screen, waitFor } from '@testing-library/react'
import { createRef } from 'react'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import { resetUiStore } from '../../store/uiStore'
import { useElementSize } from '../../test/layout'
import { loadEditorKit, SqlEditor, type SqlEditorControl } from './SqlEditor'

useElementSize()

// The editor's chunk loads once for the file, so no test waits on a first import.
beforeAll(async () => {
  await loadEditorKit()
})
afterEach(() => {
  cleanup()
  resetUiStore()
})

const none = () => {}

async function mount(value: string, onChange: (text: string) => void = none) {
  const control = createRef<SqlEditorControl>()
  const props = { onRun: none, onRunAll: none, onCancel: none }
  const r = render(<SqlEditor ref={control} value={value} onChange={onChange} {...props} />)
  await waitFor(() => expect(screen.queryByTestId('sql-editor-loading')).toBeNull())
  const view = EditorView.findFromDOM(screen.getByTestId('sql-editor').querySelector('.cm-editor') as HTMLElement)!
  const rerender = (v: string) => r.rerender(<SqlEditor ref={control} value={v} onChange={onChange} {...props} />)
  return { view, control, rerender }
}

const typeAtEnd = (view: EditorView, text: string) =>
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: 'input.type' }))

describe('SqlEditor', () => {
  it('an older copy of the text handed back never overwrites keys typed since', async () => {
    const reported: string[] = []
    const { view, control, rerender } = await mount('SELECT 1', (t) => reported.push(t))
    typeAtEnd(view, ' WHERE p')
    typeAtEnd(view, 'rice > 3')
    expect(reported).toEqual(['SELECT 1 WHERE p', 'SELECT 1 WHERE price > 3'])
    // The host renders again with the text as it was two keys ago.
    rerender('SELECT 1 WHERE p')
    expect(view.state.doc.toString()).toBe('SELECT 1 WHERE price > 3')
    expect(control.current!.text()).toBe('SELECT 1 WHERE price > 3')
    rerender('')
    expect(view.state.doc.toString()).toBe('SELECT 1 WHERE price > 3')
  })

  it('replace puts an outside text in as one undoable edit and does not report it', async () => {
    const onChange = vi.fn()
    const { view, control } = await mount('select 1', onChange)
    act(() => control.current!.replace('SELECT\n  1'))
    expect(view.state.doc.toString()).toBe('SELECT\n  1')
    expect(onChange).not.toHaveBeenCalled()
    const { undo } = await import('@codemirror/commands')
    act(() => void undo(view))
    expect(view.state.doc.toString()).toBe('select 1')
  })

  it('before the editor has loaded, the text is the one it will start with', () => {
    const control = createRef<SqlEditorControl>()
    render(<SqlEditor ref={control} value="SELECT 7" onChange={none} onRun={none} onRunAll={none} onCancel={none} />)
    expect(control.current!.text()).toBe('SELECT 7')
    control.current!.replace('SELECT 8')
    expect(control.current!.text()).toBe('SELECT 8')
  })
})
