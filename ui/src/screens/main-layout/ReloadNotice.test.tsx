import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { T } from '../../texts'
import { loadedAgain, ReloadNotice } from './ReloadNotice'

afterEach(cleanup)

describe('loadedAgain', () => {
  it.each([
    ['', false],
    ['?', false],
    ['?reloaded=1', true],
    ['?x=2&reloaded', true],
    ['?reload=1', false],
  ])('%j gives %s', (search, expected) => {
    expect(loadedAgain(search)).toBe(expected)
  })
})

describe('ReloadNotice', () => {
  it('says nothing on a first load', () => {
    render(<ReloadNotice search="" />)
    expect(screen.queryByTestId('reload-notice')).toBeNull()
  })

  it('says the page was loaded again, until dismissed', () => {
    render(<ReloadNotice search="?reloaded=1" />)
    expect(screen.getByTestId('reload-notice').textContent).toBe(T.app.reloaded)
    fireEvent.click(screen.getByRole('button', { name: T.app.dismiss }))
    expect(screen.queryByTestId('reload-notice')).toBeNull()
  })
})
