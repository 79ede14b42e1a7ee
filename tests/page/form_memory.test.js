// Form drafts and recent inputs: what is kept, what never is, and the limits of both stores.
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

async function withPage(body, options = {}) {
  await h.withSession(browser, server, {
    host: new h.StandInHost(),
    storage: { ...standIns.dismissedOnboarding(), ...(options.storage || {}) },
    initScripts: [standIns.recorder, standIns.providers, standIns.markdownDock],
    ready: h.pageReady.paths,
  }, body);
}

// Each row: the markup of one field, the value typed, and whether a draft keeps it.
const DRAFT_FIELD_CASES = [
  { name: 'a plain text field', html: '<input name="wiki_url">', value: 'https://example.com/wiki', kept: true },
  { name: 'a camel-case client secret', html: '<input name="clientSecret">', value: 'hidden-client-secret', kept: false },
  { name: 'a knowledge base id', html: '<input name="knowledge_base_id">', value: 'hidden-kb-id', kept: false },
  { name: 'an API key by its id', html: '<input id="p-apiKey">', value: 'hidden-api-key', kept: false },
  { name: 'an app id with a blank', html: '<input name="x" aria-label="App ID">', value: 'hidden-app-id', kept: false },
  { name: 'a password input', html: '<input type="password" name="pass_field">', value: 'hidden-password', kept: false },
  { name: 'a field marked sensitive', html: '<input name="note" data-draft-sensitive="true">', value: 'hidden-marked', kept: false },
  { name: 'a field opted out', html: '<input name="note2" data-draft="false">', value: 'hidden-opted-out', kept: false },
  { name: 'a token by autocomplete', html: '<input name="n3" autocomplete="one-time-token">', value: 'hidden-token', kept: false },
  { name: 'a hidden input', html: '<input type="hidden" name="h">', value: 'hidden-hidden', kept: false },
  { name: 'a disabled input', html: '<input name="d" disabled>', value: 'hidden-disabled', kept: false },
  { name: 'a field without a key', html: '<input>', value: 'hidden-keyless', kept: false },
  { name: 'an Authorization header as value', html: '<textarea name="headers"></textarea>', value: 'Authorization: Basic eDp5', kept: false },
  { name: 'a bearer token as value', html: '<input name="v1">', value: 'use Bearer abc.def', kept: false },
  { name: 'a private key as value', html: '<textarea name="v2"></textarea>', value: '-----BEGIN RSA PRIVATE KEY-----\nxx', kept: false },
  { name: 'an address with a token query', html: '<input name="v3">', value: 'https://x.test/a?access_token=1', kept: false },
  { name: 'an address with a redirect holding a signature', html: '<input name="v4">',
    value: 'https://x.test/a?next=https%3A%2F%2Fy.test%2F%3FX-Amz-Signature%3D1', kept: false },
  { name: 'an address with a plain query', html: '<input name="v5">', value: 'https://x.test/a?page=2&keyword=x', kept: true },
  { name: 'a checkbox', html: '<input type="checkbox" name="incremental">', checked: true, kept: true },
  { name: 'a select', html: '<select name="scope"><option value="a">A</option><option value="b">B</option></select>', value: 'b', kept: true },
];

test('drafts: credentials are never stored, by name or by value', async () => {
  await withPage(async (page) => {
    const stored = await page.evaluate((cases) => {
      const root = document.createElement('form');
      root.innerHTML = cases.map((row) => row.html).join('');
      document.body.appendChild(root);
      Array.from(root.querySelectorAll('input, textarea, select')).forEach((element, index) => {
        const row = cases[index];
        if (row.checked !== undefined) element.checked = row.checked;
        else element.value = row.value;
      });
      const outcome = MorvekFormDrafts.saveDraft(root, { providerId: 'demo-export', actionId: 'export' });
      root.remove();
      return { outcome, raw: localStorage.getItem(MorvekFormDrafts.STORAGE_KEY) };
    }, DRAFT_FIELD_CASES);
    const draft = JSON.parse(stored.raw).drafts['demo-export::export'];
    const keptKeys = Object.keys(draft.values);
    assert.deepEqual(keptKeys.sort(), ['incremental', 'scope', 'v5', 'wiki_url']);
    assert.equal(stored.outcome.fieldCount, 4);
    assert.deepEqual(draft.values.incremental, { checked: true });
    assert.deepEqual(draft.values.scope, { value: 'b' });
    for (const row of DRAFT_FIELD_CASES.filter((entry) => !entry.kept && entry.value)) {
      assert.ok(!stored.raw.includes(row.value), `${row.name}: its value is nowhere in the store`);
    }
  });
});

test('drafts: restore, select options, the 41st draft and a foreign version', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(() => {
      const drafts = MorvekFormDrafts;
      const form = () => {
        const root = document.createElement('form');
        root.innerHTML = '<input name="url"><select name="scope"><option value="a">A</option><option value="b">B</option></select>' +
          '<input type="checkbox" name="flag" checked>';
        return root;
      };
      const source = form();
      source.querySelector('[name=url]').value = 'https://x.test/1';
      source.querySelector('[name=scope]').value = 'b';
      source.querySelector('[name=flag]').checked = false;
      drafts.saveDraft(source, { providerId: 'p', actionId: 'scan', now: 1000 });
      source.querySelector('[name=url]').value = 'https://x.test/2';
      drafts.saveDraft(source, { providerId: 'p', actionId: 'export', now: 2000 });
      const target = form();
      const latest = drafts.restoreLatestDraft(target, 'p');
      const restored = { url: target.querySelector('[name=url]').value, scope: target.querySelector('[name=scope]').value,
        flag: target.querySelector('[name=flag]').checked };
      const again = drafts.restoreLatestDraft(target, 'p');
      const byAction = drafts.restoreDraft(form(), { providerId: 'p', actionId: 'scan' });

      // A saved option that the select no longer offers leaves its selection alone.
      const stale = document.createElement('form');
      stale.innerHTML = '<select name="scope"><option value="a">A</option><option value="c" selected>C</option></select>';
      drafts.restoreDraft(stale, { providerId: 'p', actionId: 'export' });
      const staleValue = stale.querySelector('select').value;

      drafts.clearAll();
      for (let index = 0; index < 41; index += 1) {
        drafts.saveDraft(source, { providerId: `p${index}`, now: 10000 + index });
      }
      const keys = Object.keys(JSON.parse(localStorage.getItem(drafts.STORAGE_KEY)).drafts);

      localStorage.setItem(drafts.STORAGE_KEY, JSON.stringify({ version: 2, drafts: { 'p::default': { values: { url: { value: 'x' } } } } }));
      const foreign = drafts.restoreLatestDraft(form(), 'p');
      localStorage.setItem(drafts.STORAGE_KEY, '{"version":1,"drafts":[]}');
      const arrayDrafts = drafts.restoreLatestDraft(form(), 'p');
      return { latest, restored, again, byAction, staleValue, keys, foreign, arrayDrafts,
        longKey: drafts.draftKey('x'.repeat(200), ''), };
    });
    assert.deepEqual(outcome.latest, { restored: 3, actionId: 'export' });
    assert.deepEqual(outcome.restored, { url: 'https://x.test/2', scope: 'b', flag: false });
    assert.equal(outcome.again.restored, 0, 'a form that already holds the draft changes nothing');
    assert.equal(outcome.byAction.actionId, 'scan');
    assert.equal(outcome.staleValue, 'c');
    assert.equal(outcome.keys.length, 40);
    assert.ok(!outcome.keys.includes('p0::default'), 'the oldest draft is evicted');
    assert.ok(outcome.keys.includes('p40::default'));
    assert.equal(outcome.foreign.restored, 0);
    assert.equal(outcome.arrayDrafts.restored, 0);
    assert.equal(outcome.longKey, `${'x'.repeat(120)}::default`);
  });
});

// Each row: a value, its kind, and whether it may become a recent value.
const RECENT_VALUE_CASES = [
  { value: 'https://example.com/wiki/space', kind: 'url', safe: true },
  { value: 'https://example.com/a?token=abc', kind: 'url', safe: false },
  { value: 'https://example.com/a?x_api_key=1', kind: 'url', safe: false },
  { value: 'https://user@example.com/a', kind: 'url', safe: false },
  { value: 'https://user:pass@example.com/a', kind: 'url', safe: false },
  { value: 'https://example.com/a#access_token=abc', kind: 'url', safe: false },
  { value: 'https://example.com/cb?state=1&code=xyz', kind: 'url', safe: false },
  { value: 'https://example.com/a?next=%252F%253Fsession%253D1', kind: 'url', safe: false },
  { value: 'https://example.com/a?page=2', kind: 'url', safe: true },
  { value: 'ftp://example.com/a', kind: 'url', safe: false },
  { value: 'not a url', kind: 'url', safe: false },
  { value: '   ', kind: 'path', safe: false },
  { value: '/home/tester/exports', kind: 'path', safe: true },
  { value: 'x'.repeat(257), kind: 'text', safe: false },
  { value: 'x'.repeat(256), kind: 'text', safe: true },
  { value: `/${'x'.repeat(2048)}`, kind: 'path', safe: false },
  { value: 'Cookie: a=b', kind: 'text', safe: false },
];

test('recent inputs: unsafe values are refused', async () => {
  await withPage(async (page) => {
    const answers = await page.evaluate((cases) => cases.map(({ value, kind }) => {
      const outcome = MorvekRecentInputs.recordValue('scope', `field-${kind}`, kind, value);
      return { safe: MorvekRecentInputs.valueIsSafe(value, kind), saved: outcome.saved, reason: outcome.reason };
    }), RECENT_VALUE_CASES);
    RECENT_VALUE_CASES.forEach((row, index) => {
      assert.equal(answers[index].safe, row.safe, `${row.value.slice(0, 60)}: safe`);
      assert.equal(answers[index].saved, row.safe, `${row.value.slice(0, 60)}: saved`);
      if (!row.safe) assert.equal(answers[index].reason, 'unsafe-or-empty');
    });
    const raw = await page.evaluate(() => localStorage.getItem(MorvekRecentInputs.STORAGE_KEY));
    assert.ok(!raw.includes('token=abc') && !raw.includes('pass@') && !raw.includes('code=xyz'));
  });
});

test('recent inputs: three values, newest first, defaults, expiry and compact texts', async () => {
  await withPage(async (page) => {
    const outcome = await page.evaluate(() => {
      const recent = MorvekRecentInputs;
      const record = (value, now, options = {}) => recent.recordValue('s', 'url', 'url', value, { now, ...options }).values;
      const day = 24 * 60 * 60 * 1000;
      const start = Date.now() - 10 * day;
      record('https://a.test/1', start);
      record('https://a.test/2', start + 1);
      record('https://a.test/3', start + 2);
      const four = record(' https://a.test/4 ', start + 3);
      const moved = record('https://a.test/2', start + 4);
      const asDefault = recent.recordValue('s', 'out', 'path', '/data/exports/x', { defaultValue: '/data/exports/x' });
      recent.recordValue('s', 'old', 'path', '/old', { now: Date.now() - 181 * day });
      const expired = recent.listValues('s', 'old');
      const key = recent.bucketKey('x'.repeat(300), 'y'.repeat(200));
      return {
        four, moved, asDefault, expired, key,
        compactUrl: recent.compactValue('https://host.test/path/a?q=1#f', 'url'),
        compactLong: recent.compactValue(`${'a'.repeat(40)}${'b'.repeat(40)}`, 'text'),
      };
    });
    assert.deepEqual(outcome.four, ['https://a.test/4', 'https://a.test/3', 'https://a.test/2']);
    assert.deepEqual(outcome.moved, ['https://a.test/2', 'https://a.test/4', 'https://a.test/3']);
    assert.equal(outcome.asDefault.saved, false);
    assert.deepEqual(outcome.expired, []);
    assert.equal(outcome.key, `${'x'.repeat(240)}::${'y'.repeat(180)}`);
    assert.equal(outcome.compactUrl, 'host.test/path/a?q=1#f');
    assert.equal(outcome.compactLong, `${'a'.repeat(34)}…${'b'.repeat(34)}`);
  });
});

test('recent inputs: the panel under a history field fills, removes and clears', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      const root = document.createElement('form');
      root.id = 'recent-form';
      root.innerHTML = '<input id="f-url" type="url" data-history-kind="url" data-history-key="entry_url">' +
        '<input id="f-secret" type="text" data-history-kind="text" data-history-key="api_token">' +
        '<input id="f-ro" type="text" data-history-kind="path" data-history-key="ro" readonly>';
      document.getElementById('content-area').appendChild(root);
      MorvekRecentInputs.recordValue('s', 'entry_url', 'url', 'https://a.test/one');
      MorvekRecentInputs.recordValue('s', 'entry_url', 'url', 'https://a.test/two');
      window.__controllers = MorvekRecentInputs.enhanceRoot(root, 's');
    });
    assert.equal(await page.evaluate(() => window.__controllers.length), 1, 'sensitive and read-only fields are left alone');
    const panel = page.locator('#recent-form .recent-inputs');
    assert.equal(await panel.locator('.recent-inputs-title').textContent(), '最近使用（仅保存在本机）');
    assert.deepEqual(await panel.locator('.recent-inputs-value').allTextContents(), ['a.test/two', 'a.test/one']);
    assert.equal(await page.locator('#f-url').getAttribute('autocomplete'), 'off');
    assert.equal(await page.locator('#f-url').getAttribute('spellcheck'), 'false');
    await panel.locator('.recent-inputs-value').nth(1).click();
    assert.equal(await page.locator('#f-url').inputValue(), 'https://a.test/one');
    assert.deepEqual(await panel.locator('.recent-inputs-value').allTextContents(), ['a.test/one', 'a.test/two'],
      'a chosen value is a committed change and moves to the front');
    await panel.getByRole('button', { name: /移除最近使用：a.test\/two/ }).click();
    assert.deepEqual(await panel.locator('.recent-inputs-value').allTextContents(), ['a.test/one']);
    await panel.getByRole('button', { name: '清除此字段' }).click();
    assert.equal(await panel.isHidden(), true);
    assert.deepEqual(await page.evaluate(() => MorvekRecentInputs.listValues('s', 'entry_url')), []);
  });
});

test('recent inputs: the panel a change opens never moves the control being pressed', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      const root = document.createElement('form');
      root.id = 'recent-form';
      root.innerHTML = '<input id="f-url" type="url" data-history-kind="url" data-history-key="entry_url">' +
        '<button type="button" id="f-go">开始导出</button>';
      document.getElementById('content-area').prepend(root);
      window.__clicks = 0;
      document.getElementById('f-go').addEventListener('click', () => { window.__clicks += 1; });
      MorvekRecentInputs.enhanceRoot(root, 's');
    });
    const top = () => page.$eval('#f-go', (button) => button.getBoundingClientRect().top);
    await page.fill('#f-url', 'https://a.test/first');
    const before = await top();
    const box = await page.locator('#f-go').boundingBox();
    // The press commits the typed value; until its release the button stays where it was.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
    assert.equal(await top(), before, 'the button stays under the pressed pointer');
    assert.equal(await page.isHidden('#recent-form .recent-inputs'), true);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => window.__clicks), 1, 'the click reached the button');
    await page.waitForSelector('#recent-form .recent-inputs', { state: 'visible' });
    assert.deepEqual(await page.locator('#recent-form .recent-inputs-value').allTextContents(), ['a.test/first']);
    assert.ok(await top() > before, 'the panel shows after the click');
    // Without a press (the Tab key) the panel shows at once.
    await page.fill('#f-url', 'https://a.test/second');
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.locator('#recent-form .recent-inputs-value').allTextContents(), ['a.test/second', 'a.test/first']);
  });
});
