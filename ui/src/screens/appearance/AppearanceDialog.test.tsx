import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { defaultAppearance } from '../../store/appearance'
import { KEYS } from '../../store/persistence'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { AppearanceDialog } from './AppearanceDialog'
import { parseTypedNumber } from './NumberField'

beforeEach(() => {
  localStorage.clear()
  resetUiStore()
})
afterEach(cleanup)

async function openDialog(scope?: 'sqlEditor' | 'dataTable' | 'sidebars') {
  render(<AppearanceDialog />)
  await act(async () => useUiStore.getState().openAppearancePreferences(scope))
}

describe('typed numbers', () => {
  it.each([
    { text: '25', want: 25 },
    { text: '1.35', want: 1.35 },
    { text: ' 12 ', want: 12 },
    { text: '-3', want: -3 },
    { text: '', want: null },
    { text: 'abc', want: null },
    { text: '12px', want: null },
    { text: 'Infinity', want: null },
  ])('"$text" reads as $want', ({ text, want }) => {
    expect(parseTypedNumber(text)).toBe(want)
  })
})

describe('the dialog', () => {
  it('opens from the store and closes by Escape, the close button and the overlay', async () => {
    await openDialog()
    expect(screen.getByText('Fonts & Colors')).toBeTruthy()
    expect(screen.getByText('Tune the appearance of Tavrino across editor, tables, and sidebars.')).toBeTruthy()
    expect(screen.getByText('Follow your system appearance')).toBeTruthy()
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(screen.queryByTestId('appearance-dialog')).toBeNull()
    await act(async () => useUiStore.getState().openAppearancePreferences())
    fireEvent.click(screen.getByTitle('Close preferences'))
    expect(screen.queryByTestId('appearance-dialog')).toBeNull()
    await act(async () => useUiStore.getState().openAppearancePreferences())
    fireEvent.mouseDown(screen.getByTestId('appearance-dialog'))
    expect(screen.getByTestId('appearance-dialog')).toBeTruthy()
    fireEvent.mouseDown(screen.getByTestId('appearance-overlay'))
    expect(screen.queryByTestId('appearance-dialog')).toBeNull()
  })

  it('a typed size out of range is applied as typed and stored; an empty field keeps the value', async () => {
    await openDialog('sqlEditor')
    const size = screen.getByTestId('sqlEditor-fontSize') as HTMLInputElement
    fireEvent.focus(size)
    fireEvent.change(size, { target: { value: '25' } })
    expect(useUiStore.getState().appearanceSettings.sqlEditor.fontSize).toBe(25)
    expect(JSON.parse(localStorage.getItem(KEYS.appearanceSettings)!).sqlEditor.fontSize).toBe(25)
    expect(screen.getByTestId('preview-sqlEditor').style.fontSize).toBe('25px')
    fireEvent.change(size, { target: { value: '' } })
    expect(useUiStore.getState().appearanceSettings.sqlEditor.fontSize).toBe(25)
    fireEvent.blur(size)
    expect(size.value).toBe('25')
    // Read again at the next start: brought into range.
    resetUiStore()
    expect(useUiStore.getState().appearanceSettings.sqlEditor.fontSize).toBe(20)
  })

  it('scope buttons switch the controls; Restore Defaults resets only the shown scope', async () => {
    await openDialog('dataTable')
    expect(screen.getByTestId('appearance-scope-label').textContent).toBe('Data Table')
    fireEvent.click(screen.getByTestId('dataTable-lineNumbersTables'))
    fireEvent.click(screen.getByTestId('dataTable-lineNumbersResults'))
    expect(screen.getByTestId('preview-dataTable').textContent).not.toContain('#')
    await act(async () => useUiStore.getState().updateSqlEditorAppearance({ padding: 20 }))
    expect(useUiStore.getState().appearanceSettings.dataTable.showLineNumbersInTables).toBe(true)
    fireEvent.click(screen.getByTestId('restore-defaults'))
    expect(useUiStore.getState().appearanceSettings.dataTable).toEqual(defaultAppearance().dataTable)
    expect(useUiStore.getState().appearanceSettings.sqlEditor.padding).toBe(20)
    fireEvent.click(screen.getByTestId('scope-sidebars'))
    expect(screen.getByTestId('appearance-scope-label').textContent).toBe('Sidebars')
    expect(screen.getByTestId('preview-sidebars').textContent).toContain('customer_overview')
  })

  it('choosing a font applies its stack', async () => {
    await openDialog('sidebars')
    const select = screen.getByTestId('sidebars-font') as HTMLSelectElement
    fireEvent.change(select, { target: { value: '"Fira Code", "Menlo", monospace' } })
    expect(useUiStore.getState().appearanceSettings.sidebars.fontFamily).toBe('"Fira Code", "Menlo", monospace')
  })

  it('theme cards set the preference; the system card tells the resolved theme', async () => {
    await openDialog()
    fireEvent.click(screen.getByTestId('theme-light'))
    expect(useUiStore.getState().themePreference).toBe('light')
    expect(screen.getByTestId('theme-light').getAttribute('aria-pressed')).toBe('true')
    await act(async () => useUiStore.getState().setResolvedTheme('dark'))
    expect(screen.getByTestId('theme-system-current').textContent).toBe('Current: Dark')
  })
})
