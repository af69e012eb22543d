// API keys and key groups of the fake gateway, as the key commands ask for them: the list at
// /api/token/ (masked keys), one key at /api/token/{id}, its full text at /api/token/{id}/key,
// writes by PUT /api/token/ with the whole key object, creation by POST /api/token/ (no data in
// the answer, so the command finds the new key on the list), DELETE /api/token/{id}, and the
// account's groups at /api/user/self/groups. Keys live in state.apiKeys, per account.
import { randomBytes } from 'node:crypto'

// Ids the routes answer for; new keys take the next free one.
const MAX_KEY_ID = 60

export function apiKeyRecord(id, overrides = {}) {
  return {
    id,
    user_id: 7,
    name: `key-${id}`,
    // The gateway keeps keys without the "sk-" prefix that the program adds.
    key: randomBytes(24).toString('hex'),
    status: 1,
    group: 'default',
    remain_quota: 0,
    unlimited_quota: true,
    used_quota: 0,
    expired_time: -1,
    model_limits_enabled: false,
    model_limits: '',
    allow_ips: '',
    cross_group_retry: false,
    ...overrides,
  }
}

export const DEFAULT_GROUPS = {
  default: { desc: '默认分组', ratio: 1 },
  'plus/team': { desc: '团队', ratio: 0.8 },
  vip: { desc: 'VIP', ratio: 1.5 },
}

function masked(key) {
  return `${key.slice(0, 4)}${'*'.repeat(Math.max(0, key.length - 8))}${key.slice(-4)}`
}

export function routes({ state, userIdOf }) {
  state.apiKeys ??= [apiKeyRecord(1, { name: 'team-key', group: 'plus/team' }), apiKeyRecord(2, { name: 'old-key' })]
  state.keyGroups ??= DEFAULT_GROUPS

  const refused = [401, { success: false, message: '无权进行此操作，access token 无效' }]
  const ok = (data) => [200, { success: true, message: '', data }]
  const find = (id) => state.apiKeys.find((k) => String(k.id) === String(id))
  const listed = (k) => ({ ...k, key: masked(k.key) })

  const table = {
    'GET /api/token/': (req) => {
      if (userIdOf(req) === undefined) return refused
      return ok({ items: state.apiKeys.map(listed), total: state.apiKeys.length, page: 1, page_size: 20 })
    },
    'POST /api/token/': (req, body) => {
      if (userIdOf(req) === undefined) return refused
      const sent = JSON.parse(body)
      let id = 1
      while (find(id)) id += 1
      if (id > MAX_KEY_ID) return [200, { success: false, message: '令牌数量已达上限' }]
      state.apiKeys.push(apiKeyRecord(id, { name: sent.name, group: sent.group }))
      return [200, { success: true, message: '' }]
    },
    'PUT /api/token/': (req, body) => {
      if (userIdOf(req) === undefined) return refused
      const sent = JSON.parse(body)
      const key = find(sent.id)
      if (!key) return [200, { success: false, message: '令牌不存在' }]
      key.name = sent.name
      key.group = sent.group
      return ok(listed(key))
    },
    'GET /api/user/self/groups': (req) => {
      if (userIdOf(req) === undefined) return refused
      return ok(state.keyGroups)
    },
  }
  for (let id = 1; id <= MAX_KEY_ID; id += 1) {
    table[`GET /api/token/${id}`] = (req) => {
      if (userIdOf(req) === undefined) return refused
      const key = find(id)
      return key ? ok(listed(key)) : [200, { success: false, message: '令牌不存在' }]
    }
    table[`POST /api/token/${id}/key`] = (req) => {
      if (userIdOf(req) === undefined) return refused
      const key = find(id)
      return key ? ok({ key: key.key }) : [200, { success: false, message: '令牌不存在' }]
    }
    table[`DELETE /api/token/${id}`] = (req) => {
      if (userIdOf(req) === undefined) return refused
      const at = state.apiKeys.findIndex((k) => k.id === id)
      if (at < 0) return [200, { success: false, message: '令牌不存在' }]
      state.apiKeys.splice(at, 1)
      return [200, { success: true, message: '' }]
    }
  }
  return table
}
