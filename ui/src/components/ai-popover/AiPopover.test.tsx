import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { installFakeShell, type FakeShell } from '../../test/fakeShell'
import { AiPopover, aiErrorText } from './AiPopover'

const CONN = '55555555-5555-4555-8555-555555555555'
let shell: FakeShell
afterEach(() => {
  cleanup()
  shell?.uninstall()
  vi.restoreAllMocks()
})

function open(answer: (a: Record<string, unknown>) => unknown) {
  shell = installFakeShell({ commands: { text_to_sql: answer } })
  const got = vi.fn()
  render(<AiPopover connectionId={CONN} onSqlGenerated={got} />)
  fireEvent.click(screen.getByTestId('ai-button'))
  return { got, prompt: screen.getByTestId('ai-prompt') as HTMLTextAreaElement }
}

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))))

describe('AiPopover', () => {
  it.each([
    ['No API key found', 'No API key found'],
    [{ code: 1 }, 'Failed to generate SQL'],
    [undefined, 'Failed to generate SQL'],
  ])('a rejection of %s shows %s', (e, want) => expect(aiErrorText(e)).toBe(want))

  it('sends the trimmed prompt on Enter, hands the SQL on and closes, clearing the prompt', async () => {
    const { got, prompt } = open(() => 'SELECT * FROM users LIMIT 5')
    expect(screen.getByText('Text to SQL')).toBeTruthy()
    fireEvent.change(prompt, { target: { value: '  top 5 users \n' } })
    fireEvent.keyDown(prompt, { key: 'Enter' })
    await flush()
    expect(shell.calls('text_to_sql')[0].args).toEqual({ connectionId: CONN, prompt: 'top 5 users' })
    expect(got).toHaveBeenCalledWith('SELECT * FROM users LIMIT 5')
    expect(screen.queryByTestId('ai-panel')).toBeNull()
    fireEvent.click(screen.getByTestId('ai-button'))
    expect((screen.getByTestId('ai-prompt') as HTMLTextAreaElement).value).toBe('')
  })

  it('an empty answer empties the editor', async () => {
    const { got, prompt } = open(() => '')
    fireEvent.change(prompt, { target: { value: 'x' } })
    fireEvent.click(screen.getByTestId('ai-submit'))
    await flush()
    expect(got).toHaveBeenCalledWith('')
  })

  it.each([
    { name: 'the core’s text', fail: () => Promise.reject('Groq API key not configured'), want: 'Groq API key not configured' },
  ])('a failure shows $name, keeps the prompt and the panel', async ({ fail, want }) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { got, prompt } = open(fail)
    fireEvent.change(prompt, { target: { value: 'users' } })
    fireEvent.keyDown(prompt, { key: 'Enter' })
    await flush()
    expect(got).not.toHaveBeenCalled()
    expect(screen.getByTestId('ai-error').textContent).toBe(want)
    expect(err.mock.calls[0][0]).toBe('AI generation error:')
    // Closing keeps the prompt and the error.
    fireEvent.click(screen.getByTestId('ai-close'))
    fireEvent.click(screen.getByTestId('ai-button'))
    expect((screen.getByTestId('ai-prompt') as HTMLTextAreaElement).value).toBe('users')
    expect(screen.getByTestId('ai-error').textContent).toBe(want)
  })

  it.each([
    { name: 'Shift+Enter', init: { key: 'Enter', shiftKey: true } },
    { name: 'Enter inside a composition', init: { key: 'Enter', isComposing: true } },
    { name: 'Enter of an input method (key code 229)', init: { key: 'Enter', keyCode: 229 } },
  ])('$name does not submit', async ({ init }) => {
    const { prompt } = open(() => 'x')
    fireEvent.change(prompt, { target: { value: 'users' } })
    fireEvent.keyDown(prompt, init)
    await flush()
    expect(shell.calls('text_to_sql')).toHaveLength(0)
  })

  it('a blank prompt cannot be submitted; Escape and a press outside close the panel', async () => {
    const { prompt } = open(() => 'x')
    fireEvent.change(prompt, { target: { value: '   ' } })
    expect((screen.getByTestId('ai-submit') as HTMLButtonElement).disabled).toBe(true)
    fireEvent.keyDown(prompt, { key: 'Enter' })
    await flush()
    expect(shell.calls('text_to_sql')).toHaveLength(0)
    fireEvent.keyDown(prompt, { key: 'Escape' })
    expect(screen.queryByTestId('ai-panel')).toBeNull()
    fireEvent.click(screen.getByTestId('ai-button'))
    fireEvent.mouseDown(document.body)
    expect(screen.queryByTestId('ai-panel')).toBeNull()
  })

  it('while a request runs the button reads Generating... and no second request starts', async () => {
    let answer: (v: string) => void = () => {}
    const { prompt } = open(() => new Promise((r) => (answer = r)))
    fireEvent.change(prompt, { target: { value: 'users' } })
    fireEvent.keyDown(prompt, { key: 'Enter' })
    await flush()
    expect(screen.getByTestId('ai-submit').textContent).toBe('Generating...')
    expect(prompt.disabled).toBe(true)
    fireEvent.keyDown(prompt, { key: 'Enter' })
    fireEvent.click(screen.getByTestId('ai-submit'))
    await flush()
    expect(shell.calls('text_to_sql')).toHaveLength(1)
    answer('SELECT 1')
    await flush()
  })
})
