import { StrictMode } from 'react'
import { flushSync } from 'react-dom'
import { createRoot } from 'react-dom/client'
import { App } from './App'
import { exposeBridgeToAutomation } from './automation'
import './index.css'

exposeBridgeToAutomation()

// The first screen is rendered while the module runs, before the document has loaded: WebKit then
// paints it with the page's first frame instead of holding the frame back for content that comes
// in a later task.
const root = createRoot(document.getElementById('root')!)
flushSync(() =>
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
)
