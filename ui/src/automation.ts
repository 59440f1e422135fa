// Under WebDriver only: the end-to-end tests reach the page's bridge through this object, so
// they call the core exactly as the screens do, and the store, so they can set up and read the
// state the screens show.
import { callShell, invoke, listen, open, save, toJson } from './bridge'
import { useUiStore } from './store/uiStore'
import { exposeTableExportToAutomation } from './screens/table-export/automationMount'

export function exposeBridgeToAutomation(): void {
  if (typeof navigator === 'undefined' || !navigator.webdriver) return
  Object.defineProperty(globalThis, '__tavrinoBridge', {
    value: Object.freeze({ invoke, listen, open, save, callShell, toJson }),
    configurable: false,
    writable: false,
  })
  Object.defineProperty(globalThis, '__tavrinoStore', {
    value: Object.freeze({ getState: useUiStore.getState, setState: useUiStore.setState }),
    configurable: false,
    writable: false,
  })
  exposeTableExportToAutomation()
}
