// happy-dom lays nothing out: give every element a size, so virtualized lists draw rows.
import { afterEach, beforeEach } from 'vitest'

export function useElementSize(width = 800, height = 600): void {
  const saved: [string, PropertyDescriptor | undefined][] = []
  beforeEach(() => {
    for (const [name, value] of [['offsetWidth', width], ['offsetHeight', height], ['clientWidth', width], ['clientHeight', height]] as const) {
      saved.push([name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)])
      Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
    }
  })
  afterEach(() => {
    for (const [name, d] of saved.splice(0)) {
      if (d) Object.defineProperty(HTMLElement.prototype, name, d)
      else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name]
    }
  })
}
