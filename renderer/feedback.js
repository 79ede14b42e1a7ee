// Notices (toasts) and the modal confirmation dialog. The web view's own alert and confirm are
// never used: they would block the page in the middle of a task, and the shell refuses them.
(function (scope) {
  'use strict';

  const TOAST_TYPES = ['success', 'warn', 'error', 'info'];
  const DEFAULT_TOAST_DURATION_MS = 5200;
  const TOAST_LEAVE_MS = 180;

  let openConfirmation = null;
  let nextId = 0;

  function documentBody() {
    return typeof document !== 'undefined' ? document.body : null;
  }

  function ensureLayer() {
    const body = documentBody();
    if (!body) return null;
    let layer = document.getElementById('feedback-layer');
    if (!layer) {
      layer = document.createElement('div');
      layer.id = 'feedback-layer';
      layer.className = 'feedback-layer';
      layer.setAttribute('aria-label', '应用反馈');
      body.appendChild(layer);
    }
    return layer;
  }

  function toastRegion(layer) {
    let region = layer.querySelector('.feedback-toast-region');
    if (!region) {
      region = document.createElement('div');
      region.className = 'feedback-toast-region';
      region.setAttribute('aria-live', 'polite');
      region.setAttribute('aria-atomic', 'false');
      layer.appendChild(region);
    }
    return region;
  }

  function textElement(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    element.textContent = text;
    return element;
  }

  function toastDuration(value) {
    return typeof value === 'number' && !Number.isNaN(value) ? value : DEFAULT_TOAST_DURATION_MS;
  }

  function notify(message, options = {}) {
    return showToast(message, options || {}, null);
  }

  function showToast(message, opts, details) {
    const layer = ensureLayer();
    if (!layer) return { id: '', dismiss() {} };
    const type = TOAST_TYPES.includes(opts.type) ? opts.type : 'info';
    nextId += 1;
    const toast = document.createElement('article');
    toast.id = `feedback-${nextId}`;
    toast.className = `feedback-toast ${type}`;
    toast.setAttribute('role', type === 'error' ? 'alert' : 'status');

    const content = document.createElement('div');
    content.className = 'feedback-toast-content';
    if (opts.title) content.appendChild(textElement('div', 'feedback-toast-title', asText(opts.title)));
    content.appendChild(textElement('div', 'feedback-toast-message', asText(message)));
    if (opts.recovery) {
      content.appendChild(textElement('div', 'feedback-toast-recovery', asText(opts.recovery)));
    }
    if (details) content.appendChild(details);
    toast.appendChild(content);

    if (typeof opts.action === 'function') {
      const action = textElement('button', 'feedback-toast-action', asText(opts.actionLabel || '处理'));
      action.type = 'button';
      action.addEventListener('click', () => opts.action());
      toast.appendChild(action);
    }

    const close = textElement('button', 'feedback-toast-close', '×');
    close.type = 'button';
    close.setAttribute('aria-label', '关闭提示');
    toast.appendChild(close);

    let timer = null;
    let leaveTimer = null;
    function remove() {
      if (timer) clearTimeout(timer);
      if (leaveTimer) clearTimeout(leaveTimer);
      timer = null;
      leaveTimer = null;
      toast.remove();
    }
    function leave() {
      timer = null;
      toast.classList.add('is-leaving');
      leaveTimer = setTimeout(remove, TOAST_LEAVE_MS);
    }
    close.addEventListener('click', remove);

    toastRegion(layer).appendChild(toast);
    const duration = toastDuration(opts.duration);
    if (duration !== 0) timer = setTimeout(leave, duration);
    return { id: toast.id, dismiss: remove };
  }

  function categoryLabelFor(protocol, category) {
    if (!protocol || typeof protocol.categoryLabel !== 'function' || !category) return '';
    return protocol.categoryLabel(category, '');
  }

  function error(value, options = {}) {
    const opts = options || {};
    const protocol = scope.MorvekErrorProtocol;
    let info;
    if (protocol && typeof protocol.normalizeError === 'function') {
      info = protocol.normalizeError(value, opts) || {};
    } else {
      // An error object the page already normalised carries its user message itself.
      let userMessage = '';
      let recovery = '';
      if (value && typeof value === 'object') {
        userMessage = String(value.userMessage || value.message || '');
        recovery = String(value.recovery || '');
      } else if (value !== undefined && value !== null) {
        userMessage = String(value);
      }
      info = { userMessage: userMessage || '任务执行失败', recovery };
    }
    const userMessage = asText(info.userMessage);
    const title = opts.title || info.categoryLabel || categoryLabelFor(protocol, info.category) ||
      info.category || '操作失败';

    let details = null;
    const technical = asText(info.technicalMessage);
    if (opts.showDetails !== false && technical && technical !== userMessage) {
      details = document.createElement('details');
      details.className = 'feedback-toast-details';
      details.appendChild(textElement('summary', '', '查看技术摘要'));
      details.appendChild(textElement('pre', '', technical));
    }
    return showToast(opts.message || userMessage, {
      ...opts,
      type: opts.type || 'error',
      title,
      recovery: opts.recovery || info.recovery || '',
    }, details);
  }

  function enabledButtons(dialog) {
    return Array.from(dialog.querySelectorAll('.feedback-dialog-actions button'))
      .filter((button) => !button.disabled);
  }

  // A confirmation that cannot be shown answers "no": a destructive step must never pass
  // without the user having seen the question.
  function confirm(message, options = {}) {
    const opts = options || {};
    if (!documentBody()) return Promise.resolve(false);
    if (openConfirmation) openConfirmation.close(false);
    const layer = ensureLayer();

    const previousFocus = document.activeElement instanceof scope.Element &&
      document.activeElement !== document.body ? document.activeElement : null;

    nextId += 1;
    const dialogId = `feedback-dialog-${nextId}`;
    const backdrop = document.createElement('div');
    backdrop.className = 'feedback-dialog-backdrop';
    backdrop.setAttribute('role', 'presentation');

    const dialog = document.createElement('section');
    dialog.id = dialogId;
    dialog.className = opts.danger ? 'feedback-dialog danger' : 'feedback-dialog';
    dialog.setAttribute('role', 'dialog');
    dialog.setAttribute('aria-modal', 'true');
    dialog.setAttribute('aria-labelledby', `${dialogId}-title`);
    dialog.setAttribute('aria-describedby', `${dialogId}-message`);

    const heading = textElement('h2', '', asText(opts.title || '请确认操作'));
    heading.id = `${dialogId}-title`;
    const paragraph = textElement('p', 'feedback-dialog-message', asText(message) || '确认继续吗？');
    paragraph.id = `${dialogId}-message`;
    const actions = document.createElement('div');
    actions.className = 'feedback-dialog-actions';
    const cancel = textElement('button', 'btn-secondary', asText(opts.cancelLabel || '取消'));
    cancel.type = 'button';
    const accept = textElement('button', opts.danger ? 'btn-danger' : 'btn-primary',
      asText(opts.confirmLabel || '继续'));
    accept.type = 'button';
    actions.append(cancel, accept);
    dialog.append(heading, paragraph, actions);
    backdrop.appendChild(dialog);

    return new Promise((resolve) => {
      const state = { close: null };
      function onKey(event) {
        if (event.key === 'Escape') {
          event.preventDefault();
          state.close(false);
          return;
        }
        if (event.key !== 'Tab') return;
        event.preventDefault();
        const buttons = enabledButtons(dialog);
        if (buttons.length === 0) return;
        const at = buttons.indexOf(document.activeElement);
        if (at < 0) {
          cancel.focus();
          return;
        }
        const step = event.shiftKey ? -1 : 1;
        buttons[(at + step + buttons.length) % buttons.length].focus();
      }
      state.close = function close(answer) {
        if (openConfirmation !== state) return;
        openConfirmation = null;
        scope.removeEventListener('keydown', onKey, true);
        backdrop.remove();
        if (previousFocus && previousFocus.isConnected && typeof previousFocus.focus === 'function') {
          previousFocus.focus({ preventScroll: true });
        }
        resolve(answer);
      };
      openConfirmation = state;

      backdrop.addEventListener('click', (event) => {
        if (event.target === backdrop && opts.dismissOnBackdrop !== false) state.close(false);
      });
      cancel.addEventListener('click', () => state.close(false));
      accept.addEventListener('click', () => state.close(true));
      layer.appendChild(backdrop);
      scope.addEventListener('keydown', onKey, true);
      const focusConfirm = () => {
        if (openConfirmation === state) accept.focus();
      };
      if (typeof scope.requestAnimationFrame === 'function') scope.requestAnimationFrame(focusConfirm);
      else focusConfirm();
    });
  }

  scope.MorvekFeedback = Object.freeze({ ensureLayer, notify, error, confirm });
})(typeof window !== 'undefined' ? window : globalThis);
