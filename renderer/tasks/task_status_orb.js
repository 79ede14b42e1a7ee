// The floating task status orb: the running (else the latest finished) task with its state,
// a way back to the view that started it, to the task centre and, for a finished task, to
// hide it. It can be dragged by its grip or moved with the arrow keys; its place is kept.
// Also the polite announcement of a finished task.
'use strict';

const TASK_ORB_POSITION_STORAGE_KEY = 'morvek-task-status-orb-position-v1';
const TASK_ORB_MOVE_THRESHOLD_PX = 4;
const TASK_ORB_CLICK_SUPPRESS_MS = 260;
const TASK_ORB_KEY_STEP = 24;
const TASK_ORB_KEY_STEP_LARGE = 80;
const TASK_ORB_WINDOW_MARGIN = 8;
const TASK_ORB_MARKS = Object.freeze({ completed: '✓', partial: '!', stopped: '!', failed: '×', running: '•' });

// Clicks that arrive right after a drag of the orb are not meant as clicks (the shell reads it).
let taskStatusOrbSuppressClickUntil = 0;
let taskStatusOrbDismissedTaskId = '';
let taskStatusOrbRenderKey = '';
let taskStatusOrbDrag = null;
let taskStatusOrbPositioned = false;

function activeTaskStatusOrbTask() {
  return activeHistoryTask || latestFinishedHistoryTask || null;
}

function forgetTaskStatusOrbDismissal() {
  taskStatusOrbDismissedTaskId = '';
}

function dismissTaskStatusOrb(task) {
  if (!task || task === activeHistoryTask) return;
  taskStatusOrbDismissedTaskId = String(task.id || '');
  renderTaskStatusOrb();
}

function openTaskOrigin(task) {
  if (!task) return false;
  return switchTool(taskOriginView(task));
}

function taskOrbState(task) {
  const status = taskDisplayStatus(task);
  const progress = task.progress || {};
  if (status === 'running' || status === 'stopping') {
    const total = Number(progress.total) || 0;
    if (total > 0) {
      return { state: status, mark: TASK_ORB_MARKS.running, label: `${Math.min(Number(progress.current) || 0, total)}/${total}`, detail: '任务进行中' };
    }
    return { state: status, mark: TASK_ORB_MARKS.running, label: '处理中', detail: progress.detail || '任务进行中' };
  }
  const summary = taskSummary(task);
  if (status === 'completed') return { state: status, mark: TASK_ORB_MARKS.completed, label: '完成', detail: summary };
  if (status === 'partial' || status === 'paused') return { state: status, mark: TASK_ORB_MARKS.partial, label: '部分完成', detail: summary };
  if (status === 'stopped' || status === 'interrupted') return { state: status, mark: TASK_ORB_MARKS.stopped, label: '已停止', detail: summary };
  return { state: 'failed', mark: TASK_ORB_MARKS.failed, label: '失败', detail: summary };
}

function taskOrbRetryCount(task) {
  if (!canRetryFailureItems(task)) return 0;
  return Math.max(1, taskFailureCount(task));
}

function taskOrbElement() {
  return document.getElementById('task-status-orb');
}

// The body's class lets the main area keep its end clear of the orb; a rule asking the body
// whether it holds a shown orb would make the browser search the whole page at every change.
function setTaskOrbShown(orb, shown) {
  orb.hidden = !shown;
  if (document.body) document.body.classList.toggle('task-orb-shown', shown);
}

function renderTaskStatusOrb() {
  const orb = taskOrbElement();
  if (!orb) return;
  const task = activeTaskStatusOrbTask();
  const active = Boolean(task && task === activeHistoryTask);
  if (!task || (!active && taskStatusOrbDismissedTaskId && String(task.id) === taskStatusOrbDismissedTaskId)) {
    setTaskOrbShown(orb, false);
    orb.innerHTML = '';
    taskStatusOrbRenderKey = '';
    return;
  }
  bindTaskStatusOrb(orb);
  const view = taskOrbState(task);
  const origin = taskOriginView(task);
  const retry = active ? 0 : taskOrbRetryCount(task);
  const key = JSON.stringify([task.id, origin, view.state, active, retry]);
  if (key !== taskStatusOrbRenderKey) {
    taskStatusOrbRenderKey = key;
    const escape = escapeHtml;
    const retryLabel = retry > 1 ? `重试失败项（${retry}）` : '重试失败项';
    orb.innerHTML =
      '<button type="button" class="task-orb-grip" data-task-orb-grip aria-label="拖动任务状态提示" title="拖动以调整位置">' +
      '<span aria-hidden="true">⋮⋮</span></button>' +
      `<button type="button" class="task-orb-main" data-task-orb-action="return" aria-label="${escape(`返回任务发起页面：${taskOriginViewName(task)}`)}">` +
      `<span class="task-orb-mark" aria-hidden="true"></span><span class="task-orb-copy"><strong class="task-orb-label"></strong>` +
      `<span class="task-orb-title"></span><small class="task-orb-detail"></small></span></button>` +
      '<div class="task-orb-actions">' +
      (retry > 0 ? `<button type="button" class="btn-text" data-task-orb-action="retry">${escape(retryLabel)}</button>` : '') +
      '<button type="button" class="btn-text" data-task-orb-action="task-center">任务中心</button>' +
      (active ? '' : '<button type="button" class="task-orb-dismiss" data-task-orb-action="dismiss" aria-label="隐藏最近任务提示" title="隐藏最近任务提示">×</button>') +
      '</div>';
  }
  orb.setAttribute('data-state', view.state);
  orb.querySelector('.task-orb-mark').textContent = view.mark;
  orb.querySelector('.task-orb-label').textContent = view.label;
  const title = orb.querySelector('.task-orb-title');
  title.textContent = cutOneLine(task.title || '最近任务');
  title.title = cutOneLine(task.title || '最近任务', ONE_LINE_TOOLTIP_CHARS);
  orb.querySelector('.task-orb-detail').textContent = view.detail || '';
  const firstShow = orb.hidden;
  setTaskOrbShown(orb, true);
  if (firstShow && !taskStatusOrbPositioned) applyStoredTaskOrbPosition(orb);
  else if (taskStatusOrbPositioned) {
    // New content can make it wider: keep it inside the window.
    const position = currentTaskOrbPosition(orb);
    placeTaskOrb(orb, position.left, position.top);
  }
}

function announceTaskOutcome(record) {
  const region = document.getElementById('task-announcements');
  if (!region || !record) return;
  const title = cutOneLine(record.title || record.providerTitle || '未命名任务');
  region.textContent = `任务“${title}”${taskHistoryStatusText(record)}。${taskSummary(record)}`;
}

// ---- Position -----------------------------------------------------------------------------

function clampTaskOrbPosition(orb, left, top) {
  const width = orb.offsetWidth || 0;
  const height = orb.offsetHeight || 0;
  const maxLeft = Math.max(TASK_ORB_WINDOW_MARGIN, (globalThis.innerWidth || 0) - width - TASK_ORB_WINDOW_MARGIN);
  const maxTop = Math.max(TASK_ORB_WINDOW_MARGIN, (globalThis.innerHeight || 0) - height - TASK_ORB_WINDOW_MARGIN);
  return {
    left: Math.round(Math.min(maxLeft, Math.max(TASK_ORB_WINDOW_MARGIN, left))),
    top: Math.round(Math.min(maxTop, Math.max(TASK_ORB_WINDOW_MARGIN, top))),
  };
}

function placeTaskOrb(orb, left, top) {
  const position = clampTaskOrbPosition(orb, left, top);
  orb.style.left = `${position.left}px`;
  orb.style.top = `${position.top}px`;
  orb.style.right = 'auto';
  orb.style.bottom = 'auto';
  taskStatusOrbPositioned = true;
  return position;
}

function storeTaskOrbPosition(position) {
  try {
    globalThis.localStorage.setItem(TASK_ORB_POSITION_STORAGE_KEY, JSON.stringify(position));
  } catch (_) { /* a full or refused store only forgets the place */ }
}

function applyStoredTaskOrbPosition(orb) {
  let stored = null;
  try {
    stored = JSON.parse(globalThis.localStorage.getItem(TASK_ORB_POSITION_STORAGE_KEY) || 'null');
  } catch (_) {
    stored = null;
  }
  if (!stored || !Number.isFinite(stored.left) || !Number.isFinite(stored.top)) return;
  placeTaskOrb(orb, stored.left, stored.top);
}

function currentTaskOrbPosition(orb) {
  const box = orb.getBoundingClientRect();
  return { left: box.left, top: box.top };
}

// ---- Dragging and keys --------------------------------------------------------------------

function bindTaskStatusOrb(orb) {
  if (orb.dataset.orbBound === 'true') return;
  orb.dataset.orbBound = 'true';
  orb.addEventListener('pointerdown', startTaskOrbDrag);
  orb.addEventListener('pointermove', moveTaskOrbDrag);
  orb.addEventListener('pointerup', finishTaskOrbDrag);
  orb.addEventListener('pointercancel', finishTaskOrbDrag);
  orb.addEventListener('keydown', handleTaskOrbKeydown);
  globalThis.addEventListener('resize', () => {
    if (!taskStatusOrbPositioned || orb.hidden) return;
    const position = currentTaskOrbPosition(orb);
    placeTaskOrb(orb, position.left, position.top);
  });
}

function startTaskOrbDrag(event) {
  const grip = event.target instanceof Element ? event.target.closest('[data-task-orb-grip]') : null;
  if (!grip || event.button !== 0) return;
  const orb = event.currentTarget;
  const origin = currentTaskOrbPosition(orb);
  taskStatusOrbDrag = {
    pointerId: event.pointerId, startX: event.clientX, startY: event.clientY,
    left: origin.left, top: origin.top, moved: false, orb,
  };
  try {
    grip.setPointerCapture(event.pointerId);
  } catch (_) { /* a pointer that is gone cannot be captured; the drag still works */ }
  event.preventDefault();
}

function moveTaskOrbDrag(event) {
  const drag = taskStatusOrbDrag;
  if (!drag || event.pointerId !== drag.pointerId) return;
  const dx = event.clientX - drag.startX;
  const dy = event.clientY - drag.startY;
  if (!drag.moved && Math.abs(dx) <= TASK_ORB_MOVE_THRESHOLD_PX && Math.abs(dy) <= TASK_ORB_MOVE_THRESHOLD_PX) return;
  drag.moved = true;
  placeTaskOrb(drag.orb, drag.left + dx, drag.top + dy);
  event.preventDefault();
}

function finishTaskOrbDrag(event) {
  const drag = taskStatusOrbDrag;
  if (!drag || event.pointerId !== drag.pointerId) return;
  taskStatusOrbDrag = null;
  if (!drag.moved) return;
  storeTaskOrbPosition(currentTaskOrbPosition(drag.orb));
  taskStatusOrbSuppressClickUntil = Date.now() + TASK_ORB_CLICK_SUPPRESS_MS;
}

const TASK_ORB_KEY_DIRECTIONS = Object.freeze({
  ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1],
});

function handleTaskOrbKeydown(event) {
  const grip = event.target instanceof Element ? event.target.closest('[data-task-orb-grip]') : null;
  const direction = TASK_ORB_KEY_DIRECTIONS[event.key];
  if (!grip || !direction) return;
  event.preventDefault();
  const orb = event.currentTarget;
  const step = event.shiftKey ? TASK_ORB_KEY_STEP_LARGE : TASK_ORB_KEY_STEP;
  const origin = currentTaskOrbPosition(orb);
  storeTaskOrbPosition(placeTaskOrb(orb, origin.left + direction[0] * step, origin.top + direction[1] * step));
}
