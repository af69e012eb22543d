import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vitest/config'
import { build, type Rolldown } from 'vite'
import vue from '@vitejs/plugin-vue'
import { Window } from 'happy-dom'

const SCRIPT = 'assets/main-DFTU_eF7.js'
const STYLE = 'assets/main-BLxIvx3D.css'
const EXPECTED = ['assets/main-BLxIvx3D.css', 'assets/main-DFTU_eF7.js', 'index.html', 'payment.html']
const SRC = fileURLToPath(new URL('./src', import.meta.url))
const PAYMENT_SCRIPT_MARK = '<!-- payment-page-script -->'

// A page's own script, bundled on its own into one classic script (no module loading, no shared
// chunk with the interface) for inlining.
async function inlineScript(entry: string, name: string): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': SRC } },
    build: {
      write: false,
      emptyOutDir: false,
      minify: true,
      lib: { entry: `${SRC}/${entry}`, formats: ['iife'], name },
    },
  })
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[]
  const chunk = outputs.flatMap((o) => o.output).find((o) => o.type === 'chunk')
  if (!chunk || chunk.type !== 'chunk') throw new Error(`the script ${entry} did not build`)
  return chunk.code.replace(/<\/(script)/gi, '<\\/$1')
}

// The markup of the interface's first frame for a signed-out start (the login page), as the built
// script itself renders it in a document of its own with empty storage.
async function firstFrameMarkup(script: string): Promise<string> {
  const window = new Window({
    url: 'https://localhost/index.html',
    // Only our own freshly built script runs here.
    settings: { enableJavaScriptEvaluation: true, suppressInsecureJavaScriptEnvironmentWarning: true },
  })
  try {
    window.document.write('<!doctype html><html><head></head><body><div id="app"></div></body></html>')
    window.fetch = () => new Promise<never>(() => {})
    window.eval(script)
    const app = window.document.getElementById('app')!
    for (let waited = 0; !app.children.length; waited += 10) {
      if (waited > 5000) throw new Error('the interface did not mount for its first frame')
      await new Promise((resolve) => setTimeout(resolve, 10))
    }
    if (!app.querySelector('.login-form')) throw new Error('the first frame is not the login page')
    return app.innerHTML
  } finally {
    await window.happyDOM.close()
  }
}

// The interface's page: its script tag, as the build writes it, becomes a preload that the
// first-frame script (inlined after the container, with the login page's markup) loads from.
async function startPage(html: string, script: string): Promise<string> {
  const tag = `<script type="module" crossorigin src="/${SCRIPT}"></script>`
  if (!html.includes(tag)) throw new Error(`index.html lost its script tag ${tag}`)
  const container = '<div id="app"></div>'
  if (!html.includes(container)) throw new Error('index.html lost its container')
  const [markup, gate] = await Promise.all([firstFrameMarkup(script), inlineScript('firstFrame/entry.ts', 'qvFirstFrame')])
  return html
    .replace(tag, `<link rel="preload" href="/${SCRIPT}" as="script">`)
    .replace(container, () => `${container}\n    <template id="first-frame">${markup}</template>\n    <script>${gate}</script>`)
}

// The shell embeds exactly four files under fixed names. The payment page stands alone: its
// script and style are inline and classic (a module script there would become a second bundle),
// so the shared style sheet link that the build adds to every page is taken out of it.
//
// The interface's bundle imports and exports nothing, so it runs as a classic script in a strict
// function of its own, which keeps a module's scope: the page then does without the module
// loader, about 2 MB less in the web process.
function fixedAssets(): Plugin {
  return {
    name: 'qv-fixed-assets',
    enforce: 'post',
    transformIndexHtml: {
      order: 'post',
      async handler(html, ctx) {
        if (!ctx.filename.endsWith('payment.html')) {
          const main = ctx.bundle?.[SCRIPT]
          if (!main || main.type !== 'chunk') throw new Error(`${SCRIPT} is not a script`)
          return startPage(html, main.code)
        }
        if (!html.includes(PAYMENT_SCRIPT_MARK)) throw new Error('payment.html lost its script mark')
        const script = await inlineScript('payment/entry.ts', 'qvPaymentPage')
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
    // A file's first test that mounts the whole interface also pays for loading its views: 3 to 5 s
    // on a quiet machine, beyond the default 5 s on one that builds at the same time.
    testTimeout: 20_000,
  },
})
