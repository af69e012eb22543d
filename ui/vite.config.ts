import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import { build, type Rolldown } from 'vite'
import vue from '@vitejs/plugin-vue'

const SCRIPT = 'assets/main-DFTU_eF7.js'
const STYLE = 'assets/main-BLxIvx3D.css'
const EXPECTED = ['assets/main-BLxIvx3D.css', 'assets/main-DFTU_eF7.js', 'index.html', 'payment.html']
const SRC = fileURLToPath(new URL('./src', import.meta.url))
const PAYMENT_SCRIPT_MARK = '<!-- payment-page-script -->'

// The payment page's script, bundled on its own into one classic script (no module loading, no
// shared chunk with the interface) for inlining.
async function paymentPageScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': SRC } },
    build: {
      write: false,
      emptyOutDir: false,
      minify: true,
      lib: { entry: `${SRC}/payment/entry.ts`, formats: ['iife'], name: 'qvPaymentPage' },
    },
  })
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[]
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk')
  if (!chunk || chunk.type !== 'chunk') throw new Error('the payment page script did not build')
  return chunk.code.replace(/<\/(script)/gi, '<\\/$1')
}

// The interface's script tag, as the build writes it, turned into a classic deferred one.
function classicScript(html: string): string {
  const tag = `<script type="module" crossorigin src="/${SCRIPT}"></script>`
  if (!html.includes(tag)) throw new Error(`index.html lost its script tag ${tag}`)
  return html.replace(tag, `<script defer src="/${SCRIPT}"></script>`)
}

// The shell embeds exactly four files under fixed names. The payment page stands alone: its
// script and style are inline and classic (a module script there would become a second bundle),
// so the shared style sheet link that the build adds to every page is taken out of it.
//
// The interface's bundle imports and exports nothing, so it runs as a classic deferred script in
// a strict function of its own, which keeps a module's scope and timing: the page then does
// without the module loader, about 2 MB less in the web process.
function fixedAssets(): Plugin {
  return {
    name: 'qv-fixed-assets',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      async handler(html, ctx) {
        if (!ctx.filename.endsWith('payment.html')) return classicScript(html)
        if (!html.includes(PAYMENT_SCRIPT_MARK)) throw new Error('payment.html lost its script mark')
        const script = await paymentPageScript()
        return html
          .replace(/\s*<link rel="stylesheet"[^>]*>/g, '')
          .replace(PAYMENT_SCRIPT_MARK, () => `<script>${script}</script>`)
      },
    },
    generateBundle(_options, bundle) {
      const names = Object.keys(bundle).sort()
      if (names.join('\n') !== EXPECTED.join('\n')) {
        this.error(`the build must emit exactly ${EXPECTED.join(', ')}; it emitted ${names.join(', ')}`)
      }
      const main = bundle[SCRIPT]
      if (main.type !== 'chunk') return this.error(`${SCRIPT} is not a script`)
      if (main.imports.length || main.dynamicImports.length || main.exports.length || /\bimport\.meta\b/.test(main.code)) {
        this.error(`${SCRIPT} imports or exports: it cannot run as a classic script`)
      }
      main.code = `(function () {\n'use strict';\n${main.code}\n})();\n`
    },
  }
}

// The gateway's default address comes from the build settings (CMake hands QV_DEFAULT_BASE_URL to
// this build); a developer may set VITE_QV_DEFAULT_BASE_URL instead.
const defaultBaseUrl = process.env.VITE_QV_DEFAULT_BASE_URL || process.env.QV_DEFAULT_BASE_URL || ''

export default defineConfig({
  plugins: [vue(), fixedAssets()],
  define: {
    'import.meta.env.VITE_QV_DEFAULT_BASE_URL': JSON.stringify(defaultBaseUrl),
  },
  base: '/',
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: false,
    rollupOptions: {
      input: {
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        payment: fileURLToPath(new URL('./payment.html', import.meta.url)),
      },
      output: {
        entryFileNames: SCRIPT,
        chunkFileNames: SCRIPT,
        assetFileNames: STYLE,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    passWithNoTests: true,
  },
})
