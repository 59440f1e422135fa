// Shared by every test file.
import { configure } from '@testing-library/react'

// A wait for a condition gives up only after this long: on a machine running several suites at
// once, a screen that answers in milliseconds alone may take seconds.
configure({ asyncUtilTimeout: 10_000 })
