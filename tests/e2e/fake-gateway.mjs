// A fake Quenvara gateway on loopback for end-to-end runs. It speaks the sign-in and user-record
// endpoints the way the real gateway does (envelope, web-session cookie, session headers), and lets
// a test replace any answer. Start it in-process with startFakeGateway(), or standalone:
//   node tests/e2e/fake-gateway.mjs [port]
//
// More endpoints come from route tables, one module per area of the interface
// (fake-gateway-<area>.mjs). Such a module exports `routes(gateway)`, which returns an object of
// 'METHOD /path' -> (req, body, state) => [status, body, headers?]; `gateway` gives it `state`
// and `userIdOf(req)` (the account that a request's access token and user header name, or
// undefined). Adding an area is one line: import its `routes` and list it in AREA_ROUTES below.
// A test may also pass tables of its own: startFakeGateway({ extraRoutes: [routes] }).
import http from 'node:http'
import { randomBytes } from 'node:crypto'
import { routes as dashboardRoutes } from './fake-gateway-dashboard.mjs'
import { routes as environmentRoutes } from './fake-gateway-environment.mjs'
import { routes as walletRoutes } from './fake-gateway-wallet.mjs'

const AREA_ROUTES = [dashboardRoutes, environmentRoutes, walletRoutes]

export function userRecord(overrides = {}) {
  return {
    id: 7,
    username: 'alice',
    display_name: 'Alice',
    email: 'alice@example.com',
    role: 1,
    status: 1,
    group: 'default',
    quota: 2500000,
    used_quota: 500000,
    request_count: 42,
    aff_code: 'abcd',
    aff_quota: 0,
    aff_history_quota: 0,
    aff_count: 0,
    ...overrides,
  }
}

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', ...headers })
  res.end(text)
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
  })
}

export async function startFakeGateway({ port = 0, accounts, extraRoutes = [] } = {}) {
  const state = {
    // account name -> { password, user }
    accounts: accounts ?? { alice: { password: 'secret', user: userRecord() } },
    sessions: new Map(), // cookie value -> user id
    tokens: new Map(), // access token -> user id
    requests: [],
    // Per-route overrides: (req, body, state) => [status, body] | undefined (undefined: default).
    overrides: {},
  }

  // The account a request's access token and user header name, or undefined.
  function userIdOf(req) {
    const token = /^Bearer (.*)$/.exec(req.headers.authorization ?? '')?.[1]
    const userId = token !== undefined ? state.tokens.get(token) : undefined
    if (userId === undefined || String(userId) !== req.headers['new-api-user']) return undefined
    return userId
  }

  const routes = {
    'POST /api/user/login': (req, body) => {
      let credentials
      try {
        credentials = JSON.parse(body)
      } catch {
        return [400, { success: false, message: '无效的参数' }]
      }
      const account = state.accounts[credentials.username]
      if (!account || account.password !== credentials.password) {
        return [200, { success: false, message: '用户名或密码错误，或用户已被封禁' }]
      }
      const cookie = randomBytes(12).toString('hex')
      state.sessions.set(cookie, account.user.id)
      return [200, { success: true, message: '', data: account.user }, { 'Set-Cookie': `session=${cookie}; Path=/; HttpOnly` }]
    },
    'GET /api/user/token': (req) => {
      const cookie = /(?:^|;\s*)session=([^;]+)/.exec(req.headers.cookie ?? '')?.[1]
      const userId = cookie ? state.sessions.get(cookie) : undefined
      if (userId === undefined || String(userId) !== req.headers['new-api-user']) {
        return [401, { success: false, message: '无权进行此操作，未登录且未提供 access token' }]
      }
      const token = randomBytes(16).toString('hex')
      state.tokens.set(token, userId)
      return [200, { success: true, message: '', data: token }]
    },
    'GET /api/user/self': (req) => {
      const userId = userIdOf(req)
      if (userId === undefined) {
        return [401, { success: false, message: '无权进行此操作，access token 无效' }]
      }
      const account = Object.values(state.accounts).find((entry) => entry.user.id === userId)
      return [200, { success: true, message: '', data: account.user }]
    },
  }
  for (const table of [...AREA_ROUTES, ...extraRoutes]) Object.assign(routes, table({ state, userIdOf }))

  const server = http.createServer(async (req, res) => {
    const body = await readBody(req)
    const path = new URL(req.url, 'http://gateway').pathname
    const key = `${req.method} ${path}`
    state.requests.push({ method: req.method, url: req.url, path, headers: req.headers, body })
    const override = state.overrides[key]?.(req, body, state)
    const answer = override ?? routes[key]?.(req, body, state) ?? [404, { success: false, message: 'not found' }]
    // A route may answer later (a slow gateway): it then returns a promise of its answer.
    const [status, payload, headers] = await answer
    send(res, status, payload, headers)
  })

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  const address = server.address()
  return {
    url: `http://127.0.0.1:${address.port}`,
    port: address.port,
    state,
    // Replace one route's answer; pass null to restore the default.
    override(key, handler) {
      if (handler) state.overrides[key] = handler
      else delete state.overrides[key]
    },
    // Forget every issued access token, so that a saved session is refused.
    revokeTokens() {
      state.tokens.clear()
    },
    requestsTo(path) {
      return state.requests.filter((request) => request.path === path)
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const gateway = await startFakeGateway({ port: Number(process.argv[2] ?? 0) })
  console.log(gateway.url)
}
