// Pending grid changes live only in the mounted table tab, so a step that reloads or unmounts it
// (a refresh, another page, tab or connection, closing it) would drop them. The tab registers
// itself here while it holds changes to lose; such a step goes through `beforeDrop`, which asks
// the user first: "Discard" drops the changes and takes the step, "Keep editing" leaves
// everything as it was and the step is not taken.
import { create } from 'zustand'

export interface PendingHolder {
  tabId: string
  connectionId: string
  // How many changes a drop would lose now.
  count(): number
  discard(): void
}

export interface DiscardQuestion {
  count: number
  discard(): void
  keep(): void
}

let holder: PendingHolder | null = null

export const useDiscardQuestion = create<{ question: DiscardQuestion | null }>(() => ({ question: null }))

export function holdPending(h: PendingHolder): () => void {
  holder = h
  return () => {
    if (holder !== h) return
    holder = null
    useDiscardQuestion.setState({ question: null })
  }
}

// Takes `step` at once when nothing pending would be lost (`affects` tells whether the step
// reloads or unmounts the holding tab), else after the user chose "Discard". `kept` runs when
// the user keeps editing, or when the step comes while a question is already open (one question
// at a time: that step is not taken either).
export function beforeDrop(step: () => void, affects: (h: PendingHolder) => boolean = () => true, kept?: () => void): void {
  const h = holder
  const n = h && affects(h) ? h.count() : 0
  if (!h || n === 0) {
    step()
    return
  }
  if (useDiscardQuestion.getState().question) {
    kept?.()
    return
  }
  const close = () => useDiscardQuestion.setState({ question: null })
  useDiscardQuestion.setState({
    question: {
      count: n,
      discard: () => {
        close()
        h.discard()
        step()
      },
      keep: () => {
        close()
        kept?.()
      },
    },
  })
}
