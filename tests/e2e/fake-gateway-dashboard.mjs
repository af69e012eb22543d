// The fake gateway's dashboard endpoints: the usage statistics of one time window, the
// performance summary, and the public status and about texts. Each answer comes from
// `state.dashboard`, which a test may change between steps.

export function dashboardData() {
  return {
    // Quota per two-hour window, oldest first (500000 units make one dollar).
    usageQuotas: [0, 0, 250000, 0, 0, 0, 0, 500000, 0, 0, 0, 0],
    models: [
      { model_name: 'gpt-4o', avg_latency_ms: 1200, success_rate: 99.5, avg_tps: 42.5 },
      { model_name: 'claude-sonnet', avg_latency_ms: 2400, success_rate: 97.5, avg_tps: 35.5 },
      { model_name: 'gemini-flash', avg_latency_ms: 800, success_rate: 92, avg_tps: 60 },
      { model_name: 'deepseek-chat', avg_latency_ms: 1600, success_rate: 100, avg_tps: 30 },
    ],
    status: {
      system_name: 'Quenvara',
      logo: '',
      docs_link: 'https://docs.quenvara.example/guide',
      wechat_group_enabled: true,
      wechat_group_qrcode_url_light: '',
      wechat_group_qrcode_url_dark: '',
      qq_group_enabled: true,
      qq_group_number: '987654321',
      qq_group_qrcode_url_light: '',
      qq_group_qrcode_url_dark: '',
    },
    // Status members that name a picture of this server (only the dark WeChat one, which the page
    // must fall back to, and the light QQ one).
    pictures: { wechat_group_qrcode_url_dark: '/qr/wechat.svg', qq_group_qrcode_url_light: '/qr/qq.svg' },
    about: '遇到问题请联系 客服QQ：80012345 ，或发邮件到 help@quenvara.example 。',
  }
}

// A QR-like picture, so that the cards show something square and black on white.
function qrPicture(seed) {
  const cells = []
  for (let y = 0; y < 21; y++) {
    for (let x = 0; x < 21; x++) {
      const finder = (x < 7 && y < 7) || (x > 13 && y < 7) || (x < 7 && y > 13)
      const ring = finder && (x % 14 === 0 || x % 14 === 6 || y % 14 === 0 || y % 14 === 6 || (x % 14 > 1 && x % 14 < 5 && y % 14 > 1 && y % 14 < 5))
      const noise = !finder && ((x * 7 + y * 13 + seed) % 5 < 2)
      if (ring || noise) cells.push(`<rect x="${x}" y="${y}" width="1" height="1"/>`)
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges"><rect width="21" height="21" fill="#fff"/><g fill="#111">${cells.join('')}</g></svg>`
}

const refused = [401, { success: false, message: '无权进行此操作，access token 无效' }]

export function routes({ state, userIdOf }) {
  state.dashboard = dashboardData()
  return {
    'GET /api/log/self/stat': (req) => {
      if (userIdOf(req) === undefined) return refused
      const query = new URL(req.url, 'http://gateway').searchParams
      // The window's place in the day: the last one ends now, each earlier one 7200 s before.
      const end = Number(query.get('end_timestamp'))
      const index = 11 - Math.floor((Date.now() / 1000 - end) / 7200)
      return [200, { success: true, message: '', data: { quota: state.dashboard.usageQuotas[index] ?? 0 } }]
    },
    'GET /api/perf-metrics/summary': (req) => {
      if (userIdOf(req) === undefined) return refused
      return [200, { success: true, message: '', data: { models: state.dashboard.models } }]
    },
    'GET /api/status': (req) => {
      // The pictures live on this server; their address follows the one the program used.
      const own = `http://${req.headers.host}`
      const status = { ...state.dashboard.status }
      for (const [member, path] of Object.entries(state.dashboard.pictures)) status[member] = `${own}${path}`
      return [200, { success: true, message: '', data: status }]
    },
    'GET /api/about': () => [200, { success: true, message: '', data: state.dashboard.about }],
    'GET /qr/wechat.svg': () => [200, qrPicture(1), { 'Content-Type': 'image/svg+xml' }],
    'GET /qr/qq.svg': () => [200, qrPicture(3), { 'Content-Type': 'image/svg+xml' }],
  }
}
