// One typed function per native command the interface calls, one module per area. Gateway
// commands take the session triple (apiBaseUrl, token, userId) from the signed-in session at the
// moment of the call; the argument keys are the ones the native command table decodes. Failures
// reject with the native side's error text as it came (show it through errorText).
//
// Callers import from here ('@/bridge/commands'), so a test can stand in for every command at once.
export { NOT_SIGNED_IN, currentApiSession } from './session'
export * from './signIn'
export * from './dashboard'
export * from './keys'
export * from './wallet'
export * from './tools'
