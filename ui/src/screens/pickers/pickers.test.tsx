import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { SavedConnection } from '../../store/records'
import { useUiStore } from '../../store/uiStore'
import { screenShell } from '../../test/screenShell'
import { ConnectionPicker, filterConnections } from './ConnectionPicker'
import { DatabasePicker, wrapIndex } from './DatabasePicker'
import { PasswordPrompt } from './PasswordPrompt'

const CONN = '11111111-1111-4111-8111-111111111111'
const page = screenShell({ get_databases: () => ['alpha', 'beta', 'gamma'] })

const tid = (id: string) => screen.getByTestId(id)
const lit = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true')

describe('wrapIndex', () => {
  it.each([
    [0, -1, 3, 2],
    [2, 1, 3, 0],
    [1, 1, 3, 2],
    [0, 1, 0, 0],
  ] as const)('from %i by %i of %i gives %i', (i, step, n, out) => expect(wrapIndex(i, step, n)).toBe(out))
})

describe('DatabasePicker', () => {
  async function openPicker(activeDatabase: string | null = 'beta') {
    useUiStore.setState({ activeConnectionId: CONN, activeDatabase })
    render(<DatabasePicker />)
    act(() => useUiStore.getState().setShowDatabaseSelector(true))
    await waitFor(() => expect(screen.getAllByTestId('database-entry')).toHaveLength(3))
    return tid('database-picker-input')
  }

  it('wraps the arrows, goes back to the first entry on typing and marks the active database', async () => {
    const input = await openPicker()
    fireEvent.keyDown(input, { key: 'ArrowUp' })
    expect(lit()).toBe(2)
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    expect(lit()).toBe(0)
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.change(input, { target: { value: 'a' } })
    expect(lit()).toBe(0)
    expect(screen.getAllByTestId('active-badge')).toHaveLength(1)
    expect(screen.getByTestId('active-badge').closest('li')?.textContent).toContain('beta')
  })

  it('opens the highlighted database with Enter and closes', async () => {
    const input = await openPicker()
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(useUiStore.getState().showDatabaseSelector).toBe(false)
    await waitFor(() => expect(page.shell.calls('switch_database').at(-1)?.args).toEqual({ connectionId: CONN, dbName: 'beta' }))
  })

  it('creates the trimmed name, reloads the list and activates it', async () => {
    let created = false
    page.use({
      get_databases: () => (created ? ['alpha', 'beta', 'gamma', 'new_db'] : ['alpha', 'beta', 'gamma']),
      create_database: () => {
        created = true
        return null
      },
    })
    const input = await openPicker()
    fireEvent.click(tid('new-database'))
    expect(tid('database-picker-title').textContent).toBe('Create New Database')
    // A blank name creates nothing.
    fireEvent.change(input, { target: { value: '   ' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    expect(page.shell.calls('create_database')).toHaveLength(0)
    expect((tid('create-database') as HTMLButtonElement).disabled).toBe(true)
    fireEvent.change(input, { target: { value: '  new_db  ' } })
    fireEvent.keyDown(input, { key: 'Enter' })
    await waitFor(() => expect(useUiStore.getState().showDatabaseSelector).toBe(false))
    expect(page.shell.calls('create_database')[0].args).toEqual({ connectionId: CONN, dbName: 'new_db' })
    expect(page.shell.calls('switch_database').at(-1)?.args).toEqual({ connectionId: CONN, dbName: 'new_db' })
    expect(useUiStore.getState().databases).toContain('new_db')
    expect(useUiStore.getState().activeDatabase).toBe('new_db')
    expect(useUiStore.getState().refreshTrigger).toBe(1)
  })

  it('keeps create mode and the name when the create fails; Escape closes the whole picker', async () => {
    page.use({ get_databases: () => ['alpha', 'beta', 'gamma'], create_database: () => Promise.reject('permission denied to create database') })
    const input = await openPicker()
    fireEvent.click(tid('new-database'))
    fireEvent.change(input, { target: { value: 'x' } })
    fireEvent.click(tid('create-database'))
    expect((await screen.findByTestId('database-picker-error')).textContent).toBe('permission denied to create database')
    expect(tid('database-picker-title').textContent).toBe('Create New Database')
    expect((input as HTMLInputElement).value).toBe('x')
    fireEvent.keyDown(input, { key: 'Escape' })
    expect(useUiStore.getState().showDatabaseSelector).toBe(false)
  })

  it('shows a failed load and keeps the previous list', async () => {
    page.use({ get_databases: () => Promise.reject('Connection not found') })
    useUiStore.setState({ activeConnectionId: CONN, databases: ['kept'] })
    render(<DatabasePicker />)
    act(() => useUiStore.getState().setShowDatabaseSelector(true))
    expect((await screen.findByTestId('database-picker-error')).textContent).toBe('Connection not found')
    expect(screen.getAllByTestId('database-entry').map((e) => e.textContent)).toEqual(['kept'])
  })
})

const saved = (over: Partial<SavedConnection>): SavedConnection => ({ id: CONN, name: 'c', type: 'Postgres', ...over })
const LIST: SavedConnection[] = [
  saved({ id: 'a', name: 'Local notes', type: 'Sqlite', database: '/tmp/n.db' }),
  saved({ id: 'b', name: 'Orders', host: 'db.internal', port: 5433, database: 'orders' }),
  saved({ id: 'c', name: 'Shop', type: 'MySql', ssh_enabled: true, ssh_auth_method: 'password' }),
]

describe('ConnectionPicker', () => {
  function openPicker() {
    useUiStore.setState({ savedConnections: LIST })
    render(<ConnectionPicker />)
    act(() => useUiStore.getState().setShowConnectionSelector(true))
    return tid('connection-picker-input')
  }

  it('finds connections by host and database and stops the arrows at the ends', () => {
    expect(filterConnections(LIST, 'INTERNAL').map((c) => c.id)).toEqual(['b'])
    expect(filterConnections(LIST, 'n.db').map((c) => c.id)).toEqual(['a'])
    expect(filterConnections(LIST, 'mysql').map((c) => c.id)).toEqual(['c'])
    const input = openPicker()
    fireEvent.keyDown(input, { key: 'ArrowUp' })
    expect(lit()).toBe(0)
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    fireEvent.keyDown(input, { key: 'ArrowDown' })
    expect(lit()).toBe(2)
    expect(screen.getAllByTestId('connection-entry')[1].textContent).toContain('db.internal:5433 (orders)')
  })

  it('connects SQLite at once with no password', async () => {
    const input = openPicker()
    fireEvent.keyDown(input, { key: 'Enter' })
    await waitFor(() => expect(page.shell.calls('connect')).toHaveLength(1))
    expect(page.shell.calls('connect')[0].args.password).toBeNull()
    expect(useUiStore.getState().showConnectionSelector).toBe(false)
    expect(useUiStore.getState().activeConnectionId).toBe('a')
  })

  it('asks for the password first; an empty one is sent as an empty text; SSH password users give both', async () => {
    openPicker()
    fireEvent.click(screen.getAllByTestId('connection-entry')[2])
    await screen.findByTestId('database-login')
    expect(page.shell.calls('connect')).toHaveLength(0)
    fireEvent.change(tid('login-ssh-password'), { target: { value: 'tunnel-pw' } })
    fireEvent.click(tid('login-connect'))
    await waitFor(() => expect(page.shell.calls('connect')).toHaveLength(1))
    const { password, config } = page.shell.calls('connect')[0].args as { password: unknown; config: { ssh_password: unknown } }
    expect(password).toBe('')
    expect(config.ssh_password).toBe('tunnel-pw')
  })

  it('shows a failed connect in the login step and in the picker', async () => {
    page.use({ connect: () => Promise.reject('password authentication failed') })
    openPicker()
    fireEvent.click(screen.getAllByTestId('connection-entry')[1])
    fireEvent.change(await screen.findByTestId('login-password'), { target: { value: 'nope' } })
    fireEvent.keyDown(tid('login-password'), { key: 'Enter' })
    expect((await screen.findByTestId('login-error')).textContent).toBe('password authentication failed')
    expect(tid('connection-picker-error').textContent).toBe('password authentication failed')
    expect(tid('database-login')).toBeTruthy()
    // Escape in the step hides it and leaves the picker.
    fireEvent.keyDown(tid('login-password'), { key: 'Escape' })
    expect(screen.queryByTestId('database-login')).toBeNull()
    expect(useUiStore.getState().showConnectionSelector).toBe(true)
  })

  it.each([
    ['Back', () => fireEvent.click(screen.getByRole('button', { name: 'Back' }))],
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
  ])('keeps the keyboard after %s in the login step: arrows, Enter and Escape answer without a click', async (_, leave) => {
    openPicker()
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' })
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' })
    await screen.findByTestId('database-login')
    expect(document.activeElement).toBe(tid('login-password'))
    leave()
    expect(screen.queryByTestId('database-login')).toBeNull()
    expect(document.activeElement).toBe(tid('connection-picker-input'))
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' })
    expect(lit()).toBe(2)
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' })
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' })
    await screen.findByTestId('database-login')
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect(useUiStore.getState().showConnectionSelector).toBe(false)
  })

  it('"New..." closes the picker and opens the connection dialog', () => {
    openPicker()
    fireEvent.click(screen.getByText('New...'))
    expect(useUiStore.getState().showConnectionSelector).toBe(false)
    expect(useUiStore.getState().showConnectionModal).toBe(true)
  })
})

describe('PasswordPrompt', () => {
  it('sends null for an empty field, asks for the SSH password only where it is used, and ignores Escape', () => {
    const submit = vi.fn()
    const dismiss = vi.fn()
    const { rerender } = render(<PasswordPrompt open connection={LIST[1]} onSubmit={submit} onDismiss={dismiss} />)
    expect(screen.getByText('Orders').tagName).toBe('STRONG')
    expect(screen.queryByTestId('ssh-password-input')).toBeNull()
    fireEvent.keyDown(tid('password-input'), { key: 'Escape' })
    expect(dismiss).not.toHaveBeenCalled()
    fireEvent.click(tid('password-connect'))
    expect(submit).toHaveBeenLastCalledWith(null, null)
    fireEvent.change(tid('password-input'), { target: { value: 'pw' } })
    fireEvent.submit(tid('password-input'))
    expect(submit).toHaveBeenLastCalledWith('pw', null)
    rerender(<PasswordPrompt open connection={LIST[2]} error="Failed: nope" onSubmit={submit} onDismiss={dismiss} />)
    expect(tid('password-prompt-error').textContent).toBe('Failed: nope')
    fireEvent.change(tid('ssh-password-input'), { target: { value: 'ssh' } })
    fireEvent.click(tid('password-connect'))
    expect(submit).toHaveBeenLastCalledWith(null, 'ssh')
    fireEvent.click(screen.getByText('Cancel'))
    expect(dismiss).toHaveBeenCalledTimes(1)
  })
})
