// Lint rules for the interface: Vue's recommended rules and typescript-eslint's recommended ones,
// run by `npm run check` after the type check. A warning fails the check like an error.
import { defineConfig } from 'eslint/config'
import pluginVue from 'eslint-plugin-vue'
import tseslint from 'typescript-eslint'

export default defineConfig(
  { ignores: ['dist/**', 'node_modules/**'] },
  tseslint.configs.recommended,
  pluginVue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    rules: {
      // Views and layouts are named for the one thing they are (Dashboard, App); they are routed
      // or mounted by import, never written as tags next to HTML elements.
      'vue/multi-word-component-names': 'off',
      // Templates keep short elements on one line, attributes included, and write void elements
      // as in HTML; these layout rules would rewrap every template without finding a fault.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-self-closing': 'off',
      // A leading underscore marks a parameter a signature needs but the body does not use, as the
      // type check's noUnusedParameters allows.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // A test declares the stub components it mounts beside its cases.
    files: ['**/*.test.ts'],
    rules: { 'vue/one-component-per-file': 'off' },
  },
)
