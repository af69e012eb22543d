import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router'
import { useAuthSession } from '@/stores/authSession'
import BalanceHud from '@/views/hud/BalanceHud.vue'
import Dashboard from '@/views/dashboard/Dashboard.vue'
import LoginPage from '@/views/login/LoginPage.vue'
import WalletPage from '@/views/wallet/WalletPage.vue'

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean
    /** 'bare' shows the page without the console frame; the console is the default. */
    layout?: 'console' | 'bare'
    /** The shell element's modifier for this page. */
    shell?: 'login' | 'hud'
    /** The bare layout shows the brand panel beside the page. */
    brandPanel?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: { name: 'dashboard' } },
  { path: '/balance-hud', name: 'balance-hud', component: BalanceHud, meta: { layout: 'bare', shell: 'hud' } },
  { path: '/login', name: 'login', component: LoginPage, meta: { layout: 'bare', shell: 'login', brandPanel: true } },
  { path: '/dashboard', name: 'dashboard', component: Dashboard, meta: { requiresAuth: true } },
  { path: '/wallet', name: 'wallet', component: WalletPage, meta: { requiresAuth: true } },
]

// Every navigation waits for the saved session's check, so no view ever sees a half-checked state.
export async function authGuard(to: RouteLocationNormalized): Promise<true | RouteLocationRaw> {
  const session = useAuthSession()
  await session.initializeAuthSession()
  if (to.meta.requiresAuth && !session.auth.value) {
    return { name: 'login', query: { redirect: to.fullPath }, replace: true }
  }
  if (to.name === 'login' && session.auth.value) {
    return { name: 'dashboard', replace: true }
  }
  return true
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  // The interface never adds history entries: every navigation replaces the current one.
  router.push = router.replace
  router.beforeEach(authGuard)
  return router
}
