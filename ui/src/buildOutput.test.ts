import { expect, it } from 'vitest'
import { checkOutput } from '../vite.config'

const good = [
  'index.html',
  'assets/index-C4SfJIrv.js',
  'assets/index-_8n2nF7H.css',
  'assets/urlParser-Ct8_K3Bq.js',
  'favicon.svg',
  'mark.svg',
]

it('accepts exactly the files the shell embeds', () => {
  expect(checkOutput(good)).toEqual([])
})

it('refuses any other output', () => {
  expect(checkOutput([...good, 'assets/vendor-abc.js'])).toEqual(['unexpected output file assets/vendor-abc.js'])
  expect(checkOutput([...good, 'assets/index-Other1.js'])).toEqual([
    'expected exactly one file for the main module, found 2',
  ])
  expect(checkOutput(good.filter((f) => !f.startsWith('assets/urlParser')))).toEqual([
    'expected exactly one file for the URL-parser module, found 0',
  ])
})
