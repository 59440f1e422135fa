/// <reference types="vitest/config" />
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative, resolve } from 'node:path'
import { defineConfig, type Plugin } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The window shell embeds every file of dist/ in the executable and serves each with the
// content type of its extension. The build may split its code into any number of lazily loaded
// modules and style sheets; what it must keep to is this: the page (index.html) loads exactly
// one module script, every file the page refers to is in the output, every script and style
// sheet lives in assets/ under a name that carries its content hash, and no source maps are
// written (they would be embedded for nothing). Other files (icons, fonts) may be anywhere.
const HASHED_CODE = /^assets\/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|mjs|css)$/
const CODE = /\.(js|mjs|css)$/

function listFiles(dir: string, root = dir): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name)
    return statSync(path).isDirectory() ? listFiles(path, root) : [relative(root, path).split('\\').join('/')]
  })
}

export function checkOutput(files: string[], indexHtml: string): string[] {
  const problems: string[] = []
  if (!files.includes('index.html')) problems.push('no index.html')
  const modules = [...indexHtml.matchAll(/<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1])
  if (modules.length !== 1) problems.push(`index.html must load exactly one module script, found ${modules.length}`)
  for (const [, ref] of indexHtml.matchAll(/\b(?:src|href)="\/([^"]*)"/g)) {
    if (!files.includes(ref)) problems.push(`index.html refers to /${ref}, which is not in the output`)
  }
  for (const f of files) {
    if (f.endsWith('.map')) problems.push(`unexpected source map ${f}`)
    else if (CODE.test(f) && !HASHED_CODE.test(f)) problems.push(`${f} is not in assets/ under a hashed name`)
  }
  return problems
}

function embeddableOutput(): Plugin {
  let outDir = 'dist'
  return {
    name: 'tavrino-embeddable-output',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    closeBundle() {
      const page = join(outDir, 'index.html')
      const problems = checkOutput(listFiles(outDir), existsSync(page) ? readFileSync(page, 'utf8') : '')
      if (problems.length) throw new Error(`The page build is not what the shell embeds:\n  ${problems.join('\n  ')}`)
    },
  }
}

export default defineConfig({
  plugins: [react(), tailwindcss(), embeddableOutput()],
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
    setupFiles: ['src/test/setup.ts'],
    // Tests wait on conditions, never on the clock; these limits only stop a test that hangs.
    // They are sized for several whole suites sharing a busy machine, where a test that takes
    // half a second alone can take several.
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
})
