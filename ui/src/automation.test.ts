import { expect, it } from 'vitest'
import { exposeBridgeToAutomation } from './automation'
import { invoke } from './bridge'
import { useUiStore } from './store/uiStore'

const host = globalThis as { __tavrinoBridge?: { invoke: unknown }; __tavrinoStore?: { getState: unknown } }

it('exposes the bridge and the store only to a page that WebDriver controls', () => {
  Object.defineProperty(navigator, 'webdriver', { value: false, configurable: true })
  exposeBridgeToAutomation()
  expect(host.__tavrinoBridge).toBeUndefined()
  expect(host.__tavrinoStore).toBeUndefined()

  Object.defineProperty(navigator, 'webdriver', { value: true, configurable: true })
  exposeBridgeToAutomation()
  expect(host.__tavrinoBridge?.invoke).toBe(invoke)
  expect(Object.isFrozen(host.__tavrinoBridge)).toBe(true)
  expect(host.__tavrinoStore?.getState).toBe(useUiStore.getState)
})
