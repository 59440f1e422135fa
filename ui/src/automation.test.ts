import { expect, it } from 'vitest'
import { exposeBridgeToAutomation } from './automation'
import { invoke } from './bridge'

const host = globalThis as { __tavrinoBridge?: { invoke: unknown } }

it('exposes the bridge only to a page that WebDriver controls', () => {
  Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true })
  exposeBridgeToAutomation()
  expect(host.__tavrinoBridge).toBeUndefined()

  Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true })
  exposeBridgeToAutomation()
  expect(host.__tavrinoBridge?.invoke).toBe(invoke)
  expect(Object.isFrozen(host.__tavrinoBridge)).toBe(true)
})
