import { computed, onBeforeUnmount, onMounted, ref } from 'vue'
import { readStorage, writeStorage } from '@/lib/storage'

export type ThemeChoice = 'light' | 'dark' | 'system'
export type Theme = 'light' | 'dark'

export const THEME_STORAGE_KEY = 'monitor.ui.theme'
const DARK_QUERY = '(prefers-color-scheme: dark)'

export function parseThemeChoice(value: string | null): ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system'
}

export function resolveTheme(choice: ThemeChoice, system: Theme): Theme {
  return choice === 'system' ? system : choice
}

function readChoice(): ThemeChoice {
  return parseThemeChoice(readStorage(THEME_STORAGE_KEY))
}

function writeChoice(choice: ThemeChoice): void {
  // When storage refuses, the choice still applies to this page.
  writeStorage(THEME_STORAGE_KEY, choice)
}

function systemThemeNow(): Theme {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light'
}

// The stored choice (else the system scheme) on the root element, for pages shown without the
// console frame, which keeps the theme up to date once it is mounted.
export function applyStoredTheme(): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(readChoice(), systemThemeNow()))
}

// The frame's colour theme: the stored choice, else the live system scheme. The root element gets
// no data-theme before mount, so the sheet's light defaults show until then.
export function useTheme() {
  const themeChoice = ref<ThemeChoice>('system')
  const systemTheme = ref<Theme>('dark')
  const effectiveTheme = computed<Theme>(() => resolveTheme(themeChoice.value, systemTheme.value))

  function apply(): void {
    document.documentElement.setAttribute('data-theme', effectiveTheme.value)
  }

  let query: MediaQueryList | null = null
  const onSystemChange = (event: MediaQueryListEvent) => {
    systemTheme.value = event.matches ? 'dark' : 'light'
    if (themeChoice.value === 'system') apply()
  }

  onMounted(() => {
    query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null
    systemTheme.value = query?.matches ? 'dark' : 'light'
    query?.addEventListener('change', onSystemChange)
    themeChoice.value = readChoice()
    apply()
  })

  onBeforeUnmount(() => {
    query?.removeEventListener('change', onSystemChange)
    query = null
  })

  function toggleTheme(): void {
    themeChoice.value = effectiveTheme.value === 'dark' ? 'light' : 'dark'
    writeChoice(themeChoice.value)
    apply()
  }

  return { themeChoice, systemTheme, effectiveTheme, toggleTheme }
}
