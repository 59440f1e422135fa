import { expect, it } from 'vitest'
import { checkOutput } from '../vite.config'

const page = (...modules: string[]) =>
  `<link rel="icon" type="image/svg+xml" href="/favicon.svg" />` +
  modules.map((m) => `<script type="module" crossorigin src="/${m}"></script>`).join('') +
  `<link rel="stylesheet" crossorigin href="/assets/index-_8n2nF7H.css">`

const good = [
  'index.html',
  'assets/index-C4SfJIrv.js',
  'assets/index-_8n2nF7H.css',
  'assets/urlParser-Ct8_K3Bq.js',
  'favicon.svg',
  'mark.svg',
]
const html = page('assets/index-C4SfJIrv.js')

it('accepts the files the shell embeds, with any number of lazily loaded modules and style sheets', () => {
  expect(checkOutput(good, html)).toEqual([])
  expect(checkOutput(good.filter((f) => !f.startsWith('assets/urlParser')), html)).toEqual([])
  const split = [...good, 'assets/editor-Ab12_-Cd.js', 'assets/editor-Zz99yy00.css', 'assets/pg.dialect-0123abcd.js']
  expect(checkOutput(split, html)).toEqual([])
})

it('refuses output the shell cannot embed as it is', () => {
  expect(checkOutput(good, page('assets/index-C4SfJIrv.js', 'assets/urlParser-Ct8_K3Bq.js'))).toEqual([
    'index.html must load exactly one module script, found 2',
  ])
  expect(checkOutput(good, page())).toEqual(['index.html must load exactly one module script, found 0'])
  expect(checkOutput(good.filter((f) => f !== 'assets/index-C4SfJIrv.js'), html)).toEqual([
    'index.html refers to /assets/index-C4SfJIrv.js, which is not in the output',
  ])
  expect(checkOutput([...good, 'assets/vendor.js', 'loose-C4SfJIrv.css'], html)).toEqual([
    'assets/vendor.js is not in assets/ under a hashed name',
    'loose-C4SfJIrv.css is not in assets/ under a hashed name',
  ])
  expect(checkOutput([...good, 'assets/index-C4SfJIrv.js.map'], html)).toEqual([
    'unexpected source map assets/index-C4SfJIrv.js.map',
  ])
  expect(checkOutput(good.filter((f) => f !== 'index.html'), '')).toEqual([
    'no index.html',
    'index.html must load exactly one module script, found 0',
  ])
})
