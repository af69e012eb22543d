// How a failure becomes the text the interface shows. A command's failure arrives as its error
// text; a thrown Error carries a message. Blank means empty after trimming; a text that is not
// blank is shown exactly as it came (untrimmed), so the native side's wording stays intact.

function messageOf(failure: unknown): string | null {
  if (typeof failure === 'string') return failure
  if (typeof failure === 'object' && failure !== null && 'message' in failure) {
    const message = (failure as { message: unknown }).message
    if (typeof message === 'string') return message
  }
  return null
}

/** The failure's own text when it has one that is not blank, else `fallback`. */
export function errorText(failure: unknown, fallback: string): string {
  const text = messageOf(failure)
  return text !== null && text.trim() !== '' ? text : fallback
}

/** The wallet's variant: as errorText, but a bare "error" from the gateway says nothing either. */
export function walletErrorText(failure: unknown, fallback: string): string {
  const text = errorText(failure, fallback)
  return text.trim() === 'error' ? fallback : text
}
