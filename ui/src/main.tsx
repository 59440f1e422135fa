import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { App } from './App'
import { exposeBridgeToAutomation } from './automation'
import './index.css'

exposeBridgeToAutomation()

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
)
