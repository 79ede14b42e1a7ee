// Browser test harness: serves the exported page store with the answer headers the shell
// sends, runs it in headless Chromium with the shell's script interface injected before the
// page's scripts, and forwards the page's host calls to a scripted stand-in or to
// morvek-headless. Every session collects page errors, console errors, policy violations
// and any attempt to reach an address other than 127.0.0.1.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');

const REPOSITORY_ROOT = path.resolve(__dirname, '..', '..');
const PAGE_DIR = process.env.MORVEK_PAGE_DIR || '';
const HEADLESS_BIN = process.env.MORVEK_HEADLESS_BIN || '';
const SCREENSHOT_DIR = process.env.MORVEK_SCREENSHOT_DIR ||
  path.join(os.tmpdir(), 'morvek-page-screenshots');
const SHELL_API_FILE = process.env.MORVEK_SHELL_API ||
  path.join(REPOSITORY_ROOT, 'src', 'shell', 'page', 'shell_api.js');
const CHROMIUM = process.env.MORVEK_CHROMIUM || '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // The fence: no name but the loopback address resolves, and every other address goes to a
  // proxy that is not there (see launchBrowser), so a remote request fails at once.
  '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
];

function requirePageDir() {
  if (!PAGE_DIR || !fs.existsSync(path.join(PAGE_DIR, '.headers.json'))) {
    throw new Error('MORVEK_PAGE_DIR must name a folder written by morvek-page-export');
  }
  return PAGE_DIR;
}

// The policy without the two style relaxations, as the page had it before: kept so that a
// test can show what breaks under it.
function withoutStyleRelaxation(policy) {
  return policy.split(/;\s*/).filter((directive) => !/^style-src-(elem|attr)\b/.test(directive)).join('; ');
}

function withoutScriptHashes(policy) {
  return policy.replace(/ 'sha256-[A-Za-z0-9+/=]+'/g, '');
}

// ---- Page server --------------------------------------------------------------------------

async function startPageServer(options = {}) {
  const root = requirePageDir();
  const headers = JSON.parse(fs.readFileSync(path.join(root, '.headers.json'), 'utf8'));
  const originalPolicy = Boolean(options.originalPolicy);
  const requests = [];
  const offered = new Map();
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let key = decodeURIComponent(url.pathname);
    if (offered.has(key)) {
      const bytes = offered.get(key);
      offered.delete(key);
      response.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(bytes);
      return;
    }
    if (key === '/') key = '/index.html';
    requests.push(key);
    // Chromium asks for a site icon of its own accord once a page is not routed; the web view of
    // the application never does, so the page declares none.
    if (key === '/favicon.ico') {
      response.writeHead(204);
      response.end();
      return;
    }
    const entry = Object.prototype.hasOwnProperty.call(headers, key) ? headers[key] : null;
    if (!entry) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    let body = fs.readFileSync(path.join(root, key.slice(1)));
    const answerHeaders = { 'Content-Type': entry.contentType, 'Cache-Control': 'no-store' };
    if (entry.contentSecurityPolicy) {
      answerHeaders['Content-Security-Policy'] = originalPolicy
        ? withoutStyleRelaxation(entry.contentSecurityPolicy) : entry.contentSecurityPolicy;
    }
    if (originalPolicy && key.endsWith('.html')) {
      body = Buffer.from(body.toString('utf8').replace(
        /(<meta http-equiv="Content-Security-Policy" content=")([^"]*)(")/,
        (_, open, policy, close) => open + withoutStyleRelaxation(policy) + close));
    }
    response.writeHead(200, answerHeaders);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    headers,
    requests,
    // A large host answer, fetched once by the page from the path answered.
    offer: (bytes) => {
      const key = `/.host-answer/${crypto.randomUUID()}`;
      offered.set(key, bytes);
      setTimeout(() => offered.delete(key), 120000).unref();
      return key;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// ---- Hosts --------------------------------------------------------------------------------

const DEFAULT_APP_PATHS = Object.freeze({
  appPath: '/opt/morvek',
  appVersion: '1.5.1',
  userData: '/home/tester/.local/share/morvek',
  dataRoot: '/home/tester/.local/share/morvek',
  projectRoot: '/opt/morvek',
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A scripted host: each command is answered by a handler of the test case (its value is the
// answer, a thrown error the rejection). The shell's built-in listen/unlisten are answered
// here, so that events can be delivered to the handlers the page registered.
class StandInHost {
  constructor(handlers = {}) {
    this.handlers = {
      get_app_path: () => ({ ...DEFAULT_APP_PATHS }),
      get_python_process_state: () => ({ running: false, stopping: false }),
      file_exists: () => false,
      get_provider_manifests: () => ({ success: true, providers: [], errors: [] }),
      ...handlers,
    };
    this.timeline = [];
    this.listeners = new Map();
    this.nextListenerId = 1;
    this.page = null;
  }

  calls(command) {
    return this.timeline.filter((entry) => entry.kind === 'call' && (!command || entry.cmd === command));
  }

  listenedEvents() {
    return this.calls('plugin:event|listen').map((entry) => entry.args.event);
  }

  async post(message) {
    const cmd = message && message.cmd;
    const args = message && message.args;
    this.timeline.push({ kind: 'call', cmd, args });
    const outcome = await this.answer(cmd, args);
    this.timeline.push({ kind: 'answer', cmd, args, outcome });
    return outcome;
  }

  async answer(cmd, args) {
    try {
      const handler = this.handlers[cmd];
      if (handler) {
        const value = await handler(args || {}, this);
        return { ok: value === undefined ? null : value };
      }
      if (cmd === 'plugin:event|listen') {
        const id = this.nextListenerId++;
        this.listeners.set(id, args.event);
        return { ok: id };
      }
      if (cmd === 'plugin:event|unlisten') {
        this.listeners.delete(args.eventId);
        return { ok: null };
      }
      return { error: `Command ${cmd} not found` };
    } catch (error) {
      return { error: error && error.message ? error.message : String(error) };
    }
  }

  async emit(event, payload) {
    await this.page.evaluate(([name, value]) => {
      globalThis.__MORVEK_DELIVER__({ event: name, id: 0, payload: value });
    }, [event, payload]);
  }

  async close() {}
}

// Answers from this size on reach the page over the page server rather than the browser's
// control connection, which takes seconds for tens of megabytes where the application's
// bridge takes a fraction of one. The page still parses the same text.
const LARGE_ANSWER_BYTES = 1024 * 1024;
const LARGE_ANSWER_HEAD = /^\{"id":(\d+),(?="ok"|"error")/;
// As the application's window: the bytes of events one delivery carries, and how many
// deliveries may be on their way at once.
const EVENT_DELIVERY_BYTES = 65536;
const EVENT_DELIVERIES_IN_FLIGHT = 1;

// The text of a large answer, `{"ok":...}` or `{"error":...}`, parsed only where a test reads it.
class LargeAnswer {
  constructor(bytes) {
    this.bytes = bytes;
    this.parsed = null;
  }

  toJSON() {
    if (!this.parsed) this.parsed = JSON.parse(this.bytes.toString('utf8'));
    return this.parsed;
  }

  get ok() { return this.toJSON().ok; }

  get error() { return this.toJSON().error; }
}

// morvek-headless speaks JSON lines: invocations in; answers, events, dialog requests and
// opener effects out. Dialog requests are answered with `dialogAnswer`; effects are kept.
// Options: resources, settings (paths handed to the host), binary (another host executable,
// such as morvek-headless-fixtures), env (extra environment), dataDir (a user data folder to
// reuse, kept on close: a second host on the same folder is a restart).
class HeadlessHost {
  constructor(options = {}) {
    const binary = options.binary || HEADLESS_BIN;
    if (!binary || !fs.existsSync(binary)) {
      throw new Error('MORVEK_HEADLESS_BIN must name the morvek-headless executable');
    }
    this.ownsDataDir = !options.dataDir;
    this.dataDir = options.dataDir || fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-page-data-'));
    const args = [];
    if (options.resources) args.push('--resources', options.resources);
    if (options.settings) args.push('--settings', options.settings);
    // Protected task arguments need a key of the desktop's data folder: one beside the user
    // data folder, never the real user's.
    this.desktopDataDir = `${this.dataDir}.desktop`;
    this.process = spawn(binary, args, {
      env: {
        ...process.env,
        MORVEK_USER_DATA_DIR: this.dataDir,
        XDG_DATA_HOME: this.desktopDataDir,
        NO_AT_BRIDGE: '1',
        ...(options.env || {}),
      },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.stderr = '';
    this.process.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.pending = new Map();
    this.nextId = 1;
    this.events = [];
    this.outbox = [];
    this.eventsQueued = 0;
    this.eventsHandedOver = 0;
    this.eventsInFlight = 0;
    this.answersWaiting = [];
    this.effects = [];
    this.dialogAnswer = options.dialogAnswer || (() => null);
    this.page = null;
    this.ready = deferred();
    this.exited = new Promise((resolve) => this.process.on('exit', (code, signal) => {
      const failure = new Error(`morvek-headless ended (${signal || code}): ${this.stderr}`);
      this.ready.reject(failure);
      for (const waiter of this.pending.values()) waiter.resolve({ error: failure.message });
      this.pending.clear();
      resolve({ code, signal });
    }));
    this.ready.promise.catch(() => {});
    const pieces = [];
    this.process.stdout.on('data', (chunk) => {
      for (let end = chunk.indexOf(10); end >= 0; end = chunk.indexOf(10)) {
        pieces.push(chunk.subarray(0, end));
        this.receive(pieces.length === 1 ? pieces[0] : Buffer.concat(pieces));
        pieces.length = 0;
        chunk = chunk.subarray(end + 1);
      }
      if (chunk.length > 0) pieces.push(chunk);
    });
  }

  receive(line) {
    const large = line.length >= LARGE_ANSWER_BYTES && LARGE_ANSWER_HEAD.exec(line.subarray(0, 32).toString('latin1'));
    const largeId = large ? Number(large[1]) : 0;
    if (large && this.pending.has(largeId)) {
      const waiter = this.pending.get(largeId);
      this.pending.delete(largeId);
      const answer = new LargeAnswer(Buffer.concat([Buffer.from('{'), line.subarray(large[0].length)]));
      this.afterEvents(() => waiter.resolve(answer));
      return;
    }
    let message;
    try {
      message = JSON.parse(line.toString('utf8'));
    } catch (_) {
      return;
    }
    if (message.ready) {
      this.ready.resolve();
    } else if (Object.prototype.hasOwnProperty.call(message, 'id') && this.pending.has(message.id)) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      const answer = Object.prototype.hasOwnProperty.call(message, 'error') ? { error: message.error } : { ok: message.ok };
      this.afterEvents(() => waiter.resolve(answer));
    } else if (message.event) {
      this.events.push(message);
      if (this.page) {
        this.outbox.push({ bytes: line.length, envelope: { event: message.event, id: 0, payload: message.payload } });
        this.eventsQueued += 1;
        this.sendEvents();
      }
    } else if (message.request) {
      Promise.resolve(this.dialogAnswer(message)).then((result) => this.send({ rid: message.rid, result }));
    } else if (message.effect) {
      this.effects.push(message);
    }
  }

  // Events go to the page as the application's window hands them over: many in one delivery,
  // a few deliveries on their way at once, and an answer only after the events before it.
  sendEvents() {
    while (this.eventsInFlight < EVENT_DELIVERIES_IN_FLIGHT && this.outbox.length) {
      const batch = [];
      let bytes = 0;
      while (this.outbox.length && (batch.length === 0 || bytes + this.outbox[0].bytes <= EVENT_DELIVERY_BYTES)) {
        const next = this.outbox.shift();
        bytes += next.bytes;
        batch.push(next.envelope);
      }
      this.eventsInFlight += 1;
      this.eventsHandedOver += batch.length;
      this.page.evaluate((envelopes) => { for (const envelope of envelopes) globalThis.__MORVEK_DELIVER__(envelope); }, batch)
        .catch(() => {})
        .then(() => {
          this.eventsInFlight -= 1;
          this.sendEvents();
        });
    }
    while (this.answersWaiting.length && this.answersWaiting[0].after <= this.eventsHandedOver) this.answersWaiting.shift().run();
  }

  afterEvents(run) {
    if (this.eventsHandedOver >= this.eventsQueued) run();
    else this.answersWaiting.push({ after: this.eventsQueued, run });
  }

  send(object) {
    this.process.stdin.write(`${JSON.stringify(object)}\n`);
  }

  async post(message) {
    await this.ready.promise;
    const id = this.nextId++;
    const waiter = deferred();
    this.pending.set(id, waiter);
    this.send({ id, cmd: message.cmd, args: message.args === undefined ? {} : message.args });
    return waiter.promise;
  }

  async close() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.stdin.end();
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    if (this.ownsDataDir) {
      fs.rmSync(this.dataDir, { recursive: true, force: true });
      fs.rmSync(this.desktopDataDir, { recursive: true, force: true });
    }
  }

  // The effects of one kind the host reported (clipboard, open-path, open-external, ...).
  effectsOf(kind) {
    return this.effects.filter((entry) => entry.effect === kind);
  }
}

// ---- Browser sessions ---------------------------------------------------------------------

const LARGE_ANSWER_KEY = '__morvekLargeAnswer';

const PRELUDE = `(() => {
  addEventListener('securitypolicyviolation', (event) => {
    globalThis.__morvekReportViolation({
      directive: event.effectiveDirective || event.violatedDirective,
      blocked: event.blockedURI,
      sample: event.sample,
      source: event.sourceFile,
      line: event.lineNumber,
      column: event.columnNumber,
    });
  }, true);
  // As in the application, only the top frame receives the transport.
  if (globalThis.__morvekWithShell && globalThis === globalThis.top) {
    // The answer crosses as text that the page parses, as the application's bridge does: a
    // large answer as a structured value costs the test connection many times what it costs
    // the page.
    const fetchLarge = (value) => (value && value[${JSON.stringify(LARGE_ANSWER_KEY)}]
      ? fetch(value[${JSON.stringify(LARGE_ANSWER_KEY)}]).then((response) => response.text()).then((text) => JSON.parse(text))
      : value);
    globalThis.__MORVEK_TRANSPORT__ = { post: (message) => globalThis.__morvekHostPost(message).then((text) => fetchLarge(JSON.parse(text))) };
  }
})();`;

async function launchBrowser() {
  // Playwright gives every launch a fresh profile folder of its own (--user-data-dir).
  const asRoot = process.getuid() === 0;
  return chromium.launch({
    executablePath: asRoot ? path.join(__dirname, 'fair_chromium') : CHROMIUM,
    env: { ...process.env, MORVEK_CHROMIUM_BINARY: CHROMIUM },
    headless: true,
    args: CHROMIUM_ARGS,
    proxy: { server: 'http://127.0.0.1:9', bypass: '127.0.0.1' },
  });
}

// Opens the page in a fresh context. Options: host (StandInHost or HeadlessHost; none means
// the page runs outside the application), viewport, timezoneId, colorScheme, reducedMotion,
// initScripts (functions or texts run after the shell's interface), storage (local storage
// entries set before the page loads), clock (install fake timers before loading), path.
async function openPage(browser, server, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1180, height: 780 },
    timezoneId: options.timezoneId,
    colorScheme: options.colorScheme || 'light',
    reducedMotion: options.reducedMotion || 'no-preference',
    locale: 'zh-CN',
    serviceWorkers: 'block',
  });
  // A load of the whole page takes seconds of processor time; on a machine that is busy with
  // other work it can take more than Playwright's 30 s, which says nothing about the page.
  context.setDefaultNavigationTimeout(120000);
  const session = {
    context,
    page: null,
    host: options.host || null,
    errors: [],
    consoleErrors: [],
    violations: [],
    remoteRequests: [],
  };
  // Requests are watched, not routed: routing holds every request of the page for a round trip
  // through this process, which cost about a second of each page load on two cores.
  context.on('request', (request) => {
    const url = new URL(request.url());
    const network = ['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol);
    if (network && url.hostname !== '127.0.0.1') session.remoteRequests.push(url.href);
  });
  await context.exposeBinding('__morvekReportViolation', (_source, violation) => {
    session.violations.push(violation);
  });
  if (session.host) {
    await context.exposeBinding('__morvekHostPost', async (_source, message) => {
      const answer = await session.host.post(message);
      if (answer instanceof LargeAnswer) return JSON.stringify({ [LARGE_ANSWER_KEY]: server.offer(answer.bytes) });
      return JSON.stringify(answer);
    });
    await context.addInitScript('globalThis.__morvekWithShell = true;');
  }
  await context.addInitScript(PRELUDE);
  if (session.host) await context.addInitScript(fs.readFileSync(SHELL_API_FILE, 'utf8'));
  if (options.storage) {
    await context.addInitScript((entries) => {
      // A sandboxed frame has no storage of its own to seed.
      if (globalThis !== globalThis.top) return;
      if (globalThis.sessionStorage.getItem('__morvek_storage_seeded')) return;
      globalThis.sessionStorage.setItem('__morvek_storage_seeded', '1');
      for (const [key, value] of Object.entries(entries)) globalThis.localStorage.setItem(key, value);
    }, options.storage);
  }
  for (const script of options.initScripts || []) {
    if (typeof script === 'function') await context.addInitScript(script);
    else await context.addInitScript(String(script));
  }
  const page = await context.newPage();
  session.page = page;
  if (session.host) session.host.page = page;
  page.on('pageerror', (error) => session.errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') session.consoleErrors.push(message.text());
  });
  if (options.clock) await page.clock.install(options.clock === true ? {} : options.clock);
  await page.goto(`${server.origin}${options.path || '/index.html'}`);
  return session;
}

// Every test ends here: no page error, no console error, no policy violation, no remote
// request, unless the case expects them (patterns that must each match something).
function assertClean(session, expected = {}) {
  const allowedConsole = expected.consoleErrors || [];
  const unexpectedConsole = session.consoleErrors.filter(
    (text) => !allowedConsole.some((pattern) => pattern.test(text)));
  assert.deepEqual(session.errors, [], 'page errors');
  assert.deepEqual(unexpectedConsole, [], 'console errors');
  if (!expected.violations) assert.deepEqual(session.violations, [], 'policy violations');
  assert.deepEqual(session.remoteRequests, [], 'requests for remote addresses');
}

async function closeSession(session) {
  if (!session) return;
  await session.context.close().catch(() => {});
  if (session.host) await session.host.close();
}

// What a test may wait for before its body: the home view drawn, the host's paths answered,
// or the provider catalogue loaded as well.
const pageReady = {
  home: (page) => page.waitForSelector('.home-hero'),
  paths: (page) => waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready' }),
  providers: (page) => waitFor(
    () => page.evaluate(() => appPathsStatus === 'ready' && Object.keys(TOOLS).length > 0),
    { message: 'providers loaded' }),
};

// One test's page: opened with openPage's options, `ready(page)` awaited, the body run with
// the page and the session, then the page checked clean (assertClean's `expected`); the
// session is closed whatever happens.
async function withSession(browser, server, options, body) {
  const { ready, expected, ...openOptions } = options;
  const session = await openPage(browser, server, openOptions);
  try {
    if (ready) await ready(session.page);
    await body(session.page, session);
    assertClean(session, expected || {});
  } finally {
    await closeSession(session);
  }
}

// Waits until a predicate over the host's timeline holds (polling; the page answers async).
async function waitFor(predicate, { timeout = 10000, interval = 20, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

module.exports = {
  DEFAULT_APP_PATHS,
  HEADLESS_BIN,
  HeadlessHost,
  SCREENSHOT_DIR,
  StandInHost,
  assertClean,
  closeSession,
  deferred,
  launchBrowser,
  openPage,
  pageReady,
  startPageServer,
  waitFor,
  withSession,
  withoutScriptHashes,
  withoutStyleRelaxation,
};
