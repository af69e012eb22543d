// The top-up amount of the wallet page: the amount field, the chosen preset option and the live
// price quote. A typed amount is quoted 500 ms after the last edit; every request gets a number
// and only the newest one's answer counts, so a slow earlier quote never overwrites a later one.
import { computed, ref, watch, type Ref } from 'vue'
import type { TopupOption } from '@/bridge/commands'
import {
  DEFAULT_TOPUP_AMOUNT,
  amountError as amountErrorFor,
  minimumAmount,
  optionKey,
  readAmount,
  type AmountField,
} from './walletModel'

export const QUOTE_DELAY_MS = 500

export interface TopupAmountOptions {
  /** The top-up options (they set the minimum amount). */
  options: Ref<readonly TopupOption[]>
  /** False while nobody is signed in: then nothing is quoted. */
  canQuote: () => boolean
  /** Asks the gateway for the price in yuan of a whole amount of dollars. */
  quote: (amount: number) => Promise<number>
}

export function useTopupAmount({ options, canQuote, quote }: TopupAmountOptions) {
  const amountField = ref<AmountField>(DEFAULT_TOPUP_AMOUNT)
  const quotedPrice = ref(0)
  const quoting = ref(false)
  const lastQuotedAmount = ref<number | null>(null)
  const selectedOptionKey = ref<string | null>(null)

  let quoteSequence = 0
  let selectionGuard = false
  let quoteTimer: ReturnType<typeof setTimeout> | null = null

  const minimum = computed(() => minimumAmount(options.value))
  const amountError = computed(() => amountErrorFor(amountField.value, minimum.value))

  function cancelQuoteTimer(): void {
    if (quoteTimer !== null) clearTimeout(quoteTimer)
    quoteTimer = null
  }

  // An answer still on its way must not land on a price that now belongs to something else.
  function dropOutstandingQuote(): void {
    quoteSequence += 1
    quoting.value = false
  }

  async function quoteCustomAmount(): Promise<void> {
    if (!canQuote()) return
    if (amountError.value) {
      quotedPrice.value = 0
      return
    }
    const amount = readAmount(amountField.value)
    if (amount === lastQuotedAmount.value && quotedPrice.value > 0) return
    const mine = ++quoteSequence
    quoting.value = true
    try {
      const price = await quote(amount)
      if (mine !== quoteSequence) return
      quotedPrice.value = price
      lastQuotedAmount.value = amount
    } catch {
      if (mine !== quoteSequence) return
      quotedPrice.value = 0
    } finally {
      if (mine === quoteSequence) quoting.value = false
    }
  }

  function selectTopupOption(option: Pick<TopupOption, 'quota_usd' | 'pay_amount_cny'>): void {
    selectionGuard = true
    cancelQuoteTimer()
    dropOutstandingQuote()
    amountField.value = option.quota_usd
    quotedPrice.value = option.pay_amount_cny
    selectedOptionKey.value = optionKey(option)
    setTimeout(() => {
      selectionGuard = false
    }, 0)
  }

  function amountEdited(): void {
    selectedOptionKey.value = null
    cancelQuoteTimer()
    if (amountError.value) {
      dropOutstandingQuote()
      quotedPrice.value = 0
      return
    }
    quoteTimer = setTimeout(() => {
      quoteTimer = null
      void quoteCustomAmount()
    }, QUOTE_DELAY_MS)
  }

  // Synchronous, so the guard set by selectTopupOption covers exactly its own write.
  watch(amountField, () => {
    if (!selectionGuard) amountEdited()
  }, { flush: 'sync' })

  return {
    amountField,
    quotedPrice,
    quoting,
    lastQuotedAmount,
    selectedOptionKey,
    minimum,
    amountError,
    selectTopupOption,
    quoteCustomAmount,
  }
}
