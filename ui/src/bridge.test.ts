import { afterEach, describe, expect, it } from 'vitest'
import { invoke, listen, open, save, setTransport } from './bridge'
import { deliverEvent as deliver, installFakeShell } from './test/fakeShell'

afterEach(() => setTransport(null))

describe('invoke', () => {
  it('sends the command and its arguments as JSON text and parses the JSON answer', async () => {
    const { sent } = installFakeShell(() => '["a","b"]')
    await expect(invoke('get_tables', { connectionId: 'x' })).resolves.toEqual(['a', 'b'])
    expect(sent).toEqual([{ cmd: 'get_tables', args: { connectionId: 'x' } }])
  })

  it('keeps 64-bit integers exact', async () => {
    installFakeShell(() => '{"n":9007199254740993,"small":42,"f":1.5}')
    const r = await invoke<{ n: bigint; small: number; f: number }>('execute_mutations')
    expect(r.n).toBe(9007199254740993n)
    expect(r.small).toBe(42)
    expect(r.f).toBe(1.5)
  })

  it('sends bigint arguments without loss', async () => {
    const sent: string[] = []
    setTransport({ post: (m) => (sent.push(m), Promise.resolve('null')) })
    await invoke('get_table_data', { limit: 18446744073709551615n })
    expect(sent[0]).toBe('{"cmd":"get_table_data","args":{"limit":18446744073709551615}}')
  })

  it('rejects with the error text, whether the shell rejects with a text or an Error', async () => {
    installFakeShell(() => {
      throw 'Connection not found'
    })
    await expect(invoke('get_tables', {})).rejects.toBe('Connection not found')
    installFakeShell(() => {
      throw new Error('command nope not found')
    })
    await expect(invoke('nope')).rejects.toBe('command nope not found')
  })

  it('rejects when there is no shell', async () => {
    await expect(invoke('get_tables')).rejects.toBe('The window shell is not available')
  })
})

describe('listen', () => {
  it('delivers every event to every listener in the order sent, and stops on request', async () => {
    const { sent } = installFakeShell(() => 'null')
    const a: unknown[] = []
    const b: unknown[] = []
    const stopA = await listen('query-batch', (e) => a.push(e.payload))
    await listen('query-batch', (e) => b.push(e.payload))
    expect(sent.map((m) => m.op)).toEqual(['event.listen', 'event.listen'])
    deliver('query-batch', '{"i":1}')
    deliver('other', '{"i":99}')
    deliver('query-batch', '{"i":2,"big":12345678901234567890}')
    stopA()
    deliver('query-batch', '{"i":3}')
    expect(a).toEqual([{ i: 1 }, { i: 2, big: 12345678901234567890n }])
    expect(b).toEqual([{ i: 1 }, { i: 2, big: 12345678901234567890n }, { i: 3 }])
    const unlisten = sent.find((m) => m.op === 'event.unlisten')
    expect(unlisten?.args.event).toBe('query-batch')
  })

  it('a failing listener does not keep the others from the event', async () => {
    installFakeShell(() => 'null')
    const got: unknown[] = []
    await listen('import-progress', () => {
      throw new Error('boom')
    })
    await listen('import-progress', (e) => got.push(e.payload))
    deliver('import-progress', '{"status":"complete"}')
    expect(got).toEqual([{ status: 'complete' }])
  })

  it('removes the handler when the shell refuses the registration', async () => {
    installFakeShell(() => {
      throw 'not allowed'
    })
    const got: unknown[] = []
    await expect(listen('query-error', (e) => got.push(e))).rejects.toBe('not allowed')
    deliver('query-error', '{}')
    expect(got).toEqual([])
  })
})

describe('dialogs', () => {
  it('passes the options unchanged and returns the path or null', async () => {
    const { sent } = installFakeShell((m) => (m.op === 'dialog.open' ? '"/tmp/a.csv"' : 'null'))
    const filters = [{ name: 'CSV', extensions: ['csv'] }]
    await expect(open({ multiple: false, filters })).resolves.toBe('/tmp/a.csv')
    await expect(save({ defaultPath: 'out.sql' })).resolves.toBeNull()
    expect(sent).toEqual([
      { op: 'dialog.open', args: { multiple: false, filters } },
      { op: 'dialog.save', args: { defaultPath: 'out.sql' } },
    ])
  })
})
