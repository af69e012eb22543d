// Long gateway lists in the real window: the API key dialog with many keys and groups, and the
// orders dialog when the gateway sends far more than one page. Run by measure.py (bench/run.sh
// --only lists) inside the bench's X server and D-Bus session; it can also run alone under any
// X display:
//
//   node bench/lists.mjs --program build/quenvara-assistant-e2e [--rounds N] [--cases LIST]
//                        [--cap-mb MB] [--timeout-s S] [--json] [--fake build/fakes/fake]
//
// The program must be the loopback build of the end-to-end run (its gateway is the fake one on
// QV_FAKE_GATEWAY_PORT, 47651 by default; run.sh gives it a private network namespace, alone it
// shares the machine's loopback). Each case (keys:KEYSxGROUPS or orders:N, the gateway sending
// all N orders whatever the page size) runs in a fresh program with a fresh home. Figures per
// case, medians over the rounds:
//   open      click on the opening button to the second frame after the rows are shown (ms)
//   answered  click to the answer of the last command the opening sent (ms): the gateway's and
//             the native side's share of "open"; read: to that answer parsed in the page
//   growth    resident memory (PSS) of the program's web processes after opening, minus before
//             (MB); "after close" is the growth still held 2 s after closing
//   rows      rendered list rows; options: rendered <option> elements of the key dialog
//   arm       key dialog only: first click on a key's delete button to the second frame (ms)
//   scroll    key dialog only: the list scrolled to its end to the second frame, last key shown
//   frame     two frames of the idle page before opening, for scale (every figure holds some)
// A case whose web processes pass --cap-mb, or whose page does not answer within --timeout-s,
// is stopped and reported as such. A benchmark, not a test: it never fails on a figure.
//
// The program runs on a session bus of this script's own that offers no Secret Service (as in
// the end-to-end run), so that signing in keeps its key in a file instead of asking a keyring.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, symlinkSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { parseArgs } from 'node:util'
import { startDriver, startSession, endSession, signInAsAlice, waitFor, sleep } from '../tests/e2e/lib.mjs'
import { startFakeGateway } from '../tests/e2e/fake-gateway.mjs'
import { apiKeyRecord } from '../tests/e2e/fake-gateway-environment.mjs'
import { orderRecord } from '../tests/e2e/fake-gateway-wallet.mjs'

const { values: opts } = parseArgs({
  options: {
    program: { type: 'string' },
    rounds: { type: 'string', default: '3' },
    cases: { type: 'string', default: 'keys:12x3,keys:300x300,keys:10000x3,keys:10000x2000,orders:20,orders:10000' },
    'cap-mb': { type: 'string', default: '3000' },
    'timeout-s': { type: 'string', default: '60' },
    json: { type: 'boolean', default: false },
    // The tests' fake tool program (tests/fakes/fake.cpp), placed under the tools' names.
    fake: { type: 'string' },
  },
})
if (!opts.program) throw new Error('--program PATH (the loopback build, quenvara-assistant-e2e) is required')
const program = resolve(opts.program)
const capBytes = Number(opts['cap-mb']) * 1e6
const timeoutMs = Number(opts['timeout-s']) * 1000
const port = Number(process.env.QV_FAKE_GATEWAY_PORT || 47651)
// Built beside the program (target qv_fake_program) unless given.
const fake = resolve(opts.fake ?? process.env.QV_FAKE_PROGRAM ?? join(dirname(program), 'fakes', 'fake'))
if (!existsSync(fake)) throw new Error(`no fake tool program at ${fake} (build the target qv_fake_program, or give --fake PATH)`)

// ---- a session bus without a Secret Service ----

async function privateBus() {
  const dir = mkdtempSync(join(tmpdir(), 'qv-bench-bus-'))
  const services = join(dir, 'services')
  mkdirSync(services)
  for (const from of ['/usr/local/share/dbus-1/services', '/usr/share/dbus-1/services']) {
    if (!existsSync(from)) continue
    for (const file of readdirSync(from)) {
      const path = join(from, file)
      if (!file.endsWith('.service') || existsSync(join(services, file))) continue
      if (/^Name=org\.freedesktop\.secrets$/m.test(readFileSync(path, 'utf8'))) continue
      symlinkSync(path, join(services, basename(file)))
    }
  }
  const config = join(dir, 'session.conf')
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${services}</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`)
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const address = await new Promise((res, rej) => {
    createInterface({ input: daemon.stdout }).once('line', res)
    daemon.once('exit', () => rej(new Error('dbus-daemon did not start')))
  })
  return {
    address,
    stop() {
      daemon.kill()
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

// ---- the program's web processes ----

function childrenOf() {
  const children = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(d))
    } catch {}
  }
  return children
}

function webProcesses() {
  const children = childrenOf()
  const programs = [...children.values()].flat().filter((pid) => {
    try { return readlinkSync(`/proc/${pid}/exe`) === program } catch { return false }
  })
  const out = []
  const todo = [...programs]
  while (todo.length) {
    const pid = todo.pop()
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) out.push(pid)
    } catch {}
    todo.push(...(children.get(pid) ?? []))
  }
  return out
}

function pss(pids) {
  let total = 0
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))
      if (m) total += Number(m[1]) * 1024
    } catch {}
  }
  return total
}

// Stops the web processes when they pass the cap; resolves with what it saw when stopped. It
// reads only their own memory figures: the fake gateway shares this process's event loop.
function watchdog(pids) {
  let peak = 0
  let tripped = false
  const timer = setInterval(() => {
    const now = pss(pids)
    peak = Math.max(peak, now)
    if (now > capBytes && !tripped) {
      tripped = true
      for (const pid of pids) try { process.kill(pid, 'SIGKILL') } catch {}
    }
  }, 200)
  return { stop: () => { clearInterval(timer); return { peak, tripped } } }
}

// ---- one case in a fresh program ----

const FRAME = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))'

// Clicks `opener` and waits for the dialog's rows; answers the time and what it rendered.
const OPEN_SCRIPT = `
const [opener, rowCss, loadingCss, done] = arguments;
(async () => {
  // The bridge's answers, as they arrive (their bodies still to be read).
  const answered = [];
  const read = [];
  const fetchOf = window.fetch;
  const jsonOf = Response.prototype.json;
  // Only the list commands count (the dashboard may send others meanwhile).
  const lists = ['list_api_tokens', 'list_token_groups', 'wallet_billing_history'];
  window.fetch = (...args) => {
    let cmd = '';
    try { cmd = JSON.parse(args[1]?.body ?? '{}').cmd; } catch {}
    return fetchOf(...args).then((r) => {
      if (lists.includes(cmd)) { answered.push(performance.now()); r.qvList = true; }
      return r;
    });
  };
  Response.prototype.json = function () {
    return jsonOf.call(this).then((v) => { if (this.qvList) read.push(performance.now()); return v; });
  };
  // An idle page's two frames, for scale: every figure below includes such frames.
  const f0 = performance.now();
  ${FRAME};
  const frameMs = performance.now() - f0;
  const t0 = performance.now();
  document.querySelector(opener).click();
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    if (document.querySelector(rowCss) && !document.querySelector(loadingCss)) break;
    // A refused list (e.g. an answer past the program's size limit) shows its error and no rows.
    const refused = document.querySelector('.modal-panel .inline-error');
    if (refused) throw new Error('the dialog shows an error: ' + refused.textContent.trim());
  }
  ${FRAME};
  const ms = performance.now() - t0;
  window.fetch = fetchOf;
  Response.prototype.json = jsonOf;
  // When the last command the opening sent came back (the gateway and the native side's part),
  // and when its answer was read.
  done({ ms, frameMs, commandsMs: answered.length ? Math.max(...answered) - t0 : null,
         readMs: read.length ? Math.max(...read) - t0 : null,
         rows: document.querySelectorAll(rowCss).length, options: document.querySelectorAll('option').length });
})().catch((e) => done({ error: String(e) }));`

const ARM_SCRIPT = `
const done = arguments[0];
(async () => {
  const t0 = performance.now();
  document.querySelector('.token-option .token-delete-button').click();
  await new Promise((r) => setTimeout(r, 0));
  const scriptMs = performance.now() - t0;
  ${FRAME};
  done({ ms: performance.now() - t0, scriptMs, armed: !!document.querySelector('.token-option--pending-delete') });
})().catch((e) => done({ error: String(e) }));`

// The list's own scroller when it has one, else the nearest scrolling ancestor of the rows.
const SCROLL_SCRIPT = `
const [lastName, done] = arguments;
(async () => {
  const row = document.querySelector('.token-option');
  let box = row.parentElement;
  while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  const t0 = performance.now();
  if (box) box.scrollTop = box.scrollHeight;
  ${FRAME};
  await new Promise((r) => setTimeout(r, 0));
  ${FRAME};
  const names = [...document.querySelectorAll('.token-option .token-name')].map((e) => e.textContent.trim());
  done({ ms: performance.now() - t0, scrolled: !!box, lastShown: names.includes(lastName) });
})().catch((e) => done({ error: String(e) }));`

async function runCase(kind, size) {
  const root = mkdtempSync(join(tmpdir(), 'qv-bench-lists-'))
  const bin = join(root, 'bin')
  const home = join(root, 'home')
  mkdirSync(bin, { recursive: true })
  mkdirSync(home, { recursive: true })
  // A machine where the Codex CLI is installed, so that its row offers the key dialog.
  for (const name of ['where', 'node', 'npm', 'codex', 'setx', 'powershell', 'tasklist', 'taskkill', 'findstr']) {
    symlinkSync(fake, join(bin, name))
  }
  const gateway = await startFakeGateway({ port })
  if (kind === 'keys') {
    const [keys, groups] = size.split('x').map(Number)
    const names = Array.from({ length: groups }, (_, i) => `group-${String(i).padStart(5, '0')}`)
    gateway.state.keyGroups = Object.fromEntries(names.map((n, i) => [n, { desc: `分组 ${i}`, ratio: 1 + (i % 7) / 10 }]))
    // Lean records (the members the key list reads): the program refuses answers of more than
    // 200,000 JSON values, which 10,000 full gateway records would pass.
    gateway.state.apiKeys = Array.from({ length: keys }, (_, i) => {
      const { id, name, key, group, status } = apiKeyRecord(i + 1, { name: `key-${String(i + 1).padStart(5, '0')}`, group: names[i % groups] })
      return { id, name, key, group, status }
    })
  } else {
    const n = Number(size)
    gateway.state.wallet.orders = Array.from({ length: n }, (_, i) => orderRecord(n - i))
    // A gateway that ignores the page size and sends every order.
    gateway.override('GET /api/user/topup/self', () =>
      [200, { success: true, message: '', data: { items: gateway.state.wallet.orders, total: n } }])
  }
  const driverProcess = await startDriver({
    PATH: bin, HOME: home, XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'), QUENVARA_AUTOMATION: '1',
    USERPROFILE: undefined, HOMEDRIVE: undefined, HOMEPATH: undefined, LOCALAPPDATA: undefined, APPDATA: undefined,
    ProgramData: undefined, ProgramFiles: undefined,
  })
  let driver = null
  const result = { case: `${kind}:${size}` }
  try {
    driver = await startSession({ program, driverUrl: driverProcess.url })
    await driver.manage().setTimeouts({ script: timeoutMs })
    await signInAsAlice(driver)
    let opener
    if (kind === 'keys') {
      await driver.executeScript('location.hash = "#/dashboard?section=environment"')
      opener = '[data-bench-opener]'
      await waitFor('the Codex CLI row', () => driver.executeScript(`
        const row = [...document.querySelectorAll('.environment-item')]
          .find((r) => r.querySelector('.environment-name')?.textContent.trim() === 'Codex CLI')
        const button = row && [...row.querySelectorAll('button')].find((b) => b.textContent.trim() === '一键配置')
        if (button) button.setAttribute('data-bench-opener', '')
        return !!button`), 30000)
    } else {
      await driver.executeScript('location.hash = "#/wallet"')
      opener = '[data-action="orders"]'
      await waitFor('the wallet', () => driver.executeScript('return !!document.querySelector(arguments[0])', opener), 30000)
      await waitFor('the first orders request', async () => gateway.requestsTo('/api/user/topup/self').length > 0, 30000)
    }
    await sleep(1500)
    const web = webProcesses()
    const before = pss(web)
    const dog = watchdog(web)
    const rowCss = kind === 'keys' ? '.token-option' : '.wallet-orders-row'
    const loadingCss = kind === 'keys' ? '.api-key-dialog .token-empty' : '.wallet-orders-empty'
    let opened
    try {
      opened = await driver.executeAsyncScript(OPEN_SCRIPT, opener, rowCss, loadingCss)
    } catch (e) {
      opened = { error: String(e).split('\n')[0] }
    }
    let seen = dog.stop()
    if (seen.tripped || opened.error) {
      Object.assign(result, { stopped: seen.tripped ? `web process above ${opts['cap-mb']} MB` : opened.error,
        peakMB: seen.peak / 1e6, beforeMB: before / 1e6 })
      // What the dialog showed, when the page still answers.
      if (!seen.tripped) {
        result.shown = await driver.executeScript(
          'return document.querySelector(".modal-panel")?.innerText.slice(0, 300) ?? "no dialog"').catch(() => 'no answer')
      }
      return result
    }
    await sleep(2000)
    const after = pss(web)
    Object.assign(result, { openMs: opened.ms, frameMs: opened.frameMs, commandsMs: opened.commandsMs, readMs: opened.readMs,
      rows: opened.rows, options: opened.options,
      beforeMB: before / 1e6, growthMB: (after - before) / 1e6 })
    if (kind === 'keys') {
      const keys = Number(size.split('x')[0])
      const watch = watchdog(web)
      const arm = await driver.executeAsyncScript(ARM_SCRIPT)
      const scroll = await driver.executeAsyncScript(SCROLL_SCRIPT, `key-${String(keys).padStart(5, '0')}`)
      seen = watch.stop()
      Object.assign(result, { armMs: arm.ms, armScriptMs: arm.scriptMs, scrollMs: scroll.ms, lastShown: scroll.lastShown, peakMB: seen.peak / 1e6 })
      await driver.executeScript('document.querySelector(".api-key-dialog .modal-close-button").click()')
    } else {
      await driver.executeScript('document.querySelector(".wallet-orders-dialog .modal-close-button").click()')
    }
    await sleep(2000)
    result.heldAfterCloseMB = (pss(web) - before) / 1e6
    return result
  } finally {
    if (driver) await endSession(driver).catch(() => {})
    await driverProcess.stop()
    await gateway.close()
    rmSync(root, { recursive: true, force: true })
  }
}

// ---- report ----

const median = (v) => {
  const s = [...v].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const spread = (v, digits = 0) => v.length > 1
  ? ` [${Math.min(...v).toFixed(digits)}–${Math.max(...v).toFixed(digits)}]` : ''

const rounds = Number(opts.rounds)
const bus = await privateBus()
// The program, the driver and the test helpers' own bus calls (gdbus) all use it.
process.env.DBUS_SESSION_BUS_ADDRESS = bus.address
const all = []
// A case that cannot be set up ends the run; its bus (and the accessibility bus that the
// program's session started on it) must not outlive it.
try {
  for (const entry of opts.cases.split(',')) {
    const [kind, size] = entry.split(':')
    const got = []
    for (let r = 0; r < rounds; r += 1) {
      const one = await runCase(kind, size)
      got.push(one)
      process.stderr.write(`  ${entry} round ${r + 1}/${rounds}: ${JSON.stringify(one)}\n`)
      if (one.stopped) break // a case that ran away does so every time
    }
    all.push(got)
  }
} finally {
  bus.stop()
}

if (opts.json) {
  console.log(JSON.stringify(all))
} else {
  const cols = [['open', 'openMs', 'ms'], ['answered', 'commandsMs', 'ms'], ['read', 'readMs', 'ms'], ['growth', 'growthMB', 'MB'],
    ['after close', 'heldAfterCloseMB', 'MB'], ['arm', 'armMs', 'ms'], ['scroll', 'scrollMs', 'ms'], ['frame', 'frameMs', 'ms']]
  console.log(['case'.padEnd(16), 'rows'.padStart(5), 'options'.padStart(8), ...cols.map(([h]) => h.padEnd(16))].join(' '))
  for (const got of all) {
    const name = got[0].case.padEnd(16)
    const done = got.filter((g) => !g.stopped)
    const stopped = got.find((g) => g.stopped)
    const why = stopped && `stopped: ${stopped.stopped} (web processes ${stopped.beforeMB.toFixed(0)} MB before, peak ${stopped.peakMB.toFixed(0)} MB)`
    if (!done.length) {
      console.log(`${name} ${why}`)
      continue
    }
    const col = (key, unit) => {
      const v = done.map((g) => g[key]).filter((x) => typeof x === 'number')
      return (v.length ? `${median(v).toFixed(0)} ${unit}${spread(v)}` : '-').padEnd(16)
    }
    const notes = [done[0].lastShown === false && 'last key not shown after scrolling',
      stopped && `round ${done.length + 1} ${why}`].filter(Boolean)
    console.log([name, String(done[0].rows).padStart(5), String(done[0].options ?? '-').padStart(8),
      ...cols.map(([, key, unit]) => col(key, unit))].join(' ') + (notes.length ? `  (${notes.join('; ')})` : ''))
  }
}
// The driver client may keep idle connections open; nothing else is left to wait for.
process.exit(0)
