import { act } from 'react'
import { createRoot } from 'react-dom/client'
import { afterEach, expect, it, vi } from 'vitest'
import { App } from './App'
import { setTransport } from './bridge'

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
  expect(root.querySelector('h1 [role="img"]')?.getAttribute('aria-label')).toBe('Tavrino')
  await vi.waitFor(() => expect(ops).toContain('event.emit page-ready'))
})
