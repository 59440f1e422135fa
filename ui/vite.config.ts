/// <reference types="vitest/config" />
import { readdirSync, statSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { defineConfig, type Plugin } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The window shell embeds every file of dist/ in the executable, so the build must produce
// exactly these files and nothing else: the page, one main module, one style sheet, the lazily
// loaded URL-parser module and the icons.
const EXPECTED_OUTPUT: { label: string; pattern: RegExp }[] = [
  { label: 'index.html', pattern: /^index\.html$/ },
  { label: 'the main module', pattern: /^assets\/index-[A-Za-z0-9_-]+\.js$/ },
  { label: 'the style sheet', pattern: /^assets\/index-[A-Za-z0-9_-]+\.css$/ },
  { label: 'the URL-parser module', pattern: /^assets\/urlParser-[A-Za-z0-9_-]+\.js$/ },
  { label: 'the favicon', pattern: /^favicon\.svg$/ },
  { label: 'the mark', pattern: /^mark\.svg$/ },
]

function listFiles(dir: string, root = dir): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? listFiles(path, root) : [relative(root, path).split('\\').join('/')]
  })
}

export function checkOutput(files: string[]): string[] {
  const problems: string[] = []
  for (const { label, pattern } of EXPECTED_OUTPUT) {
    const n = files.filter((f) => pattern.test(f)).length
    if (n !== 1) problems.push(`expected exactly one file for ${label}, found ${n}`)
  }
  for (const f of files) {
    if (!EXPECTED_OUTPUT.some(({ pattern }) => pattern.test(f))) problems.push(`unexpected output file ${f}`)
  }
  return problems
}

function exactOutput(): Plugin {
  let outDir = 'dist'
  return {
    name: 'tavrino-exact-output',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    closeBundle() {
      const problems = checkOutput(listFiles(outDir))
      if (problems.length) throw new Error(`The page build is not what the shell embeds:\n  ${problems.join('\n  ')}`)
    },
  }
}

export default defineConfig({
  plugins: [react(), tailwindcss(), exactOutput()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Everything is embedded and compressed anyway; small files stay files, never data URLs.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
})
