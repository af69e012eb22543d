// The script of the payment page: unpack the fragment, then send the view on to the provider,
// by a redirect or by posting a hidden form. It runs in the payment view, which the provider's
// pages later share, so it holds no way into the app: no command bridge, only the DOM.
import { DECODE_FAILED, decodePayload, paymentAction } from '@/lib/paymentPayload'

export const START_DELAY_MS = 160

export interface PageNavigation {
  /** Replaces the page by an address without leaving a history entry. */
  replace(url: string): void
}

/** Redirects or posts the payload's fields; throws an Error with the user's message. */
export function submitPayment(payload: unknown, doc: Document, nav: PageNavigation): void {
  const action = paymentAction(payload)
  if (action.kind === 'redirect') {
    nav.replace(action.url)
    return
  }
  // Built with DOM calls only: keys and values from the gateway never become markup. Field names
  // are the gateway's too, and a form's fields shadow its members of the same name (an input named
  // "submit" makes form.submit that input), so the form is driven through its prototype alone.
  const form = doc.createElement('form')
  const api = HTMLFormElement.prototype
  Reflect.set(api, 'method', 'POST', form)
  Reflect.set(api, 'action', action.url, form)
  Reflect.set(api, 'acceptCharset', 'UTF-8', form)
  form.style.display = 'none'
  const fields = doc.createDocumentFragment()
  for (const [name, value] of action.fields) {
    const input = doc.createElement('input')
    input.type = 'hidden'
    input.name = name
    input.value = value
    fields.appendChild(input)
  }
  Node.prototype.appendChild.call(form, fields)
  doc.body.appendChild(form)
  api.submit.call(form)
}

function showFailure(doc: Document, failure: unknown): void {
  const spinner = doc.querySelector<HTMLElement>('.spinner')
  if (spinner) spinner.hidden = true
  const status = doc.getElementById('payment-status')
  if (!status) return
  status.classList.add('error')
  const message = failure instanceof Error ? failure.message : ''
  status.textContent = message || DECODE_FAILED
}

/** Starts the page: returns the pending start timer, or null when the fragment was unusable. */
export function runPaymentPage(doc: Document, hash: string, nav: PageNavigation): ReturnType<typeof setTimeout> | null {
  let payload: unknown
  try {
    payload = decodePayload(hash.replace(/^#/, ''))
  } catch (failure) {
    showFailure(doc, failure)
    return null
  }
  const attempt = () => {
    try {
      submitPayment(payload, doc, nav)
    } catch (failure) {
      showFailure(doc, failure)
    }
  }
  doc.getElementById('fallback-button')?.addEventListener('click', attempt)
  return setTimeout(attempt, START_DELAY_MS)
}
