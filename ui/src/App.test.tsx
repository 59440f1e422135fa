import { act } from 'react'
import { createRoot } from 'react-dom/client'
import { afterEach, expect, it, vi } from 'vitest'
import { App } from './App'
import { setTransport } from './bridge'
import { parseConnectionUrl } from './lib/urlParser'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

afterEach(() => {
  setTransport(null)
  document.body.innerHTML = ''
})

it('renders into the root element and tells the shell it is ready', async () => {
  const ops: string[] = []
  setTransport({
    post: (m) => {
      const { op, args } = JSON.parse(m)
      ops.push(op === 'event.emit' ? `${op} ${args.event}` : op)
      return Promise.resolve('null')
    },
  })
  const root = document.createElement('div')
  root.id = 'root'
  document.body.append(root)
  await act(async () => createRoot(root).render(<App />))
  expect(root.querySelector('h1')?.textContent).toBe('Tavrino')
  await vi.waitFor(() => expect(ops).toContain('event.emit page-ready'))
})

it('reads connection URLs', () => {
  expect(parseConnectionUrl('postgres://me:p%40ss@[::1]/shop?sslmode=require')).toEqual({
    db_type: 'Postgres',
    host: '::1',
    port: 5432,
    username: 'me',
    password: 'p@ss',
    database: 'shop',
    ssl_mode: 'require',
  })
  expect(parseConnectionUrl('mysql://root@db.local:3307/app').port).toBe(3307)
  expect(parseConnectionUrl('sqlite:///tmp/x.db')).toEqual({ db_type: 'Sqlite', database: '/tmp/x.db' })
  expect(() => parseConnectionUrl('ftp://x')).toThrow('Unsupported connection URL')
})
