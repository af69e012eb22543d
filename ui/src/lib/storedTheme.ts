// The stored colour theme, read without the interface (the first frame applies it before the
// interface's script has loaded).
import { readStorage } from '@/lib/storage'

export type ThemeChoice = 'light' | 'dark' | 'system'
export type Theme = 'light' | 'dark'

export const THEME_STORAGE_KEY = 'monitor.ui.theme'
export const DARK_QUERY = '(prefers-color-scheme: dark)'

export function parseThemeChoice(value: string | null): ThemeChoice {
  return value === 'light' || value === 'dark' || value === 'system' ? value : 'system'
}

export function resolveTheme(choice: ThemeChoice, system: Theme): Theme {
  return choice === 'system' ? system : choice
}

export function readThemeChoice(): ThemeChoice {
  return parseThemeChoice(readStorage(THEME_STORAGE_KEY))
}

function systemThemeNow(): Theme {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light'
}

// The stored choice (else the system scheme) on the root element, for pages shown without the
// console frame, which keeps the theme up to date once it is mounted.
export function applyStoredTheme(): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(readThemeChoice(), systemThemeNow()))
}
