// The core's events, typed. A listener is in place when the promise resolves; call the stop
// function it gives to remove it.
import { listen, type EventHandler, type StopListening } from '../bridge'
import type {
  ExportProgress,
  ImportProgress,
  QueryErrorPayload,
  StreamingBatch,
  StreamingComplete,
  StreamingMetadata,
} from './records'

export interface EventPayloads {
  'query-metadata': StreamingMetadata
  'query-batch': StreamingBatch
  'query-complete': StreamingComplete
  'query-error': QueryErrorPayload
  'export-progress': ExportProgress
  'import-progress': ImportProgress
}

export type EventName = keyof EventPayloads

export function onEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<StopListening> {
  const h: EventHandler<EventPayloads[E]> = (e) => handler(e.payload)
  return listen<EventPayloads[E]>(event, h)
}
