// A fake payment provider on loopback for end-to-end runs of the payment view. It records every
// request (form posts decoded), answers with a cashier page in one flat colour that a screen
// capture can find, sends that page on to an address of the test's choosing when asked, and
// answers chosen paths with a redirect:
//   const provider = await startFakeProvider({ port })
//   provider.sendTo('https://gateway.example/topup?trade_no=1')
//   provider.redirect('/redir', 'file:///etc/passwd')   // GET /redir -> 302 to that address
import http from 'node:http'

// The cashier page's colour: not used anywhere in the interface, so its pixels mark the view.
export const CASHIER_RGB = [255, 0, 204]

function cashierPage(order) {
  const [r, g, b] = CASHIER_RGB
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>收银台</title>
<style>html,body{margin:0;height:100%;background:rgb(${r},${g},${b});color:#fff;font:24px sans-serif}
main{display:grid;place-items:center;height:100%}</style></head>
<body><main><div>测试收银台 · 订单 ${order}</div></main>
<script>
setInterval(() => {
  fetch('/next').then((r) => r.json()).then((next) => { if (next.url) location.href = next.url }).catch(() => {})
}, 150)
</script></body></html>`
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = []
    req.on('data', (chunk) => chunks.push(chunk))
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
  })
}

export async function startFakeProvider({ port = 0 } = {}) {
  const state = { requests: [], next: null, orders: 0, redirects: new Map() }
  const server = http.createServer(async (req, res) => {
    const body = await readBody(req)
    const url = new URL(req.url, 'http://provider')
    const entry = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body }
    if (req.method === 'POST' && /^application\/x-www-form-urlencoded/.test(req.headers['content-type'] ?? '')) {
      entry.form = [...new URLSearchParams(body)]
    }
    if (url.pathname !== '/next') state.requests.push(entry)
    if (url.pathname === '/next') {
      const next = state.next
      state.next = null
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' })
      res.end(JSON.stringify(next ? { url: next } : {}))
      return
    }
    if (state.redirects.has(url.pathname)) {
      res.writeHead(302, { Location: state.redirects.get(url.pathname), 'Cache-Control': 'no-store' })
      res.end()
      return
    }
    if (url.pathname === '/pay') {
      state.orders += 1
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' })
      res.end(cashierPage(state.orders))
      return
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' })
    res.end('not found')
  })
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  const address = server.address()
  return {
    url: `http://127.0.0.1:${address.port}`,
    state,
    // The cashier page that is showing moves on to this address at its next poll.
    sendTo(next) {
      state.next = next
    },
    redirect(path, location) {
      state.redirects.set(path, location)
    },
    requestsTo(path) {
      return state.requests.filter((r) => r.path === path)
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}
