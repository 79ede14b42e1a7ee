// Notices, the confirmation dialog, the wrappers of the main page script, and the local time
// format.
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
    storage: standIns.dismissedOnboarding(),
    initScripts: [standIns.recorder],
    reducedMotion: 'reduce',
    timezoneId: options.timezoneId,
    ready: h.pageReady.home,
  }, body);
}

// ---- Toasts -------------------------------------------------------------------------------

test('toast: types, roles, plain text and the parts of a toast', async () => {
  await withPage(async (page) => {
    const toasts = await page.evaluate(() => [
      ['<b>已保存</b>', { type: 'success', title: '完成', recovery: '无需操作' }],
      ['提醒', { type: 'warn' }],
      ['失败', { type: 'error' }],
      ['其他', { type: 'loud' }],
      ['默认', undefined],
    ].map(([message, options]) => {
      const handle = MorvekFeedback.notify(message, options);
      const element = document.getElementById(handle.id);
      return {
        id: handle.id,
        className: element.className,
        role: element.getAttribute('role'),
        title: element.querySelector('.feedback-toast-title') && element.querySelector('.feedback-toast-title').textContent,
        message: element.querySelector('.feedback-toast-message').innerHTML,
        recovery: element.querySelector('.feedback-toast-recovery') && element.querySelector('.feedback-toast-recovery').textContent,
        close: [element.querySelector('.feedback-toast-close').textContent,
          element.querySelector('.feedback-toast-close').getAttribute('aria-label')],
        action: element.querySelector('.feedback-toast-action') !== null,
      };
    }));
    assert.deepEqual(toasts.map((toast) => [toast.className, toast.role]), [
      ['feedback-toast success', 'status'], ['feedback-toast warn', 'status'], ['feedback-toast error', 'alert'],
      ['feedback-toast info', 'status'], ['feedback-toast info', 'status'],
    ]);
    assert.equal(toasts[0].message, '&lt;b&gt;已保存&lt;/b&gt;', 'texts enter as plain text');
    assert.equal(toasts[0].title, '完成');
    assert.equal(toasts[0].recovery, '无需操作');
    assert.equal(toasts[1].title, null);
    assert.deepEqual(toasts[0].close, ['×', '关闭提示']);
    assert.equal(toasts.some((toast) => toast.action), false);
    const ids = toasts.map((toast) => Number(toast.id.replace('feedback-', '')));
    assert.deepEqual(ids, ids.map((_, index) => ids[0] + index), 'ids count up');
    assert.deepEqual(await page.evaluate(() => {
      const layer = document.getElementById('feedback-layer');
      const region = layer.querySelector('.feedback-toast-region');
      return [layer.className, layer.getAttribute('aria-label'), region.getAttribute('aria-live'),
        region.getAttribute('aria-atomic'), document.querySelectorAll('.feedback-layer').length];
    }), ['feedback-layer', '应用反馈', 'polite', 'false', 1]);
  });
});

test('toast: timing, the close button, the handle and twenty at once', async () => {
  await withPage(async (page) => {
    await page.clock.install();
    const stamp = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(stamp + 1000);
    await page.evaluate(() => {
      window.__toasts = {
        standard: MorvekFeedback.notify('标准').id,
        odd: MorvekFeedback.notify('奇怪的时长', { duration: 'long' }).id,
        sticky: MorvekFeedback.notify('不会消失', { duration: 0 }).id,
        short: MorvekFeedback.notify('短', { duration: 1000 }).id,
      };
      window.__handle = MorvekFeedback.notify('立即关闭', { duration: 0 });
      window.__many = Array.from({ length: 20 }, (_, index) => MorvekFeedback.notify(`第 ${index + 1} 条`, { duration: 2000 + index * 100 }).id);
    });
    const state = () => page.evaluate(() => Object.fromEntries(Object.entries(window.__toasts).map(([name, id]) => {
      const element = document.getElementById(id);
      return [name, element ? (element.classList.contains('is-leaving') ? 'leaving' : 'shown') : 'gone'];
    })));
    assert.equal(await page.evaluate(() => document.querySelectorAll('.feedback-toast').length), 25);
    await page.evaluate(() => window.__handle.dismiss());
    assert.equal(await page.evaluate(() => document.getElementById(window.__handle.id)), null, 'dismiss removes at once');

    await page.clock.runFor(1000);
    assert.deepEqual(await state(), { standard: 'shown', odd: 'shown', sticky: 'shown', short: 'leaving' });
    await page.clock.runFor(180);
    assert.equal((await state()).short, 'gone');
    await page.clock.runFor(2000 + 19 * 100 + 180 - 1180);
    assert.equal(await page.evaluate(() => window.__many.filter((id) => document.getElementById(id)).length), 0,
      'each of the twenty left on its own timer');
    await page.clock.runFor(5199 - 2000 - 19 * 100 - 180);
    assert.deepEqual(await state(), { standard: 'shown', odd: 'shown', sticky: 'shown', short: 'gone' });
    await page.clock.runFor(1);
    assert.deepEqual(await state(), { standard: 'leaving', odd: 'leaving', sticky: 'shown', short: 'gone' });
    await page.clock.runFor(60000);
    assert.deepEqual(await state(), { standard: 'gone', odd: 'gone', sticky: 'shown', short: 'gone' });

    await page.click(`#${await page.evaluate(() => window.__toasts.sticky)} .feedback-toast-close`);
    assert.equal((await state()).sticky, 'gone');
  });
});

test('toast: the action runs and the toast stays; clicks beside toasts reach the page', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => {
      window.__actions = 0;
      MorvekFeedback.notify('可以处理', { duration: 0, action: () => { window.__actions += 1; } });
      MorvekFeedback.notify('有标签', { duration: 0, action: () => {}, actionLabel: '重试' });
    });
    const labels = await page.$$eval('.feedback-toast-action', (buttons) => buttons.map((button) => button.textContent));
    assert.deepEqual(labels, ['处理', '重试']);
    await page.click('.feedback-toast-action >> nth=0');
    assert.equal(await page.evaluate(() => window.__actions), 1);
    assert.equal(await page.locator('.feedback-toast').count(), 2);

    // The layer covers the window, yet a button beside the toasts is clicked through it.
    const hit = await page.evaluate(() => {
      const button = document.querySelector('#content-area .btn-secondary');
      const box = button.getBoundingClientRect();
      return document.elementFromPoint(box.left + 5, box.top + 5) === button;
    });
    assert.equal(hit, true);
    await page.click('#content-area .btn-secondary');
    assert.equal(await page.evaluate(() => currentTool), 'task-center');
  });
});

test('toast: error toasts with and without the error protocol', async () => {
  await withPage(async (page) => {
    const plain = await page.evaluate(() => {
      delete window.MorvekErrorProtocol;
      const handle = MorvekFeedback.error(new Error('连接被重置'));
      const toast = document.getElementById(handle.id);
      const fallback = document.getElementById(MorvekFeedback.error(null).id);
      return [toast.className, toast.querySelector('.feedback-toast-title').textContent,
        toast.querySelector('.feedback-toast-message').textContent,
        toast.querySelector('.feedback-toast-details') === null,
        fallback.querySelector('.feedback-toast-message').textContent];
    });
    assert.deepEqual(plain, ['feedback-toast error', '操作失败', '连接被重置', true, '任务执行失败']);

    const withProtocol = await page.evaluate(() => {
      window.MorvekErrorProtocol = {
        normalizeError: (value, context) => ({
          userMessage: '网络不可用', recovery: '检查网络后重试', category: 'network', categoryLabel: '',
          technicalMessage: `ECONNRESET ${value.message} ${context.provider || ''}`.trim(),
        }),
        categoryLabel: (category, fallback) => (category === 'network' ? '网络错误' : fallback),
      };
      const read = (handle) => {
        const toast = document.getElementById(handle.id);
        const details = toast.querySelector('.feedback-toast-details');
        return {
          title: toast.querySelector('.feedback-toast-title').textContent,
          message: toast.querySelector('.feedback-toast-message').textContent,
          recovery: toast.querySelector('.feedback-toast-recovery').textContent,
          details: details && [details.querySelector('summary').textContent, details.querySelector('pre').textContent],
          type: toast.classList.contains('warn') ? 'warn' : 'error',
        };
      };
      return [
        read(MorvekFeedback.error(new Error('x'), { provider: 'demo' })),
        read(MorvekFeedback.error(new Error('x'), { showDetails: false, title: '插件操作失败', message: '换个说法', type: 'warn' })),
      ];
    });
    assert.deepEqual(withProtocol[0], {
      title: '网络错误', message: '网络不可用', recovery: '检查网络后重试',
      details: ['查看技术摘要', 'ECONNRESET x demo'], type: 'error',
    });
    assert.deepEqual(withProtocol[1], {
      title: '插件操作失败', message: '换个说法', recovery: '检查网络后重试', details: null, type: 'warn',
    });
  });
});

// ---- Confirmation dialog ------------------------------------------------------------------

function openConfirm(page, message, options) {
  return page.evaluate(([text, opts]) => {
    window.__answers = window.__answers || [];
    const index = window.__answers.length;
    window.__answers.push('pending');
    MorvekFeedback.confirm(text, opts).then((answer) => { window.__answers[index] = answer; });
    return index;
  }, [message, options]);
}

async function answerOf(page, index) {
  await h.waitFor(() => page.evaluate((at) => window.__answers[at] !== 'pending', index), { message: 'answer' });
  return page.evaluate((at) => window.__answers[at], index);
}

function focusedText(page) {
  return page.evaluate(() => document.activeElement && document.activeElement.textContent);
}

test('confirm: markup, defaults and the focus on the confirm button', async () => {
  await withPage(async (page) => {
    const index = await openConfirm(page, '', undefined);
    await h.waitFor(async () => (await focusedText(page)) === '继续', { message: 'focus on confirm' });
    const markup = await page.evaluate(() => {
      const dialog = document.querySelector('.feedback-dialog');
      return {
        backdropRole: document.querySelector('.feedback-dialog-backdrop').getAttribute('role'),
        role: dialog.getAttribute('role'), modal: dialog.getAttribute('aria-modal'),
        labelled: document.getElementById(dialog.getAttribute('aria-labelledby')).textContent,
        described: document.getElementById(dialog.getAttribute('aria-describedby')).textContent,
        buttons: Array.from(dialog.querySelectorAll('.feedback-dialog-actions button')).map((button) => [button.className, button.textContent]),
        danger: dialog.classList.contains('danger'),
        idPattern: /^feedback-dialog-\d+$/.test(dialog.id),
      };
    });
    assert.deepEqual(markup, {
      backdropRole: 'presentation', role: 'dialog', modal: 'true', labelled: '请确认操作', described: '确认继续吗？',
      buttons: [['btn-secondary', '取消'], ['btn-primary', '继续']], danger: false, idPattern: true,
    });
    await page.keyboard.press('Enter');
    assert.equal(await answerOf(page, index), true, 'Enter right after opening confirms');
    assert.equal(await page.locator('.feedback-dialog-backdrop').count(), 0);
  });
});

// Each row: how the dialog is answered, and the answer.
const CONFIRM_CASES = [
  { name: 'Escape', act: (page) => page.keyboard.press('Escape'), answer: false },
  { name: 'the cancel button', act: (page) => page.click('.feedback-dialog .btn-secondary'), answer: false },
  { name: 'the confirm button', act: (page) => page.click('.feedback-dialog .btn-primary'), answer: true },
  { name: 'a click on the backdrop', act: (page) => page.mouse.click(8, 8), answer: false },
  { name: 'Tab wraps to cancel, Enter answers it', act: async (page) => {
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
  }, answer: false },
  { name: 'Shift+Tab twice comes back to confirm', act: async (page) => {
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
  }, answer: true },
];

test('confirm: keys, buttons and backdrop', async (t) => {
  for (const item of CONFIRM_CASES) {
    await t.test(item.name, async () => {
      await withPage(async (page) => {
        const index = await openConfirm(page, '确认删除？', {});
        await h.waitFor(async () => (await focusedText(page)) === '继续', { message: 'focus' });
        await item.act(page);
        assert.equal(await answerOf(page, index), item.answer);
      });
    });
  }
});

test('confirm: focus stays inside, comes back afterwards, and Tab from outside goes to cancel', async () => {
  await withPage(async (page) => {
    await page.focus('#btn-check-update');
    const index = await openConfirm(page, '确认？', { confirmLabel: '卸载插件', cancelLabel: '仅卸载插件', danger: true, title: '确认卸载插件' });
    await h.waitFor(async () => (await focusedText(page)) === '卸载插件', { message: 'focus' });
    assert.deepEqual(await page.evaluate(() => {
      const dialog = document.querySelector('.feedback-dialog');
      return [dialog.classList.contains('danger'), dialog.querySelector('h2').textContent,
        Array.from(dialog.querySelectorAll('button')).map((button) => button.className)];
    }), [true, '确认卸载插件', ['btn-secondary', 'btn-danger']]);
    for (let step = 0; step < 5; step += 1) {
      await page.keyboard.press('Tab');
      assert.ok(['卸载插件', '仅卸载插件'].includes(await focusedText(page)));
    }
    await page.evaluate(() => document.getElementById('btn-theme-toggle').focus());
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(page), '仅卸载插件');
    await page.keyboard.press('Enter');
    assert.equal(await answerOf(page, index), false, 'the caller reads false as keeping the data');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-check-update');

    await page.focus('#btn-theme-toggle');
    const second = await openConfirm(page, '再确认？', {});
    await h.waitFor(async () => (await focusedText(page)) === '继续', { message: 'focus' });
    await page.keyboard.press('Escape');
    await answerOf(page, second);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-theme-toggle', 'focus returns to the remembered element');
  });
});

test('confirm: a second dialog settles the first with false; dismissOnBackdrop false keeps it', async () => {
  await withPage(async (page) => {
    const first = await openConfirm(page, '第一个', {});
    const second = await openConfirm(page, '第二个', { dismissOnBackdrop: false });
    assert.equal(await answerOf(page, first), false);
    assert.deepEqual(await page.$$eval('.feedback-dialog-message', (items) => items.map((item) => item.textContent)), ['第二个']);
    await page.mouse.click(8, 8);
    assert.equal(await page.evaluate((at) => window.__answers[at], second), 'pending');
    await page.click('.feedback-dialog .btn-primary');
    assert.equal(await answerOf(page, second), true);
  });
});

test('confirm: a dialog above the onboarding, the skip link above both', async () => {
  await withPage(async (page) => {
    await page.evaluate(() => { document.getElementById('onboarding-backdrop').hidden = false; });
    const index = await openConfirm(page, '在引导之上', {});
    const onTop = await page.evaluate(() => {
      const box = document.querySelector('.feedback-dialog').getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 10);
      return Boolean(hit && hit.closest('.feedback-dialog'));
    });
    assert.equal(onTop, true);
    const zIndex = (selector) => page.$eval(selector, (element) => Number(getComputedStyle(element).zIndex));
    assert.ok(await zIndex('.skip-link') > await zIndex('.feedback-layer'));
    assert.ok(await zIndex('.feedback-layer') > await zIndex('.onboarding-backdrop'));
    await page.keyboard.press('Escape');
    await answerOf(page, index);
  });
});

test('confirm: a dialog that cannot be shown answers false', async () => {
  await withPage(async (page) => {
    const answers = await page.evaluate(async () => {
      const withoutFeedback = await (async () => {
        const feedback = window.MorvekFeedback;
        delete window.MorvekFeedback;
        try {
          return await confirmUserAction('确认？', {});
        } finally {
          window.MorvekFeedback = feedback;
        }
      })();
      const body = document.body;
      body.remove();
      try {
        return [withoutFeedback, await MorvekFeedback.confirm('确认？'), await confirmUserAction('确认？'),
          MorvekFeedback.notify('无处显示').id, MorvekFeedback.ensureLayer()];
      } finally {
        document.documentElement.appendChild(body);
      }
    });
    assert.deepEqual(answers, [false, false, false, '', null]);
  });
});

// ---- Wrappers of the main page script -----------------------------------------------------

// Without the error protocol the wrappers show the error's own text.
function withoutErrorProtocol(body) {
  const protocol = window.MorvekErrorProtocol;
  delete window.MorvekErrorProtocol;
  try {
    return body();
  } finally {
    window.MorvekErrorProtocol = protocol;
  }
}

test('wrappers: notifyUser, notifyError and their log fallbacks', async () => {
  await withPage(async (page) => {
    await page.evaluate(`window.withoutErrorProtocol = ${withoutErrorProtocol.toString()}`);
    const shown = await page.evaluate(() => window.withoutErrorProtocol(() => {
      const user = document.getElementById(notifyUser('已复制', 'success', { title: '完成' }).id);
      const override = document.getElementById(notifyUser('覆盖', 'success', { type: 'warn' }).id);
      const error = document.getElementById(notifyError({ error: '插件目录不可写' }, { title: '插件操作失败' }).id);
      const untitled = document.getElementById(notifyError('失败了').id);
      return [user.className, override.className, error.className,
        error.querySelector('.feedback-toast-title').textContent, error.querySelector('.feedback-toast-message').textContent,
        untitled.querySelector('.feedback-toast-title').textContent];
    }));
    assert.deepEqual(shown, ['feedback-toast success', 'feedback-toast warn', 'feedback-toast error', '插件操作失败',
      '插件目录不可写', '操作失败']);

    const logged = await page.evaluate(() => window.withoutErrorProtocol(() => {
      window.__trace.length = 0;
      const feedback = window.MorvekFeedback;
      delete window.MorvekFeedback;
      try {
        const answers = [notifyUser('后台提示', 'warn'), notifyError(new Error('写入失败'))];
        return [answers, window.__trace.filter((entry) => entry.kind === 'log').map((entry) => [entry.message, entry.type, entry.options])];
      } finally {
        window.MorvekFeedback = feedback;
      }
    }));
    assert.deepEqual(logged, [[undefined, undefined], [
      ['后台提示', 'warn', { forceDisplay: true }],
      ['写入失败。', 'error', { forceDisplay: true }],
    ]]);
  });
});

test('wrappers: with the error protocol, notices are titled by category and show the classified texts', async () => {
  await withPage(async (page) => {
    const shown = await page.evaluate(() => {
      const read = (handle) => {
        const element = document.getElementById(handle.id);
        const details = element.querySelector('.feedback-toast-details pre');
        return [element.querySelector('.feedback-toast-title').textContent,
          element.querySelector('.feedback-toast-message').textContent,
          element.querySelector('.feedback-toast-recovery') ? element.querySelector('.feedback-toast-recovery').textContent : '',
          details ? details.textContent : ''];
      };
      return [
        read(notifyError('HTTP 404 Not Found')),
        read(notifyError({ error: '插件目录不可写 token=abc' }, { title: '插件操作失败' })),
      ];
    });
    assert.deepEqual(shown, [
      ['远端内容不存在', '目标平台上找不到这个内容',
        '链接可能填错、内容已被删除或迁移，也可能当前账号看不到它。请在浏览器打开同一个链接确认后重试。', 'HTTP 404 Not Found'],
      ['插件操作失败', '任务执行失败', '请查看详细日志，确认输入后重试或提交错误报告。', '插件目录不可写 token=***'],
    ]);
    const logged = await page.evaluate(() => {
      window.__trace.length = 0;
      const feedback = window.MorvekFeedback;
      delete window.MorvekFeedback;
      try {
        notifyError(new Error('Read timed out'));
        return window.__trace.filter((entry) => entry.kind === 'log').map((entry) => [entry.message, entry.type]);
      } finally {
        window.MorvekFeedback = feedback;
      }
    });
    assert.deepEqual(logged, [['网络请求超时。请检查网络或代理设置，等待后重试。', 'error']]);
  });
});

const FORMAT_ERROR_CASES = [
  [null, '未知错误'], ['', '未知错误'], [0, '未知错误'], [false, '未知错误'], ['原样', '原样'],
  [{ error: '错误字段', message: '消息' }, '错误字段'], [{ error: '', message: '消息' }, '消息'], [{}, '{}'],
  [{ code: 7 }, '{"code":7}'],
];

const ESCAPE_CASES = [
  ['<a href="x">Tom & Jerry\'s</a>', '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;'],
  ['&lt;', '&amp;lt;'], [null, ''], [undefined, ''], [42, '42'], ['纯文本', '纯文本'],
];

test('formatError and escapeHtml', async () => {
  await withPage(async (page) => {
    const results = await page.evaluate(([formatCases, escapeCases]) => ({
      format: formatCases.map(([value]) => formatError(value)),
      escape: escapeCases.map(([value]) => escapeHtml(value)),
      twice: escapeHtml(escapeHtml('&')),
    }), [FORMAT_ERROR_CASES, ESCAPE_CASES]);
    assert.deepEqual(results.format, FORMAT_ERROR_CASES.map(([, expected]) => expected));
    assert.deepEqual(results.escape, ESCAPE_CASES.map(([, expected]) => expected));
    assert.equal(results.twice, '&amp;amp;');
  });
});

// ---- Local time ---------------------------------------------------------------------------

const TIME_CASES = [
  { zone: 'Asia/Shanghai', value: '2024-05-01T06:03:09Z', text: '2024-05-01 14:03:09（Asia/Shanghai，UTC+08:00）' },
  { zone: 'Asia/Shanghai', value: Date.UTC(2024, 0, 1, 16, 0, 0), text: '2024-01-02 00:00:00（Asia/Shanghai，UTC+08:00）' },
  { zone: 'America/New_York', value: '2024-05-01T06:03:09Z', text: '2024-05-01 02:03:09（America/New_York，UTC-04:00）' },
  { zone: 'America/New_York', value: '2024-01-15T23:30:00.500Z', text: '2024-01-15 18:30:00（America/New_York，UTC-05:00）' },
  { zone: 'America/New_York', value: '2024-05-01T06:03:09Z', options: { timeZone: 'Asia/Kolkata' },
    text: '2024-05-01 11:33:09（Asia/Kolkata，UTC+05:30）' },
  { zone: 'America/New_York', value: '2024-05-01T00:00:00Z', options: { timeZone: 'UTC' },
    text: '2024-05-01 00:00:00（UTC，UTC+00:00）' },
  { zone: 'America/New_York', value: 'not a date', text: '无效时间' },
];

test('time: local time with zone and offset, in two zones', async (t) => {
  for (const zone of ['Asia/Shanghai', 'America/New_York']) {
    await t.test(zone, async () => {
      await withPage(async (page) => {
        const cases = TIME_CASES.filter((item) => item.zone === zone);
        const texts = await page.evaluate((items) => items.map((item) => MorvekTime.formatLocalDateTime(item.value, item.options)), cases);
        assert.deepEqual(texts, cases.map((item) => item.text));
        assert.equal(await page.evaluate(() => MorvekTime.userTimeZone()), zone);
        const instant = await page.evaluate(() => MorvekTime.formatLocalDateTime(new Date(Date.UTC(2024, 6, 1, 12))));
        assert.match(instant, /^2024-07-01 \d\d:00:00（/);
        const now = await page.evaluate(() => MorvekTime.formatLocalDateTime());
        assert.match(now, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d（.+，UTC[+-]\d\d:\d\d）$/);
      }, { timezoneId: zone });
    });
  }
});

test('time: isTimestamp', async () => {
  await withPage(async (page) => {
    const cases = [
      ['2024-05-01T06:03:09Z', true], ['  2024-05-01T06', true], ['2024-05-01 06:03:09', false], ['2024-5-01T06', false],
      [0, true], [NaN, true], ['0', false], [null, false], [undefined, false], [{}, false],
    ];
    const results = await page.evaluate((items) => items.map(([value]) => MorvekTime.isTimestamp(value)), cases);
    assert.deepEqual(results, cases.map(([, expected]) => expected));
    assert.equal(await page.evaluate(() => MorvekTime.isTimestamp(new Date())), true);
  });
});
