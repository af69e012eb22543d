// Inlined into payment.html at build time as a classic script at the end of the page.
import { runPaymentPage } from './page'

runPaymentPage(document, window.location.hash, { replace: (url) => window.location.replace(url) })
