import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { KEYS } from '../../store'
import type { SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { screenShell } from '../../test/screenShell'
import { ConnectionDialog } from '../connection-dialog/ConnectionDialog'
import { filterSaved, WelcomeScreen, welcomeAddress } from './WelcomeScreen'
import { Wordmark, wordmarkHeight, wordmarkRuns } from './Wordmark'

const page = screenShell()

const LIST: SavedConnection[] = [
  { id: '1', name: 'Orders', type: 'Postgres', color: 'gray', environment: 'production' },
  { id: '2', name: 'Shop', type: 'MySql', host: 'db', port: 3307, database: 'shop' },
  { id: '3', name: 'Notes', type: 'Sqlite', color: 'purple' },
  { id: '4', name: 'Cache', type: 'Sqlite', database: '/tmp/cache.db' },
]

beforeEach(() => {
  useUiStore.setState({ savedConnections: LIST })
})

const tid = (id: string) => screen.getByTestId(id)
const rows = () => screen.queryAllByTestId('welcome-row')

describe('welcome list', () => {
  it('matches the search against names and types, ignoring case', () => {
    expect(filterSaved(LIST, 'SQLITE').map((c) => c.id)).toEqual(['3', '4'])
    expect(filterSaved(LIST, 'shop').map((c) => c.id)).toEqual(['2'])
    render(<WelcomeScreen />)
    fireEvent.change(tid('welcome-search'), { target: { value: 'zzz' } })
    expect(tid('welcome-empty').textContent).toBe('No connections found matching your search')
    act(() => useUiStore.setState({ savedConnections: [] }))
    expect(tid('welcome-empty').textContent).toBe('No saved connections yet. Create one to get started!')
  })

  it('writes each address with the kind\'s default port and shows the tag colour on the avatar', () => {
    expect(LIST.map(welcomeAddress)).toEqual(['localhost:5432', 'db:3307 • shop', 'No file selected', '/tmp/cache.db'])
    expect(welcomeAddress({ id: 'x', name: 'x', type: 'MySql' })).toBe('localhost:3306')
    render(<WelcomeScreen />)
    const avatars = screen.getAllByTestId('connection-avatar')
    expect(avatars.map((a) => a.textContent)).toEqual(['Po', 'My', 'Sq', 'Sq'])
    const colours = avatars.map((a) => a.style.color)
    expect(colours[0]).toMatch(/156, 163, 175|#9ca3af/)
    expect(colours[1]).toMatch(/59, 130, 246|#3b82f6/)
    expect(colours[2]).toMatch(/168, 85, 247|#a855f7/)
    expect(rows()[0].textContent).toContain('production')
  })

  it('connects SQLite at once, and asks for the password of the others', async () => {
    render(<WelcomeScreen />)
    fireEvent.doubleClick(rows()[3])
    await waitFor(() => expect(useUiStore.getState().activeConnectionId).toBe('4'))
    expect(page.shell.calls('connect')[0].args.password).toBeNull()
    fireEvent.doubleClick(rows()[0])
    expect(tid('password-prompt')).toBeTruthy()
    expect(page.shell.calls('connect')).toHaveLength(1)
  })

  it('shows a failed connect below the list and keeps the prompt open; nothing is saved', async () => {
    page.use({ connect: () => Promise.reject('password authentication failed for user "me"') })
    render(<WelcomeScreen />)
    const before = localStorage.getItem(KEYS.savedConnections)
    fireEvent.doubleClick(rows()[1])
    fireEvent.change(tid('password-input'), { target: { value: 'bad' } })
    fireEvent.click(tid('password-connect'))
    expect((await screen.findByTestId('welcome-error')).textContent).toBe('Failed to connect: password authentication failed for user "me"')
    expect(tid('password-prompt')).toBeTruthy()
    expect(screen.queryByTestId('password-prompt-error')).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Connection failed:', 'password authentication failed for user "me"')
    expect(localStorage.getItem(KEYS.savedConnections)).toBe(before)
    expect(useUiStore.getState().activeConnectionId).toBeNull()
  })

  it('"Edit" then Connect saves a second connection; "Delete" removes one at once and stores the list', async () => {
    render(
      <>
        <WelcomeScreen />
        <ConnectionDialog />
      </>,
    )
    fireEvent.contextMenu(rows()[1], { clientX: 40, clientY: 50 })
    expect(tid('welcome-menu').style.left).toBe('40px')
    fireEvent.click(tid('welcome-menu-edit'))
    expect(screen.queryByTestId('welcome-menu')).toBeNull()
    expect((tid('field-host') as HTMLInputElement).value).toBe('db')
    expect((tid('field-port') as HTMLInputElement).value).toBe('3307')
    fireEvent.click(tid('connect'))
    await waitFor(() => expect(useUiStore.getState().savedConnections).toHaveLength(5))
    const added = useUiStore.getState().savedConnections[4]
    expect(added.id).not.toBe('2')
    expect(useUiStore.getState().savedConnections[1]).toEqual(LIST[1])

    act(() => useUiStore.setState({ activeConnectionId: null }))
    fireEvent.click(screen.getAllByTestId('welcome-row-menu')[0])
    fireEvent.click(tid('welcome-menu-delete'))
    expect(useUiStore.getState().savedConnections.map((c) => c.id)).not.toContain('1')
    expect(JSON.parse(localStorage.getItem(KEYS.savedConnections)!).map((c: SavedConnection) => c.id)).not.toContain('1')
  })

  it('closes the menu on any click; Ctrl+F focuses the search and keeps the page\'s find away', () => {
    render(<WelcomeScreen />)
    fireEvent.contextMenu(rows()[0])
    fireEvent.click(document.body)
    expect(screen.queryByTestId('welcome-menu')).toBeNull()
    const e = new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, cancelable: true })
    window.dispatchEvent(e)
    expect(e.defaultPrevented).toBe(true)
    expect(document.activeElement).toBe(tid('welcome-search'))
  })

  it('leads to the dialog, in URL mode from "Import from URL"', () => {
    render(<WelcomeScreen />)
    fireEvent.click(tid('welcome-import-url'))
    expect(useUiStore.getState()).toMatchObject({ showConnectionModal: true, connectionModalMode: 'url' })
  })
})

describe('Wordmark', () => {
  it('is 4.2 times as wide as high and reads heights given as text', () => {
    expect([wordmarkHeight(undefined), wordmarkHeight('50'), wordmarkHeight('x'), wordmarkHeight(20)]).toEqual([32, 50, 32, 20])
    expect(wordmarkRuns('Tavrino')).toEqual(['tav', 'Rino'])
    useUiStore.setState({ resolvedTheme: 'dark' })
    render(<Wordmark height="50" />)
    const svg = tid('wordmark')
    expect([svg.getAttribute('height'), svg.getAttribute('width'), svg.getAttribute('viewBox')]).toEqual(['50', '210', '0 0 160 40'])
    expect(svg.querySelectorAll('rect')).toHaveLength(3)
    const runs = svg.querySelectorAll('tspan')
    expect(runs[1].getAttribute('fill')).toBe('#ffffff')
    act(() => useUiStore.setState({ resolvedTheme: 'light' }))
    expect(runs[1].getAttribute('fill')).toBe('#1e1e1e')
  })
})
