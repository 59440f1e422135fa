// A stand-in for the window shell in unit tests: it receives what the bridge posts, answers
// commands from a table of handlers (or one answer function), answers the shell's event
// registrations, and delivers events to the page as the real shell does (JSON text).
import { setTransport, toJson } from '../bridge'

export type Sent = { cmd?: string; op?: string; args: Record<string, unknown> }

// A handler's value is the command's result; a thrown value (or a rejected promise) is its error.
export type CommandHandler = (args: Record<string, unknown>) => unknown

export interface FakeShellOptions {
  // Results by command name; a command without a handler is refused as the shell refuses it.
  commands?: Record<string, CommandHandler>
  // Answers every message itself (commands and shell operations) in place of the table. Its
  // value is sent as it is: a string is taken as JSON text.
  answer?: (m: Sent) => unknown
}

export interface FakeShell {
  // Every message posted, parsed, in order.
  sent: Sent[]
  // The commands posted, by name, in order.
  calls(command?: string): Sent[]
  // Sends an event to the page: a payload value, or JSON text as it is.
  deliver(event: string, payload: unknown): void
  // Stops answering (the bridge falls back to the real shell, which is absent in tests).
  uninstall(): void
}

export function deliverEvent(event: string, payloadText: string): void {
  ;(globalThis as unknown as { __tavrinoDeliver: (n: string, p: string) => void }).__tavrinoDeliver(event, payloadText)
}

export function installFakeShell(options: FakeShellOptions | ((m: Sent) => unknown) = {}): FakeShell {
  const opts: FakeShellOptions = typeof options === 'function' ? { answer: options } : options
  const sent: Sent[] = []
  const respond = async (m: Sent): Promise<unknown> => {
    if (opts.answer) return opts.answer(m)
    if (m.op !== undefined) return 'null'
    const handler = opts.commands?.[m.cmd ?? '']
    if (!handler) throw `command ${m.cmd} not found`
    return toJson(await handler(m.args))
  }
  setTransport({
    post(message: string) {
      if (typeof message !== 'string') return Promise.reject('the bridge must post text')
      const m = JSON.parse(message) as Sent
      sent.push(m)
      return respond(m)
    },
  })
  return {
    sent,
    calls: (command) => sent.filter((m) => m.cmd !== undefined && (command === undefined || m.cmd === command)),
    deliver: (event, payload) => deliverEvent(event, typeof payload === 'string' ? payload : toJson(payload)),
    uninstall: () => setTransport(null),
  }
}
