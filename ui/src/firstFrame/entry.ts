// Inlined into index.html at build time as a classic script after the interface's container.
import { startInterface } from './firstFrame'

startInterface(window)
