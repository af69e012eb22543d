import {
  createRouter,
  createWebHashHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouterHistory,
} from 'vue-router'
import { useAuthSession } from '@/stores/authSession'
import BalanceHud from '@/views/hud/BalanceHud.vue'
import Dashboard from '@/components/Dashboard.vue'
import LoginPage from '@/components/LoginPage.vue'
import WalletPage from '@/components/WalletPage.vue'

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean
  }
}

export const routes = [
  { path: '/', redirect: { name: 'dashboard' } },
  { path: '/balance-hud', name: 'balance-hud', component: BalanceHud },
  { path: '/login', name: 'login', component: LoginPage },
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
