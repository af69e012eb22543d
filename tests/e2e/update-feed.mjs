// A loopback update feed for end-to-end tests, signing with the TEST-ONLY key pair in
// fixtures/updater-test-only-key.json (a throwaway key that signs no real update).
import crypto from 'node:crypto'
import fs from 'node:fs'
import http from 'node:http'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

const here = path.dirname(fileURLToPath(import.meta.url))
export const testKey = JSON.parse(fs.readFileSync(path.join(here, 'fixtures', 'updater-test-only-key.json'), 'utf8'))
const privateKey = crypto.createPrivateKey({ key: testKey.jwk, format: 'jwk' })

// This machine as the update feed names it.
export const arch = { x64: 'x86_64', ia32: 'x86', arm64: 'aarch64', arm: 'arm' }[process.arch]

// The text of a minisign signature file; prehashed ("ED") signs the BLAKE2b-512 hash of the data.
// The trusted comment names the file as minisign does, by default the 0.2.0 package of this
// machine (the updater checks the name against the release the feed announces).
export function minisign(data, { prehashed = true, trustedComment = `timestamp:1750000000\tfile:quenvara-assistant-0.2.0-linux-${arch}.zip` } = {}) {
  const message = prehashed ? crypto.createHash('blake2b512').update(data).digest() : data
  const signature = crypto.sign(null, message, privateKey)
  const line = Buffer.concat([Buffer.from(prehashed ? 'ED' : 'Ed'), Buffer.from(testKey.key_id, 'hex'), signature])
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey)
  return `untrusted comment: signature from the test-only key\n${line.toString('base64')}\ntrusted comment: ${trustedComment}\n${global.toString('base64')}\n`
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// A ZIP archive with stored (uncompressed) entries: {name: Buffer|string}.
export function makeZip(files) {
  const locals = []
  const centrals = []
  let offset = 0
  for (const [name, content] of Object.entries(files)) {
    const data = Buffer.from(content)
    const nameBuf = Buffer.from(name)
    const crc = crc32(data)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt16LE(0x0800, 6) // UTF-8 names
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(data.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBuf.length, 26)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(0x0314, 4) // made by Unix
    central.writeUInt16LE(20, 6)
    central.writeUInt16LE(0x0800, 8)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(data.length, 20)
    central.writeUInt32LE(data.length, 24)
    central.writeUInt16LE(nameBuf.length, 28)
    central.writeUInt32LE((0o100755 << 16) >>> 0, 38)
    central.writeUInt32LE(offset, 42)
    locals.push(local, nameBuf, data)
    centrals.push(central, nameBuf)
    offset += local.length + nameBuf.length + data.length
  }
  const cd = Buffer.concat(centrals)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(Object.keys(files).length, 8)
  end.writeUInt16LE(Object.keys(files).length, 10)
  end.writeUInt32LE(cd.length, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, cd, end])
}

// The gateway's user record, so that a session saved with this server as its gateway address
// validates and the interface shows its console (with the update card).
export const e2eUser = {
  id: 7, username: 'alice', display_name: 'Alice', email: 'alice@example.com', role: 1, status: 1, group: 'default',
  quota: 2500000, used_quota: 500000, request_count: 42, aff_quota: 0, aff_history_quota: 0, aff_count: 0,
}

// Serves the feed on 127.0.0.1:port. `state.answer` is null (HTTP 204) or {version, package,
// signature}; the package is served at /packages/update.zip. Requests are recorded.
export async function startUpdateFeed(port) {
  const state = { answer: null, requests: [] }
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, `http://127.0.0.1:${port}`)
    state.requests.push(url.pathname + url.search)
    if (url.pathname === '/api/assistant/version') {
      if (!state.answer) {
        res.writeHead(204).end()
        return
      }
      const platform = `${url.searchParams.get('target')}-${url.searchParams.get('arch')}`
      const body = JSON.stringify({
        version: state.answer.version,
        notes: 'end-to-end test update',
        date: '2025-06-01T08:00:00Z',
        platforms: { [platform]: { url: `http://127.0.0.1:${port}/packages/update.zip`, signature: state.answer.signature } },
      })
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(body)
      return
    }
    if (url.pathname === '/api/user/self') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ success: true, message: '', data: e2eUser }))
      return
    }
    if (url.pathname === '/packages/update.zip' && state.answer) {
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': state.answer.package.length })
      res.end(state.answer.package)
      return
    }
    res.writeHead(404).end()
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  return { state, close: () => new Promise((resolve) => server.close(resolve)) }
}
