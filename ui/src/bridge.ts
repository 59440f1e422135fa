// The page's only way to the core and to the window shell. Every screen calls the core through
// `invoke`, listens to core events through `listen`, and asks for file paths through `open` and
// `save`. JSON crosses the bridge as text in both directions and is parsed here with a lossless
// parser, so 64-bit integers stay exact (they arrive as bigint when they do not fit a double).
import { isInteger, parse, stringify } from 'lossless-json'

export type JsonValue = unknown

export interface BridgeEvent<T = JsonValue> {
  event: string
  payload: T
}

export type EventHandler<T = JsonValue> = (event: BridgeEvent<T>) => void
export type StopListening = () => void

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  defaultPath?: string
}

export interface SaveDialogOptions {
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
}

// What the shell installs in the page: one message handler that answers every message with a
// promise. Tests replace it with `setTransport`.
export interface Transport {
  post(message: string): Promise<unknown>
}

interface HandlerHost {
  webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> }
}

const HANDLER_NAME = 'tavrino'
const DELIVER_NAME = '__tavrinoDeliver'

let transport: Transport | null = null

export function setTransport(t: Transport | null): void {
  transport = t
}

function currentTransport(): Transport {
  if (transport) return transport
  const handler = (globalThis as HandlerHost).webkit?.messageHandlers?.[HANDLER_NAME]
  if (!handler) throw 'The window shell is not available'
  return { post: (m) => handler.postMessage(m) }
}

// Integers that a double cannot hold exactly become bigint; every other number stays a number.
function parseNumber(text: string): number | bigint {
  if (isInteger(text)) {
    const n = Number(text)
    return Number.isSafeInteger(n) ? n : BigInt(text)
  }
  return Number(text)
}

// An integer literal of 16 digits or more may not fit a double. A text without one parses the
// same natively, several times faster (a streamed query's batches come this way). A digit run
// after ".", "e", "E" or "+" is a fraction or an exponent; one inside a string only costs the
// slower path.
function mayHoldLongInteger(text: string): boolean {
  let run = 0
  let afterMark = false
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    if (c >= 48 && c <= 57) {
      run++
      continue
    }
    const mark = c === 46 || c === 101 || c === 69 || c === 43
    if (run >= 16 && !afterMark && !mark) return true
    afterMark = mark
    run = 0
  }
  return run >= 16 && !afterMark
}

export function parseJson(text: string): JsonValue {
  if (!mayHoldLongInteger(text)) return JSON.parse(text)
  return parse(text, undefined, parseNumber)
}

export function toJson(value: unknown): string {
  return stringify(value) ?? 'null'
}

// A rejection always carries the error as plain text, whatever form the shell used.
function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message)
  return String(e)
}

async function post(message: Record<string, unknown>): Promise<JsonValue> {
  let answer: unknown
  try {
    answer = await currentTransport().post(toJson(message))
  } catch (e) {
    throw errorText(e)
  }
  if (typeof answer !== 'string') return answer ?? null
  return parseJson(answer)
}

// Calls one of the core's commands with one argument object. Resolves with the command's JSON
// result and rejects with its error text.
export function invoke<T = JsonValue>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ cmd: command, args }) as Promise<T>
}

// Calls one of the shell's own operations (dialogs, events, ...), checked by the shell against
// the window's grants.
export function callShell<T = JsonValue>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ op, args }) as Promise<T>
}

const listeners = new Map<string, Map<number, EventHandler>>()
let nextListenerId = 1

function deliver(name: string, payloadText: string): void {
  const handlers = listeners.get(name)
  if (!handlers || handlers.size === 0) return
  let payload: JsonValue
  try {
    payload = parseJson(payloadText)
  } catch (e) {
    console.error(`Bad payload for event ${name}:`, e)
    return
  }
  // A copy: a handler may stop listening while the event is being delivered.
  for (const handler of [...handlers.values()]) {
    try {
      handler({ event: name, payload })
    } catch (e) {
      console.error(`A listener of ${name} failed:`, e)
    }
  }
}

// The shell delivers events by calling this function with the event's name and its payload as
// JSON text.
Object.defineProperty(globalThis, DELIVER_NAME, {
  value: deliver,
  writable: false,
  configurable: true,
})

// Registers a handler for events of one name from any source. The handler is in place before the
// promise resolves, so work started afterwards cannot send events it misses.
export async function listen<T = JsonValue>(event: string, handler: EventHandler<T>): Promise<StopListening> {
  const id = nextListenerId++
  let handlers = listeners.get(event)
  if (!handlers) {
    handlers = new Map()
    listeners.set(event, handlers)
  }
  handlers.set(id, handler as EventHandler)
  try {
    await callShell('event.listen', { event, id })
  } catch (e) {
    handlers.delete(id)
    throw e
  }
  let stopped = false
  return () => {
    if (stopped) return
    stopped = true
    listeners.get(event)?.delete(id)
    callShell('event.unlisten', { event, id }).catch((e) => console.error('Failed to stop listening:', e))
  }
}

// The native open-file dialog: the chosen path (or paths, with `multiple`), or null on cancel.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return callShell('dialog.open', { ...options })
}

// The native save-file dialog (it asks before overwriting): the chosen path, or null on cancel.
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return callShell('dialog.save', { ...options })
}

// Tells the shell that the first screen is drawn (start-up measurements use it).
export function notifyReady(): void {
  callShell('event.emit', { event: 'page-ready', payload: null }).catch(() => {})
}
