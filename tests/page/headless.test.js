// The page against the real host: morvek-headless answers the page's calls through the same
// shell interface the application injects.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const standIns = require('./stand_ins');

const RESOURCES = process.env.MORVEK_RESOURCES_DIR || path.resolve(__dirname, '..', '..', 'resources');
const available = Boolean(h.HEADLESS_BIN) && fs.existsSync(h.HEADLESS_BIN);

let server;
let browser;

before(async () => {
  if (!available) return;
  server = await h.startPageServer();
  browser = await h.launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('headless host: the page starts on the host\'s paths and get_app_path round-trips', { skip: !available && 'MORVEK_HEADLESS_BIN not built' }, async () => {
  const host = new h.HeadlessHost({ resources: RESOURCES });
  const session = await h.openPage(browser, server, {
    host,
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
  });
  try {
    const { page } = session;
    await h.waitFor(() => page.evaluate(() => appPathsStatus === 'ready'), { message: 'ready', timeout: 20000 });
    await page.waitForSelector('.home-hero');
    const paths = await page.evaluate(() => electronAPI.getAppPath());
    assert.equal(paths.userData, host.dataDir);
    assert.equal(paths.appVersion, '1.5.1');
    assert.deepEqual(await page.evaluate(() => appPaths), paths, 'the start-up stored the same answer');
    assert.ok(await page.evaluate(() => window.__trace.some((entry) => entry.message === '墨维克已启动（Morvek v1.5.1）')));

    const rejection = await page.evaluate(() => window.__MORVEK__.core.invoke('no_such_command', {})
      .then(() => null, (error) => String(error)));
    assert.equal(rejection, 'Command no_such_command not found');
    h.assertClean(session);
  } finally {
    await h.closeSession(session);
  }
});
