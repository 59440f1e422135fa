// Under WebDriver only: lets the end-to-end tests open the table export dialog for a table view
// they describe, in a root of its own, exactly as a table tab opens it.
import { createRoot, type Root } from 'react-dom/client'
import { TableExportDialog, type TableExportDialogProps } from './TableExportDialog'

type ViewProps = Omit<TableExportDialogProps, 'open' | 'onClose'>

export function exposeTableExportToAutomation(): void {
  let root: Root | null = null
  let host: HTMLElement | null = null
  const close = () => {
    root?.unmount()
    host?.remove()
    root = null
    host = null
  }
  const open = (props: ViewProps) => {
    close()
    host = document.createElement('div')
    host.dataset.testid = 'table-export-host'
    document.body.appendChild(host)
    root = createRoot(host)
    root.render(<TableExportDialog {...props} open onClose={close} />)
  }
  Object.defineProperty(globalThis, '__tavrinoTableExport', {
    value: Object.freeze({ open, close, isOpen: () => root !== null }),
    configurable: false,
    writable: false,
  })
}
