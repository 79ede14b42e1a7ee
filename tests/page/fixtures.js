// What page tests against the real host need around it: a resources folder holding the
// fixture providers (tests/page/fixtures/resources), providers in a user's providers folder,
// and signed plugin packages with a trust store that knows their key. Keys are made for one
// run; none is kept in the repository.
'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const REPOSITORY_ROOT = path.resolve(__dirname, '..', '..');
const SHIPPED_RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.join(REPOSITORY_ROOT, 'resources');
const FIXTURE_RESOURCES = path.join(__dirname, 'fixtures', 'resources');
const FIXTURE_PROVIDERS = path.join(FIXTURE_RESOURCES, 'providers');
const DEFAULT_KEY_ID = 'page-test-key';

function scratchDir(prefix = 'morvek-page-fixture-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function removeDir(folder) {
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
}

function writeFile(filePath, content) {
  fs.mkdirSync(path.dirname(filePath), { recursive: true });
  fs.writeFileSync(filePath, content);
}

// An Ed25519 key of this run; `publicPem` is what the trust store lists.
class SigningKey {
  constructor(id = DEFAULT_KEY_ID) {
    const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
    this.id = id;
    this.privateKey = privateKey;
    this.publicPem = publicKey.export({ type: 'spki', format: 'pem' });
  }

  sign(bytes) {
    return crypto.sign(null, Buffer.from(bytes), this.privateKey);
  }
}

// The canonical text of a value without doubles: members sorted by their UTF-8 bytes at every
// level, no white space, strings escaped only where JSON requires it.
function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(',')}}`;
  }
  if (typeof value === 'number' && !Number.isInteger(value)) {
    throw new Error('canonicalJson: the fixtures write integers only');
  }
  return JSON.stringify(value);
}

function pluginManifest(overrides = {}) {
  return {
    schemaVersion: 1,
    id: 'page-plugin',
    version: '1.0.0',
    name: '页面测试插件',
    description: 'made by the page tests',
    publisher: 'Page Tests',
    entrypoints: { providers: [] },
    permissions: ['process'],
    platforms: ['linux'],
    ...overrides,
  };
}

// A signed package (`.morvek-plugin` text) of `files`: relative path → text or bytes.
function signedPackage(key, manifest, files) {
  const encoded = {};
  for (const [name, content] of Object.entries(files)) encoded[name] = Buffer.from(content).toString('base64');
  const digestInput = { files: encoded, formatVersion: 1, manifest };
  const pkg = {
    formatVersion: 1,
    manifest,
    files: encoded,
    integrity: { algorithm: 'sha256', value: crypto.createHash('sha256').update(canonicalJson(digestInput)).digest('hex') },
  };
  const signature = key.sign(canonicalJson(pkg));
  pkg.signature = { algorithm: 'ed25519', keyId: key.id, value: signature.toString('base64') };
  return JSON.stringify(pkg);
}

// A plugin holding one provider: its provider.json beside its scripts. `providerFiles` maps
// file names in the provider's folder to their content.
function pluginWithProvider(key, { pluginId = 'page-plugin', version = '1.0.0', provider, providerFiles }) {
  const folder = `providers/${provider.id}`;
  const files = { [`${folder}/provider.json`]: JSON.stringify(provider, null, 2) };
  for (const [name, content] of Object.entries(providerFiles || {})) files[`${folder}/${name}`] = content;
  const manifest = pluginManifest({ id: pluginId, version, entrypoints: { providers: [`${folder}/provider.json`] } });
  return signedPackage(key, manifest, files);
}

// A resources folder for one host: the shipped resources, the fixture providers and, when
// keys are given, a trust store that knows them (and only them).
function makeResources({ keys = [], providers = true } = {}) {
  // No "resource" in the name: error texts that quote a script's path are classified by their words.
  const root = scratchDir('morvek-page-root-');
  fs.cpSync(SHIPPED_RESOURCES, root, { recursive: true });
  if (providers) fs.cpSync(FIXTURE_PROVIDERS, path.join(root, 'providers'), { recursive: true });
  if (keys.length > 0) {
    writeFile(path.join(root, 'assets', 'plugin-trust.json'), JSON.stringify({
      keys: keys.map((key) => ({ id: key.id, algorithm: 'ed25519', publicKey: key.publicPem, publisher: 'Page Tests' })),
    }, null, 2));
  }
  return root;
}

// Copies a fixture provider into the user's providers folder of a data folder, as a user who
// drops a provider there; answers its folder.
function installUserProvider(dataDir, providerId = 'page-demo', overrides = {}) {
  const target = path.join(dataDir, 'providers', providerId);
  fs.cpSync(path.join(FIXTURE_PROVIDERS, 'page-demo'), target, { recursive: true });
  const definitionPath = path.join(target, 'provider.json');
  const definition = JSON.parse(fs.readFileSync(definitionPath, 'utf8'));
  writeFile(definitionPath, JSON.stringify({ ...definition, id: providerId, ...overrides }, null, 2));
  return target;
}

function fixtureScript(name) {
  return fs.readFileSync(path.join(FIXTURE_PROVIDERS, 'page-demo', name), 'utf8');
}

module.exports = {
  FIXTURE_PROVIDERS,
  FIXTURE_RESOURCES,
  SigningKey,
  canonicalJson,
  fixtureScript,
  installUserProvider,
  makeResources,
  pluginManifest,
  pluginWithProvider,
  removeDir,
  scratchDir,
  signedPackage,
  writeFile,
};
