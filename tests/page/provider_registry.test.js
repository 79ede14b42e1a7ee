// The page's provider registry, its trust rules and the manifest load.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

let server;
let browser;

before(async () => {
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  await browser.close();
  await server.close();
});

async function withPage(body, handlers = {}) {
  await h.withSession(browser, server, {
    host: new h.StandInHost(handlers),
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
    ready: h.pageReady.paths,
  }, body);
}

// Each row: a manifest and the members of the page provider it must give.
const NORMALISATION_CASES = [
  { name: 'a guide without a type is hybrid, exports and shows its guide',
    manifest: { id: 'p-guide', guide: 'README.md' },
    expect: { type: 'hybrid', group: 'export', isImport: false, 'capabilities.guide': true, 'capabilities.export': true } },
  { name: 'group import makes an import provider',
    manifest: { id: 'p-import', group: 'import' },
    expect: { isImport: true, group: 'import', 'capabilities.import': true, 'capabilities.export': false } },
  { name: 'isImport without a group gives group import',
    manifest: { id: 'p-import-flag', isImport: 1 },
    expect: { isImport: true, group: 'import', 'capabilities.export': false } },
  { name: 'type guide gives group guide and no export',
    manifest: { id: 'p-only-guide', type: 'guide' },
    expect: { group: 'guide', 'capabilities.export': false, 'capabilities.guide': true } },
  { name: 'without sourceKind: official and scanToc',
    manifest: { id: 'p-bundled' },
    expect: { trustLevel: 'official', 'capabilities.scanToc': true, type: 'automation', group: 'export' } },
  { name: 'with a sourceKind: community and no scanToc',
    manifest: { id: 'p-user', sourceKind: 'user' },
    expect: { trustLevel: 'community', 'capabilities.scanToc': false } },
  { name: 'the manifest overrides a default key by key',
    manifest: { id: 'p-scan', sourceKind: 'plugin', trustLevel: 'local', capabilities: { scanToc: true, login: true } },
    expect: { trustLevel: 'local', 'capabilities.scanToc': true, 'capabilities.login': true, 'capabilities.stop': true,
      'capabilities.report': true, 'capabilities.retryFailures': false } },
  { name: 'defaults, template id, requirements and toc are completed',
    manifest: { id: 'p-defaults', requirements: 'none', toc: [1], retryFailures: '--retry' },
    expect: { templateId: 'template-p-defaults', requirements: {}, toc: {}, retryFailures: {}, defaults: { output: '' } } },
  { name: 'a given template id and defaults are kept',
    manifest: { id: 'p-template', templateId: 'template-zsxq-group', defaults: { output: 'exports/x', delay: 2 } },
    expect: { templateId: 'template-zsxq-group', defaults: { output: 'exports/x', delay: 2 } } },
  { name: 'other members pass unchanged',
    manifest: { id: 'p-extra', homepage: 'https://example.com', checkpoint: { supported: true }, tags: ['a'] },
    expect: { homepage: 'https://example.com', checkpoint: { supported: true }, tags: ['a'] } },
];

test('registry: every manifest is completed with the page defaults', async () => {
  await withPage(async (page) => {
    const results = await page.evaluate((cases) => cases.map(({ manifest }) => {
      const provider = MorvekProviders.register(manifest);
      return { provider, frozen: Object.isFrozen(provider) && Object.isFrozen(provider.capabilities) };
    }), NORMALISATION_CASES);
    NORMALISATION_CASES.forEach((row, index) => {
      const { provider, frozen } = results[index];
      assert.ok(frozen, `${row.name}: frozen`);
      for (const [path, expected] of Object.entries(row.expect)) {
        const actual = path.split('.').reduce((value, key) => (value ? value[key] : undefined), provider);
        assert.deepEqual(actual, expected, `${row.name}: ${path}`);
      }
    });
  });
});

test('registry: replacing, ordering, lookups and a manifest without id', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(() => {
      const registry = MorvekProviders;
      registry.replaceExternal([{ id: 'b', group: 'import' }, { id: 'a' }, { id: 'b', title: 'again', group: 'import' }]);
      const afterReplace = { ids: registry.all().map((p) => p.id), title: registry.get('b').title,
        imports: registry.list('import').map((p) => p.id), tools: Object.keys(registry.tools()) };
      let thrown = '';
      try {
        registry.registerMany([{ id: 'c' }, { title: 'no id' }, { id: 'd' }]);
      } catch (error) {
        thrown = error.message;
      }
      const afterThrow = registry.all().map((p) => p.id);
      registry.replaceExternal([]);
      return { afterReplace, thrown, afterThrow, empty: registry.all().length, missing: registry.get('a'),
        defaultId: registry.defaultId, nothing: registry.registerMany(undefined).length };
    });
    assert.deepEqual(outcome.afterReplace, { ids: ['b', 'a'], title: 'again', imports: ['b'], tools: ['b', 'a'] });
    assert.equal(outcome.thrown, 'Provider must include an id');
    assert.deepEqual(outcome.afterThrow, ['b', 'a', 'c'], 'items before the bad one stay registered');
    assert.equal(outcome.empty, 0);
    assert.equal(outcome.missing, null);
    assert.equal(outcome.defaultId, '');
    assert.equal(outcome.nothing, 0);
  });
});

// Each row: a provider (and optionally an action) and what the trust functions answer.
const TRUST_CASES = [
  { name: 'an official plugin provider runs unasked',
    provider: { sourceKind: 'plugin', trustLevel: 'official', status: 'stable', type: 'automation', script: 'plugin:x:a.py' },
    label: '官方 · 自动化 · 稳定', trustClass: 'official', confirm: false, source: '插件中心（签名已验证）',
    warning: '社区 Provider 执行提醒' },
  { name: 'a user provider marked official still asks',
    provider: { sourceKind: 'user', trustLevel: 'official', script: 'provider:x:a.py', title: '用户导出' },
    label: '官方', trustClass: 'official', confirm: true, source: '本地用户目录', warning: '本地 Provider 执行提醒' },
  { name: 'a community provider asks',
    provider: { sourceKind: 'plugin', trustLevel: 'community', status: 'beta', type: 'hybrid', script: 'plugin:x:a.py' },
    label: '社区 · 混合 · 测试', trustClass: 'community', confirm: true },
  { name: 'a built-in plugin provider names its source as a configuration',
    provider: { sourceKind: 'bundled-plugin', trustLevel: 'official', script: 'bundled-plugin:x:a.py' },
    trustClass: 'official', confirm: false, source: 'Provider 配置' },
  { name: 'nothing to execute asks nothing',
    provider: { sourceKind: 'user', trustLevel: 'community', actions: [{ id: 'a' }] }, confirm: false },
  { name: 'an action script counts',
    provider: { sourceKind: 'user', actions: [{ id: 'a', script: 'provider:x:a.py' }] }, confirm: true },
  { name: 'the given action without a script and a provider without one',
    provider: { sourceKind: 'user', actions: [{ id: 'a', script: 'provider:x:a.py' }] }, action: { id: 'b' }, confirm: false },
  { name: 'an experimental status marks the class; unknown values show unchanged',
    provider: { trustLevel: 'unknown', status: 'experimental', type: 'other', script: 's' },
    label: 'unknown · other · 实验', trustClass: 'experimental', confirm: true },
  { name: 'a local provider', provider: { trustLevel: 'local', sourceKind: 'bundled', script: 's' },
    label: '本地', trustClass: 'local', confirm: true, source: '应用内置 Provider', warning: '本地 Provider 执行提醒' },
  { name: 'a missing trust level counts as community', provider: {}, label: '', trustClass: 'community', confirm: false },
];

test('provider runtime: labels, classes, sources and when to ask', async () => {
  await withPage(async (page) => {
    const answers = await page.evaluate((cases) => cases.map(({ provider, action }) => {
      const runtime = MorvekProviderRuntime;
      return {
        label: runtime.providerTypeLabel(provider),
        trustClass: runtime.providerTrustClass(provider),
        confirm: runtime.shouldConfirmExecution(provider, action),
        source: runtime.sourceText(provider),
        warning: runtime.executionWarningTitle(provider),
      };
    }), TRUST_CASES);
    TRUST_CASES.forEach((row, index) => {
      for (const key of ['label', 'trustClass', 'confirm', 'source', 'warning']) {
        if (row[key] !== undefined) assert.equal(answers[index][key], row[key], `${row.name}: ${key}`);
      }
    });
    const message = await page.evaluate(() => [
      MorvekProviderRuntime.executionConfirmMessage({ title: '甲', name: '乙' }),
      MorvekProviderRuntime.executionConfirmMessage({ id: 'x' }),
      MorvekProviderRuntime.executionConfirmMessage(null),
    ]);
    assert.equal(message[0], '\u2068甲\u2069 将在本机执行脚本。\n\n请确认这个 Provider 来源可信，并且你了解它会访问本地文件或目标平台。是否继续？');
    assert.ok(message[1].startsWith('\u2068x\u2069 将在本机执行脚本。'));
    assert.ok(message[2].startsWith('\u2068Provider\u2069 将在本机执行脚本。'));
  });
});

test('confirmation: asked with the run-script dialog, answered by the user; unasked for official', async () => {
  await withPage(async (page) => {
    const official = await page.evaluate(() => confirmProviderExecution(
      { sourceKind: 'plugin', trustLevel: 'official', script: 'plugin:x:a.py' }));
    assert.equal(official, true);
    assert.equal(await page.locator('.feedback-dialog').count(), 0);
    for (const [button, expected] of [['运行脚本', true], ['取消', false]]) {
      const answer = page.evaluate(() => confirmProviderExecution(
        { sourceKind: 'user', trustLevel: 'official', title: '用户导出', script: 'provider:u:a.py' }));
      const dialog = page.locator('.feedback-dialog');
      await dialog.waitFor();
      assert.equal(await dialog.locator('h2').textContent(), '确认运行本地插件脚本');
      assert.match(await dialog.locator('.feedback-dialog-message').textContent(), /^\u2068用户导出\u2069 将在本机执行脚本。/);
      assert.ok(await dialog.evaluate((element) => element.classList.contains('danger')));
      await dialog.getByRole('button', { name: button }).click();
      assert.equal(await answer, expected);
    }
    const notice = await page.evaluate(() => [
      renderProviderSafetyNotice({ sourceKind: 'user', script: 's' }),
      renderProviderSafetyNotice({ sourceKind: 'plugin', trustLevel: 'official', script: 's' }),
      renderTrustBadge({}),
    ]);
    assert.match(notice[0], /本地 Provider 执行提醒/);
    assert.match(notice[0], /这个平台插件来自本地用户目录，执行动作时会在本机运行脚本。请确认来源可信，不要运行陌生人提供的未知脚本。/);
    assert.equal(notice[1], '');
    assert.equal(notice[2], '<span class="trust-badge community">Provider</span>');
  });
});

const MANIFESTS_ANSWER = {
  success: true,
  providers: [
    { id: 'one-export', title: '一', sourceKind: 'plugin', pluginId: 'morvek.one', pluginVersion: '1.0.0' },
    { id: 'one-import', title: '一导入', sourceKind: 'plugin', pluginId: 'morvek.one', pluginVersion: '1.2.0', group: 'import' },
    { id: 'two-export', title: '二', sourceKind: 'bundled-plugin', pluginId: 'morvek.two' },
    { id: 'user-export', title: '用户', sourceKind: 'user' },
  ],
  errors: ['/x/provider.json: 只支持 schemaVersion=1', '/y/provider.json: Provider ID 不合法：y'],
};

test('manifest load: registers the answer, logs errors and plugin versions; a failure keeps the table', async () => {
  let answer = MANIFESTS_ANSWER;
  await withPage(async (page) => {
    await h.waitFor(() => page.evaluate(() => Object.keys(TOOLS).length === 4), { message: 'providers loaded' });
    const trace = await page.evaluate(() => window.__trace);
    const details = trace.filter((entry) => entry.kind === 'detail' && entry.source === 'provider');
    assert.deepEqual(details.map((entry) => [entry.level, entry.message]), [
      ['error', MANIFESTS_ANSWER.errors[0]],
      ['error', MANIFESTS_ANSWER.errors[1]],
      ['info', '已加载 4 个外部 Provider。插件版本：morvek.one v1.2.0，morvek.two v未知'],
    ]);
    const warnings = trace.filter((entry) => entry.kind === 'log' && entry.type === 'warn').map((entry) => entry.message);
    assert.deepEqual(warnings, ['有 2 个本地平台配置无效，已安全忽略。详情请查看详细日志。']);
    assert.deepEqual(await page.evaluate(() => allProviders().map((p) => p.id)),
      ['one-export', 'one-import', 'two-export', 'user-export']);

    answer = { success: false, error: '插件目录不可读' };
    await page.evaluate(() => loadProviderManifests());
    assert.equal(await page.evaluate(() => Object.keys(TOOLS).length), 4, 'a failed load keeps the providers');
    const errors = await page.evaluate(() => window.__trace
      .filter((entry) => entry.kind === 'log' && entry.type === 'error').map((entry) => entry.message));
    assert.deepEqual(errors, ['加载社区平台插件失败：插件目录不可读']);

    answer = { success: true };
    await page.evaluate(() => loadProviderManifests());
    assert.equal(await page.evaluate(() => Object.keys(refreshProviderTools()).length), 0, 'an empty answer empties it');
  }, { get_provider_manifests: () => answer });
});
