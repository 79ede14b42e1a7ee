// Fixtures of the plugin centre and custom plugin view tests: a signing key of the run, signed
// plugin packages and registries, a resource folder whose trust store holds the key, and the
// loopback registry servers (HTTPS under a throw-away authority) that serve them.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const REPOSITORY_ROOT = path.resolve(__dirname, '..', '..');
const KEY_ID = 'page-test-key';
const HEADLESS_FIXTURES_NAME = 'morvek-headless-fixtures';

// The canonical text over which digests and signatures are computed: sorted keys, no white
// space, strings escaped only where JSON must. The fixtures hold no floating-point numbers.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function makeKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  return {
    publicPem: publicKey.export({ type: 'spki', format: 'pem' }).toString(),
    sign: (text) => crypto.sign(null, Buffer.from(text, 'utf8'), privateKey).toString('base64'),
  };
}

function pluginManifest(id, version, extra = {}) {
  return {
    schemaVersion: 1,
    id,
    version,
    name: `测试插件 ${id}`,
    description: `页面测试用插件 ${id}`,
    publisher: 'Page Tests',
    // A plugin declares at least one provider; the registry-only fixtures are never installed.
    entrypoints: { providers: ['providers/none/provider.json'] },
    permissions: ['process'],
    platforms: ['linux'],
    ...extra,
  };
}

// A signed package of `files` (relative path -> text or bytes), as its JSON text.
function makePackage(key, manifest, files, keyId = KEY_ID) {
  const encoded = {};
  for (const [name, data] of Object.entries(files)) encoded[name] = Buffer.from(data).toString('base64');
  const body = { formatVersion: 1, manifest, files: encoded };
  const integrity = { algorithm: 'sha256', value: crypto.createHash('sha256').update(canonical(body), 'utf8').digest('hex') };
  const signed = { ...body, integrity };
  return JSON.stringify({ ...signed, signature: { algorithm: 'ed25519', keyId, value: key.sign(canonical(signed)) } });
}

function signedRegistry(key, entries, generatedAt = '2026-03-01T08:00:00+00:00', keyId = KEY_ID) {
  const document = { formatVersion: 1, plugins: entries, generatedAt };
  return JSON.stringify({ ...document, signature: { algorithm: 'ed25519', keyId, value: key.sign(canonical(document)) } });
}

function registryEntry(manifest, packageUrl, packageText, extra = {}) {
  return {
    id: manifest.id,
    version: manifest.version,
    name: manifest.name,
    description: manifest.description,
    publisher: manifest.publisher,
    permissions: manifest.permissions,
    platforms: manifest.platforms,
    minCoreVersion: '1.0.0',
    packageUrl,
    sha256: crypto.createHash('sha256').update(packageText, 'utf8').digest('hex'),
    ...extra,
  };
}

// A provider of a plugin, with a generated form: one export action running main.py.
function formProviderFiles(providerId, marker) {
  return {
    [`providers/${providerId}/provider.json`]: JSON.stringify({
      schemaVersion: 1,
      id: providerId,
      name: `平台 ${providerId}`,
      title: `平台 ${providerId}`,
      description: `${marker} 的测试平台`,
      type: 'automation',
      group: 'export',
      trustLevel: 'community',
      status: 'stable',
      capabilities: {},
      platform: providerId,
      script: 'main.py',
      fields: [{ name: 'output', type: 'directory', arg: '--output' }],
      actions: [{ id: 'export', label: '开始导出', kind: 'export' }],
    }),
    [`providers/${providerId}/main.py`]: `print('${marker}')\n`,
  };
}

// The plugin page of the custom view tests. Its inline script says it ran, offers the four
// requests on buttons, and exposes `ask` (method, payload, requestId) for the tests.
const CUSTOM_PAGE_HTML = `<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<title>画布工具</title>
<style>
  body { margin: 20px 24px; color: #1c2a1e; background: #ffffff; font-family: "Noto Sans CJK SC", "Noto Sans", sans-serif; }
  h1 { margin: 0 0 12px; font-size: 20px; }
  button { margin: 0 8px 8px 0; padding: 8px 14px; border: 1px solid #aeb7ac; border-radius: 8px; background: #f3f5f1; font: inherit; }
  #log { margin-top: 8px; white-space: pre-wrap; font-size: 13px; color: #454745; }
</style>
</head>
<body>
<h1 id="state">脚本尚未运行</h1>
<div>
<button type="button" id="pick-folder">选择目录</button>
<button type="button" id="pick-file">选择文件</button>
<button type="button" id="open-link">打开帮助</button>
<button type="button" id="run-action">生成预览</button>
</div>
<div id="log">等待操作</div>
<script>
(function () {
  'use strict';
  var pending = new Map();
  var next = 1;
  window.repliesSeen = [];
  window.addEventListener('message', function (event) {
    var data = event.data;
    if (event.source !== window.parent || !data || data.source !== 'morvek-host') return;
    window.repliesSeen.push(data);
    var done = pending.get(data.requestId);
    if (!done) return;
    pending.delete(data.requestId);
    done(data);
  });
  window.ask = function (method, payload, requestId) {
    var id = requestId === undefined ? 'request-' + (next++) : requestId;
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      window.parent.postMessage({ source: 'morvek-plugin', requestId: id, method: method, payload: payload }, '*');
    });
  };
  function bind(id, method, payload) {
    document.getElementById(id).addEventListener('click', function () {
      window.ask(method, payload).then(function (reply) {
        document.getElementById('log').textContent = method + '：' + (reply.success ? JSON.stringify(reply.data) : reply.error);
      });
    });
  }
  bind('pick-folder', 'selectDirectory', { title: '选择导出目录' });
  bind('pick-file', 'selectFile', { title: '选择配置文件', filters: [{ name: 'JSON', extensions: ['json'] }] });
  bind('open-link', 'openExternal', { url: 'https://example.com/help' });
  bind('run-action', 'runAction', { actionId: 'render', args: ['--title', '测试'] });
  document.getElementById('state').textContent = '插件脚本已运行';
})();
</script>
</body>
</html>
`;

// The script of the custom page's action: reports its arguments as its task result.
const CUSTOM_PAGE_SCRIPT = `import json, sys
print("正在生成预览")
print(json.dumps({"kind": "morvek.result", "schemaVersion": 1, "success": True, "args": sys.argv[1:]}, ensure_ascii=False))
`;

const CUSTOM_PROVIDER = Object.freeze({
  schemaVersion: 1,
  id: 'canvas-tool',
  name: '画布工具',
  title: '画布工具',
  description: '带自定义界面的测试平台',
  type: 'automation',
  group: 'export',
  trustLevel: 'community',
  status: 'stable',
  capabilities: {},
  platform: 'canvas',
  script: 'main.py',
  ui: { mode: 'custom', entry: 'page.html' },
  actions: [
    { id: 'render', label: '生成预览', kind: 'custom', args: ['--mode', 'preview'] },
    { id: 'export', label: '导出画布', kind: 'export' },
  ],
});

function customPagePlugin(version = '1.0.0') {
  const manifest = pluginManifest('canvas', version, {
    name: '画布插件',
    entrypoints: { providers: ['providers/canvas-tool/provider.json'], ui: 'providers/canvas-tool/page.html' },
  });
  const files = {
    'providers/canvas-tool/provider.json': JSON.stringify(CUSTOM_PROVIDER),
    'providers/canvas-tool/page.html': CUSTOM_PAGE_HTML,
    'providers/canvas-tool/main.py': CUSTOM_PAGE_SCRIPT,
  };
  return { manifest, files };
}

// A copy of the repository's resources whose trust store holds the key; with `builtin`, the
// provider tests' built-in plugins (trusted by morvek-headless-fixtures alone).
function resourcesTrusting(folder, key, options = {}) {
  const resources = path.join(folder, 'resources');
  fs.cpSync(path.join(REPOSITORY_ROOT, 'resources'), resources, { recursive: true });
  fs.writeFileSync(path.join(resources, 'assets', 'plugin-trust.json'), JSON.stringify({
    keys: [{ id: KEY_ID, algorithm: 'ed25519', publicKey: key.publicPem, publisher: 'Page Tests' }],
  }));
  if (options.builtin) {
    fs.cpSync(path.join(REPOSITORY_ROOT, 'tests', 'fixtures', 'providers', 'builtin'),
      path.join(resources, 'plugins'), { recursive: true });
  }
  return resources;
}

function headlessFixturesBinary(headlessBin) {
  return headlessBin ? path.join(path.dirname(headlessBin), HEADLESS_FIXTURES_NAME) : '';
}

// tests/unit/plugins/registry_servers.py in a folder of its own: files put with `serve` are
// answered under /files/NAME (and /chunked-file/NAME) over HTTPS on 127.0.0.1.
class RegistryServers {
  static async start() {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'morvek-page-registry-'));
    const servers = new RegistryServers(folder);
    const ready = path.join(folder, 'ports.json');
    const deadline = Date.now() + 90000;
    while (!fs.existsSync(ready)) {
      if (servers.process.exitCode !== null || Date.now() > deadline) {
        await servers.stop();
        throw new Error('the registry servers did not start');
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
    const ports = JSON.parse(fs.readFileSync(ready, 'utf8'));
    servers.httpsPort = ports.https;
    servers.ca = path.join(folder, 'ca.pem');
    return servers;
  }

  constructor(folder) {
    this.folder = folder;
    this.process = spawn('python3', [path.join(REPOSITORY_ROOT, 'tests', 'unit', 'plugins', 'registry_servers.py'), folder],
      { stdio: 'ignore' });
  }

  url(route) {
    return `https://127.0.0.1:${this.httpsPort}${route}`;
  }

  serve(name, data) {
    const staged = path.join(this.folder, `.${name}.tmp`);
    fs.writeFileSync(staged, data);
    fs.renameSync(staged, path.join(this.folder, 'files', name));
    return this.url(`/files/${name}`);
  }

  // What a headless host needs to read these registries.
  environment(stable, experimental) {
    return {
      SSL_CERT_FILE: this.ca,
      no_proxy: '127.0.0.1,localhost',
      MORVEK_PLUGIN_REGISTRY_URL: stable,
      MORVEK_EXPERIMENTAL_PLUGIN_REGISTRY_URL: experimental || this.url('/status/404'),
    };
  }

  async stop() {
    if (this.process.exitCode === null) {
      const ended = new Promise((resolve) => this.process.on('exit', resolve));
      this.process.kill('SIGTERM');
      await ended;
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

module.exports = {
  CUSTOM_PAGE_HTML,
  CUSTOM_PROVIDER,
  KEY_ID,
  RegistryServers,
  canonical,
  customPagePlugin,
  formProviderFiles,
  headlessFixturesBinary,
  makeKey,
  makePackage,
  pluginManifest,
  registryEntry,
  resourcesTrusting,
  signedRegistry,
};
