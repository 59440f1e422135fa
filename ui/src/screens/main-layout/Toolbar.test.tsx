import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { SavedConnection } from '../../store/records'
import { resetUiStore, useUiStore } from '../../store/uiStore'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { Toolbar } from './Toolbar'

const A = '11111111-1111-4111-8111-111111111111'
const pg: SavedConnection = { id: '33333333-3333-4333-8333-333333333333', name: 'Warehouse', type: 'Postgres', host: 'db', color: 'red' }
const lite: SavedConnection = { id: A, name: 'Local file', type: 'Sqlite', database: '/tmp/x.db', color: 'gray' }
let shell: FakeShell
let connectAnswer: () => unknown

beforeEach(() => {
  localStorage.clear()
  connectAnswer = () => null
  shell = installFakeShell({
    commands: {
      switch_database: () => null,
      get_sidebar_items: () => [],
      get_databases: () => ['analytics', 'Shop', 'shop_archive'],
      connect: () => connectAnswer(),
    },
  })
  resetUiStore()
  useUiStore.getState().addConnection(lite)
  useUiStore.getState().addConnection(pg)
})
afterEach(() => {
  cleanup()
  shell.uninstall()
  vi.restoreAllMocks()
})

async function shown() {
  render(<Toolbar />)
  await act(async () => useUiStore.getState().selectConnection(A))
  await act(async () => new Promise((r) => setTimeout(r, 5)))
}

describe('connection menu', () => {
  it('lists the saved connections with their colours and marks the active one', async () => {
    await shown()
    expect(screen.getByTestId('connection-dot').style.backgroundColor).toMatch(/#9ca3af|rgb\(156, 163, 175\)/)
    fireEvent.click(screen.getByTestId('breadcrumb-connection'))
    const items = screen.getAllByRole('menuitem')
    expect(items.map((i) => i.textContent)).toEqual(['Local file', 'Warehouse', 'New Connection...'])
    expect(items[0].querySelector('svg')).toBeTruthy()
    fireEvent.click(items[0])
    expect(screen.queryByTestId('connection-menu')).toBeNull()
  })

  it('asks for the password of a server connection and shows a failure under "Failed: "', async () => {
    await shown()
    fireEvent.click(screen.getByTestId('breadcrumb-connection'))
    fireEvent.click(screen.getByText('Warehouse'))
    const prompt = screen.getByTestId('password-prompt')
    connectAnswer = () => Promise.reject('password authentication failed for user "me"')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fireEvent.change(prompt.querySelector('input')!, { target: { value: 'secret' } })
    await act(async () => fireEvent.submit(prompt))
    expect(screen.getByTestId('password-prompt').textContent).toContain('Failed: password authentication failed for user "me"')
    expect(shell.calls('connect')[0].args.password).toBe('secret')
    expect(screen.getByTestId('connection-menu')).toBeTruthy()

    connectAnswer = () => null
    fireEvent.change(prompt.querySelector('input')!, { target: { value: '' } })
    await act(async () => fireEvent.submit(screen.getByTestId('password-prompt')))
    expect(shell.calls('connect')[1].args.password).toBe(null)
    expect(screen.queryByTestId('password-prompt')).toBeNull()
    expect(screen.queryByTestId('connection-menu')).toBeNull()
    expect(useUiStore.getState().activeConnectionId).toBe(pg.id)
  })

  it('New Connection... opens the connection dialog and closes the menu', async () => {
    await shown()
    fireEvent.click(screen.getByTestId('breadcrumb-connection'))
    fireEvent.click(screen.getByText('New Connection...'))
    expect(useUiStore.getState().showConnectionModal).toBe(true)
    expect(screen.queryByTestId('connection-menu')).toBeNull()
  })

  it('closes when the mouse goes down outside it', async () => {
    await shown()
    fireEvent.click(screen.getByTestId('breadcrumb-connection'))
    fireEvent.mouseDown(document.body)
    expect(screen.queryByTestId('connection-menu')).toBeNull()
  })
})

describe('database menu', () => {
  it('filters by the lower-cased search, keeps it when reopened, and switches on a choice', async () => {
    await shown()
    expect(screen.getByTestId('breadcrumb-database').textContent).toBe('/tmp/x.db')
    await act(async () => void (await useUiStore.getState().setActiveDatabase('analytics')))
    fireEvent.click(screen.getByTestId('breadcrumb-database'))
    const search = screen.getByTestId('database-search') as HTMLInputElement
    fireEvent.change(search, { target: { value: 'SHOP' } })
    const names = () => [...screen.getByTestId('database-menu').querySelectorAll('.max-h-60 button')].map((b) => b.textContent)
    expect(names()).toEqual(['Shop', 'shop_archive'])
    fireEvent.change(search, { target: { value: 'zzz' } })
    expect(screen.getByText('No databases found')).toBeTruthy()
    fireEvent.click(screen.getByTestId('breadcrumb-database'))
    fireEvent.click(screen.getByTestId('breadcrumb-database'))
    expect((screen.getByTestId('database-search') as HTMLInputElement).value).toBe('zzz')
    fireEvent.change(screen.getByTestId('database-search'), { target: { value: 'arch' } })
    await act(async () => fireEvent.click(screen.getByText('shop_archive')))
    expect(useUiStore.getState().activeDatabase).toBe('shop_archive')
    expect(shell.calls('switch_database').at(-1)!.args).toEqual({ connectionId: A, dbName: 'shop_archive' })
    expect(screen.queryByTestId('database-menu')).toBeNull()
  })
})

describe('breadcrumb', () => {
  it('keeps every part whole in its tooltip, however narrow the toolbar cuts the names', async () => {
    await shown()
    await act(async () => useUiStore.setState({ activeTable: 'order_lines_archive' }))
    expect(screen.getByTestId('breadcrumb-connection').title).toBe('LOCAL | Local file')
    expect(screen.getByTestId('breadcrumb-database').title).toBe('/tmp/x.db')
    expect(screen.getByTestId('breadcrumb-table').title).toBe('order_lines_archive')
    expect(screen.getByTestId('breadcrumb-table').textContent).toBe('ORDER_LINES_ARCHIVE')
    await act(async () => useUiStore.setState({ activeConnectionId: null }))
    expect(screen.getByTestId('breadcrumb-connection').title).toBe('LOCAL | No Connection')
  })
})
