import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { loadUrlParser } from '../../lib/loadUrlParser'
import { KEYS } from '../../store'
import { useUiStore } from '../../store/uiStore'
import { screenShell } from '../../test/screenShell'
import { ConnectionDialog } from './ConnectionDialog'

let connectAnswer: (args: Record<string, unknown>) => unknown
const page = screenShell({ connect: (a) => connectAnswer(a), test_connection: () => null, disconnect: () => null })

// The URL parser is a chunk of its own: loaded once here, not inside a test's waits.
beforeAll(async () => {
  await loadUrlParser()
}, 60_000)

beforeEach(() => {
  connectAnswer = () => null
})

const tid = (id: string) => screen.getByTestId(id)
const type = (id: string, text: string) => fireEvent.change(tid(id), { target: { value: text } })
const value = (id: string) => (tid(id) as HTMLInputElement).value

function openDialog() {
  render(<ConnectionDialog />)
  act(() => useUiStore.getState().setShowConnectionModal(true))
}

describe('ConnectionDialog', () => {
  it('gives every test and connect its own id and saves the connection under the connect call\'s id, without passwords', async () => {
    openDialog()
    type('field-name', 'Orders')
    type('field-password', 'secret')
    fireEvent.click(tid('test-connection'))
    await screen.findByText('Connection Test Successful!')
    fireEvent.click(tid('test-connection'))
    await waitFor(() => expect(page.shell.calls('test_connection')).toHaveLength(2))
    await screen.findByText('Connection Test Successful!')
    fireEvent.click(tid('connect'))
    await waitFor(() => expect(useUiStore.getState().showConnectionModal).toBe(false))

    const ids = [...page.shell.calls('test_connection'), ...page.shell.calls('connect')].map((m) => (m.args.config as { id: string }).id)
    expect(new Set(ids).size).toBe(3)
    const [saved] = useUiStore.getState().savedConnections
    expect(saved.id).toBe(ids[2])
    expect(useUiStore.getState().activeConnectionId).toBe(ids[2])
    expect(page.shell.calls('connect')[0].args.password).toBe('secret')
    expect(localStorage.getItem(KEYS.savedConnections)).not.toContain('secret')
  })

  it('keeps the dialog open and saves nothing when the connect fails; the corrected form connects', async () => {
    connectAnswer = () => {
      throw 'password authentication failed for user "me"'
    }
    openDialog()
    fireEvent.click(tid('connect'))
    expect(await screen.findByTestId('connection-error')).toHaveProperty('textContent', 'password authentication failed for user "me"')
    expect(useUiStore.getState().savedConnections).toEqual([])
    expect(useUiStore.getState().showConnectionModal).toBe(true)
    connectAnswer = () => null
    fireEvent.click(tid('connect'))
    await waitFor(() => expect(useUiStore.getState().savedConnections).toHaveLength(1))
    expect(useUiStore.getState().savedConnections[0].name).toBe('Untitled Connection')
  })

  it('shows a failed test in the error banner', async () => {
    page.use({ test_connection: () => Promise.reject('SSH authentication failed') })
    openDialog()
    fireEvent.click(tid('test-connection'))
    expect(await screen.findByTestId('connection-error')).toHaveProperty('textContent', 'SSH authentication failed')
    expect(screen.queryByTestId('test-success')).toBeNull()
  })

  it('sets the port with the driver; SQLite keeps the text and does not send it', async () => {
    openDialog()
    fireEvent.click(tid('driver-MySql'))
    expect(value('field-port')).toBe('3306')
    expect(tid('connection-dialog-title').textContent).toBe('MySql Connection')
    fireEvent.click(tid('driver-Postgres'))
    expect(value('field-port')).toBe('5432')
    fireEvent.click(tid('driver-MySql'))
    fireEvent.click(tid('driver-Sqlite'))
    expect(screen.queryByTestId('field-port')).toBeNull()
    type('field-file', '/tmp/x.db')
    fireEvent.click(tid('driver-MySql'))
    fireEvent.click(tid('driver-Sqlite'))
    fireEvent.click(tid('test-connection'))
    await waitFor(() => expect(page.shell.calls('test_connection')).toHaveLength(1))
    expect(page.shell.calls('test_connection')[0].args.config).toMatchObject({ db_type: 'Sqlite', port: null, host: null, database: '/tmp/x.db' })
  })

  it('fills the form from a URL and refuses a text that is none', async () => {
    openDialog()
    fireEvent.click(tid('toggle-url'))
    type('connection-url', 'ftp://example.com/x')
    fireEvent.click(tid('import-connection'))
    expect(await screen.findByText('Invalid connection URL format')).toBeTruthy()
    expect(tid('url-pane')).toBeTruthy()

    type('connection-url', 'mysql://shop:p%40ss@127.0.0.1/shop?sslmode=verify-full')
    fireEvent.click(tid('import-connection'))
    await waitFor(() => expect(screen.queryByTestId('url-pane')).toBeNull())
    expect(value('field-host')).toBe('127.0.0.1')
    expect(value('field-port')).toBe('3306')
    expect(value('field-user')).toBe('shop')
    expect(value('field-password')).toBe('p@ss')
    expect(value('field-database')).toBe('shop')
    expect(tid('switch-ssl').getAttribute('aria-checked')).toBe('true')
    expect(value('field-ssl-mode')).toBe('verify-full')
    expect(tid('connection-dialog-title').textContent).toBe('MySql Connection')
  })

  it('disables "Import Connection" while the text is blank', () => {
    openDialog()
    fireEvent.click(tid('toggle-url'))
    expect((tid('import-connection') as HTMLButtonElement).disabled).toBe(true)
    type('connection-url', '   ')
    expect((tid('import-connection') as HTMLButtonElement).disabled).toBe(true)
  })

  it('opens on the URL pane in URL mode, applies a prefill and starts from the defaults every time', () => {
    render(<ConnectionDialog />)
    act(() => {
      useUiStore.getState().setConnectionModalMode('url')
      useUiStore.getState().setShowConnectionModal(true)
    })
    expect(tid('url-pane')).toBeTruthy()
    expect(useUiStore.getState().connectionModalMode).toBe('manual')
    act(() => useUiStore.getState().setShowConnectionModal(false))
    act(() => {
      useUiStore.getState().setPrefilledConfig({ type: 'MySql', host: 'db', port: 3307, username: 'u', database: 'd', ssl_enabled: true })
      useUiStore.getState().setShowConnectionModal(true)
    })
    expect(screen.queryByTestId('url-pane')).toBeNull()
    expect([value('field-host'), value('field-port'), value('field-user'), value('field-database')]).toEqual(['db', '3307', 'u', 'd'])
    expect(tid('switch-ssl').getAttribute('aria-checked')).toBe('true')
    expect(useUiStore.getState().prefilledConfig).toBeNull()
    type('field-name', 'typed')
    act(() => useUiStore.getState().setShowConnectionModal(false))
    act(() => useUiStore.getState().setShowConnectionModal(true))
    expect(value('field-name')).toBe('')
    expect(value('field-host')).toBe('127.0.0.1')
  })

  it.each([
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['a press outside', () => fireEvent.mouseDown(tid('connection-dialog-backdrop'))],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ])('a connect dismissed by %s while "Connecting..." saves nothing, switches nothing and is let go', async (_, dismiss) => {
    let answer: (v: unknown) => void = () => {}
    connectAnswer = () => new Promise((r) => (answer = r))
    openDialog()
    type('field-name', 'Slow')
    fireEvent.click(tid('connect'))
    await waitFor(() => expect(page.shell.calls('connect')).toHaveLength(1))
    expect(tid('connect').textContent).toBe('Connecting...')
    // Cancel stays disabled while busy; the other ways out do not.
    expect((screen.getByRole('button', { name: 'Cancel' }) as HTMLButtonElement).disabled).toBe(true)
    dismiss()
    expect(useUiStore.getState().showConnectionModal).toBe(false)
    const id = (page.shell.calls('connect')[0].args.config as { id: string }).id
    await act(async () => answer(null))
    await waitFor(() => expect(page.shell.calls('disconnect')).toHaveLength(1))
    expect(page.shell.calls('disconnect')[0].args).toEqual({ connectionId: id })
    expect(useUiStore.getState().savedConnections).toEqual([])
    expect(useUiStore.getState().activeConnectionId).toBeNull()
    // Shown again, the dialog starts afresh, not busy.
    act(() => useUiStore.getState().setShowConnectionModal(true))
    expect(tid('connect').textContent).toBe('Connect')
    expect(value('field-name')).toBe('')
  })

  it('a dismissed connect that fails shows nothing in the next showing', async () => {
    let fail: (e: unknown) => void = () => {}
    connectAnswer = () => new Promise((_, reject) => (fail = reject))
    openDialog()
    fireEvent.click(tid('connect'))
    await waitFor(() => expect(page.shell.calls('connect')).toHaveLength(1))
    fireEvent.keyDown(window, { key: 'Escape' })
    act(() => useUiStore.getState().setShowConnectionModal(true))
    await act(async () => fail('timeout expired'))
    expect(screen.queryByTestId('connection-error')).toBeNull()
    expect(tid('connect').textContent).toBe('Connect')
    expect(page.shell.calls('disconnect')).toHaveLength(0)
  })

  it('closes on Escape, the close button and Cancel', () => {
    openDialog()
    fireEvent.keyDown(window, { key: 'Escape' })
    expect(useUiStore.getState().showConnectionModal).toBe(false)
    act(() => useUiStore.getState().setShowConnectionModal(true))
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(useUiStore.getState().showConnectionModal).toBe(false)
  })

  it('shows the SSH fields by auth method and the SSL files, and sends the colour tag and environment', async () => {
    openDialog()
    fireEvent.click(tid('switch-ssh'))
    expect(screen.getByText('SSH Enabled')).toBeTruthy()
    expect(tid('field-ssh-password')).toBeTruthy()
    fireEvent.change(tid('field-ssh-auth'), { target: { value: 'key' } })
    expect(screen.queryByTestId('field-ssh-password')).toBeNull()
    expect(tid('field-ssh-key')).toBeTruthy()
    fireEvent.click(tid('switch-ssl'))
    expect(screen.getByText('SSL Enabled')).toBeTruthy()
    fireEvent.click(tid('tag-orange'))
    fireEvent.change(tid('field-environment'), { target: { value: 'staging' } })
    expect(tid('dialog-tag').style.backgroundColor).toMatch(/249, 115, 22|#f97316/)
    page.shell.sent.length = 0
    fireEvent.click(tid('field-ssl-ca-browse'))
    await waitFor(() => expect(page.shell.sent.some((m) => m.op === 'dialog.open')).toBe(true))
    fireEvent.click(tid('test-connection'))
    await waitFor(() => expect(page.shell.calls('test_connection')).toHaveLength(1))
    expect(page.shell.calls('test_connection')[0].args.config).toMatchObject({
      ssh_enabled: true, ssh_auth_method: 'key', ssh_port: 22, ssl_enabled: true, color_tag: 'orange', environment: 'staging',
    })
  })
})
