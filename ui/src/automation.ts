// Under WebDriver only: the end-to-end tests reach the page's bridge through this object, so
// they call the core exactly as the screens do.
import { callShell, invoke, listen, open, save, toJson } from './bridge'

export function exposeBridgeToAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return
  Object.defineProperty(globalThis, '__tavrinoBridge', {
    value: Object.freeze({ invoke, listen, open, save, callShell, toJson }),
    configurable: false,
    writable: false,
  })
}
