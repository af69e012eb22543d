import { createApp } from 'vue'
import App from './App.vue'
import { createAppRouter } from './router'
import { applyStoredTheme } from './composables/theme'
import { hasSavedSession } from './stores/authSession'
import './styles/main.css'

const app = createApp(App)
const router = createAppRouter()
app.use(router)
// Without a saved session the first navigation settles within this task (on the login page):
// mounting after it draws that page at once, not a console frame built only to be replaced.
// With one, the console shows its loader at once while the session is checked.
if (hasSavedSession()) {
  app.mount('#app')
} else {
  void router
    .isReady()
    .catch(() => {})
    .then(() => {
      applyStoredTheme()
      app.mount('#app')
    })
}
