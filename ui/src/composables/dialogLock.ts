// The body carries the class "dialog-open" (which stops the page from scrolling) exactly while at
// least one dialog is open. Counted, so one dialog closing leaves it in place for another.
const BODY_CLASS = 'dialog-open'
let openDialogs = 0

/** Marks one dialog open; call the returned function once when it closes. */
export function holdDialogOpen(): () => void {
  openDialogs += 1
  document.body.classList.add(BODY_CLASS)
  let released = false
  return () => {
    if (released) return
    released = true
    openDialogs -= 1
    if (openDialogs === 0) document.body.classList.remove(BODY_CLASS)
  }
}

export function openDialogCount(): number {
  return openDialogs
}
