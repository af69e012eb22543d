import { computed, onBeforeUnmount, onMounted, ref } from 'vue'
import { writeStorage } from '@/lib/storage'
import {
  DARK_QUERY,
  readThemeChoice as readChoice,
  resolveTheme,
  THEME_STORAGE_KEY,
  type Theme,
  type ThemeChoice,
} from '@/lib/storedTheme'

export { applyStoredTheme, parseThemeChoice, resolveTheme, THEME_STORAGE_KEY } from '@/lib/storedTheme'
export type { Theme, ThemeChoice } from '@/lib/storedTheme'

function writeChoice(choice: ThemeChoice): void {
  // When storage refuses, the choice still applies to this page.
  writeStorage(THEME_STORAGE_KEY, choice)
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
