// The line processor of a running script's output: chunks become lines, structured lines
// (marker plus one JSON record) become detailed entries, user lines and progress, plain lines
// go to the detailed log and to the summariser and progress parser the page hands in.
(function (scope) {
  'use strict';

  const STRUCTURED_LOG_PREFIX = '@@MORVEK_LOG@@';
  const TOC_NODES_IN_MESSAGE = /已发现\s*(\d+)\s*个节点/;
  const API_FALLBACK_MESSAGE = /(?:API|接口)[\s\S]*失败[\s\S]*(?:改用|兜底)/i;

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function normalizeStructuredLogType(level) {
    const text = String(level === undefined || level === null ? '' : level).trim().toLowerCase();
    if (text === 'success') return 'success';
    if (text === 'warn' || text === 'warning') return 'warn';
    if (text === 'error' || text === 'fatal') return 'error';
    return 'info';
  }

  function jsonText(value) {
    try {
      const json = JSON.stringify(value);
      return json === undefined ? '' : json;
    } catch (_) {
      return String(value);
    }
  }

  function defaultCompact(value, limit = 420) {
    const text = typeof value === 'string' ? value : (value === undefined || value === null ? '' : jsonText(value));
    const compact = text.replace(/\s+/g, ' ').trim();
    return compact.length > limit ? `${compact.slice(0, limit)}...` : compact;
  }

  function finite(value) {
    const number = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() ? Number(value) : NaN);
    return Number.isFinite(number) ? number : null;
  }

  function numberOr0(value) {
    const number = finite(value);
    return number === null ? 0 : number;
  }

  function createProcessor(dependencies = {}) {
    const deps = isObject(dependencies) ? dependencies : {};
    const noop = () => undefined;
    const appendDetailedLog = typeof deps.appendDetailedLog === 'function' ? deps.appendDetailedLog : noop;
    const appendUserLog = typeof deps.appendUserLog === 'function' ? deps.appendUserLog : noop;
    const updateProgress = typeof deps.updateProgress === 'function' ? deps.updateProgress : noop;
    const formatUserError = typeof deps.formatUserError === 'function'
      ? deps.formatUserError : (value) => defaultCompact(value, 260);
    const summarizePythonLine = typeof deps.summarizePythonLine === 'function' ? deps.summarizePythonLine : () => null;
    const compactDiagnostic = typeof deps.compactDiagnostic === 'function' ? deps.compactDiagnostic : defaultCompact;
    const firstNonEmpty = typeof deps.firstNonEmpty === 'function' ? deps.firstNonEmpty : (...values) => {
      for (const value of values) {
        const text = compactDiagnostic(value, 260);
        if (text) return text;
      }
      return '';
    };
    const onPlainLine = typeof deps.onPlainLine === 'function' ? deps.onPlainLine : noop;

    let buffer = '';
    let tocNodes = 0;

    function errorObjectOf(record) {
      if (isObject(record.errorInfo)) return record.errorInfo;
      if (isObject(record.error) && isObject(record.error.errorInfo)) return record.error.errorInfo;
      return null;
    }

    function present(value) {
      return value !== undefined && value !== null && value !== '';
    }

    // The protocol object's code and user text, then what the raw error adds: its HTTP status
    // and code where the protocol object has none, and its message where no user text exists.
    function errorText(record) {
      const error = record.error;
      const errorFields = isObject(error) ? error : null;
      const errorObject = errorObjectOf(record) || errorFields;
      const parts = [];
      if (errorObject) {
        const push = (value) => {
          const text = compactDiagnostic(value, 260);
          if (text) parts.push(text);
        };
        push(errorObject.code);
        push(errorObject.userMessage);
        if (errorFields && present(errorFields.status) && (errorObject === errorFields || !present(errorObject.status))) {
          push(`HTTP ${errorFields.status}`);
        }
        if (errorFields && errorObject !== errorFields && !present(errorObject.code)) push(errorFields.code);
        if (errorFields && !present(errorObject.userMessage)) push(errorFields.message);
      }
      if (parts.length) return parts.join('：');
      return present(error) ? compactDiagnostic(error, 260) : '';
    }

    function userErrorSource(record) {
      const errorObject = errorObjectOf(record);
      if (errorObject) return { errorInfo: errorObject };
      const error = record.error;
      if (error === undefined || error === null || error === '') return null;
      return error;
    }

    function docName(record) {
      const doc = isObject(record.doc) ? record.doc : {};
      return firstNonEmpty(doc.title, doc.path, doc.id, record.document, record.path);
    }

    function progressParts(stats) {
      const parts = [];
      const counted = (label, key, skipZero) => {
        const value = finite(stats[key]);
        if (value === null || (skipZero && value === 0)) return;
        parts.push(`${label} ${value}`);
      };
      counted('导出', 'exportedDocs');
      counted('导入', 'importedDocs');
      counted('创建', 'createdDocs');
      counted('更新', 'updatedDocs');
      counted('跳过', 'skippedDocs');
      counted('图片', 'imageSuccess');
      counted('附件', 'attachmentSuccess');
      counted('图片失败', 'imageFailed', true);
      counted('附件失败', 'attachmentFailed', true);
      counted('附件', 'attachmentUploads');
      counted('失败', 'failureCount', true);
      return parts;
    }

    function isGrouped(stats) {
      return finite(stats.groupPage) !== null || finite(stats.groupBatchTopics) !== null;
    }

    function summarizeEvent(value) {
      const record = isObject(value) ? value : {};
      const event = String(record.event === undefined || record.event === null ? '' : record.event);
      const type = normalizeStructuredLogType(record.level);
      const message = compactDiagnostic(record.message, 260);
      const doc = docName(record);
      const error = errorText(record);
      const stats = isObject(record.stats) ? record.stats : {};
      const progress = isObject(record.progress) ? record.progress : {};

      if (event === 'log.message') {
        const text = typeof record.message === 'string' ? record.message : message;
        if (API_FALLBACK_MESSAGE.test(text)) {
          return { type: type === 'error' ? 'warn' : type, message: compactDiagnostic(record.message, 220) };
        }
        return summarizePythonLine(text) || null;
      }
      if (event === 'task.started') return { type: 'info', message: message || '任务已开始。' };
      if (event === 'task.completed') return { type: 'success', message: message || '任务完成。' };
      if (event === 'task.stopped') return { type: 'warn', message: message || '任务已停止。' };
      if (event === 'task.failed') {
        const source = userErrorSource(record);
        return { type: 'error', message: source !== null ? formatUserError(source) : (message || '任务执行失败') };
      }
      if (event === 'task.diagnostic') {
        const source = userErrorSource(record);
        return { type, message: source !== null ? formatUserError(source) : (message || '任务诊断信息') };
      }
      if (event === 'task.progress') {
        const current = numberOr0(progress.current);
        const total = numberOr0(progress.total);
        if (isGrouped(stats)) {
          return { type: 'info', message: `帖子列表读取：已读取 ${current} 篇${total ? `，预计 ${total} 篇左右` : ''}` };
        }
        if (current !== 0 && total !== 0) {
          const parts = progressParts(stats);
          return { type: 'info', message: `进度 ${current}/${total}${parts.length ? `，${parts.join('，')}` : ''}` };
        }
        return null;
      }
      if (/^toc\.(?:started|root|progress|completed)$/.test(event) || event.startsWith('toc.cache.')) {
        return message ? { type, message } : null;
      }
      if (event === 'document.export.failed' && type !== 'error') {
        if (/video-topic/i.test(jsonText(record))) return { type: 'warn', message: `已跳过视频帖：${doc || '未命名帖子'}` };
        return { type, message: `已跳过：${doc || message || '当前条目'}${error ? `（${error}）` : ''}` };
      }
      if (event.endsWith('.failed') || type === 'error') {
        const subject = doc ? `${doc}：` : '';
        return { type: 'error', message: formatUserError(`${subject}${error || message || compactDiagnostic(record, 360)}`) };
      }
      if ((event.startsWith('auth.') || event.startsWith('browser.')) && message) return { type, message };
      return null;
    }

    function updateProgressFromRecord(record) {
      const event = String(record.event || '');
      const stats = isObject(record.stats) ? record.stats : {};
      const progress = isObject(record.progress) ? record.progress : {};
      const totals = isObject(record.totals) ? record.totals : {};
      const message = typeof record.message === 'string' ? record.message.trim() : '';
      if (event === 'task.started') {
        const total = numberOr0(finite(totals.documents) !== null ? totals.documents
          : (finite(totals.total) !== null ? totals.total : progress.total));
        if (message || total) updateProgress(0, total, message || `任务已开始，共 ${total} 项`);
        return;
      }
      if (event.startsWith('toc.')) {
        if (event === 'toc.started' || event === 'toc.root') tocNodes = 0;
        const discovered = finite(stats.discovered) !== null ? finite(stats.discovered) : finite(progress.current);
        const inMessage = TOC_NODES_IN_MESSAGE.exec(message);
        tocNodes = Math.max(tocNodes, discovered || 0, inMessage ? Number(inMessage[1]) : 0);
        let detail = tocNodes ? `正在读取目录，已发现 ${tocNodes} 个节点` : '正在读取目录…';
        if (event === 'toc.page' && message) detail += `，${compactDiagnostic(message, 140)}`;
        updateProgress(0, 0, detail);
        return;
      }
      if (event === 'task.progress') {
        const current = numberOr0(progress.current);
        const total = numberOr0(progress.total);
        if (current === 0 && total === 0) return;
        const grouped = isGrouped(stats);
        const parts = [grouped ? `帖子列表读取 ${current}/${total}` : `已处理 ${current}/${total || '?'}`];
        for (const [label, key] of [['导出', 'exportedDocs'], ['导入', 'importedDocs'], ['创建', 'createdDocs'],
          ['跳过', 'skippedDocs']]) {
          const value = finite(stats[key]);
          if (value !== null) parts.push(`${label} ${value}`);
        }
        const failures = finite(stats.failureCount);
        if (failures) parts.push(`失败 ${failures}`);
        updateProgress(current, total, parts.join('，'));
      }
    }

    function handleEvent(value) {
      const record = isObject(value) ? value : {};
      const provider = record.provider === undefined || record.provider === null ? '' : String(record.provider);
      const taskId = record.taskId === undefined || record.taskId === null ? '' : String(record.taskId);
      const source = `${provider || 'python'}${taskId ? `#${taskId.slice(-6)}` : ''}`;
      const message = typeof record.message === 'string' && record.message !== ''
        ? record.message : compactDiagnostic(record, 600);
      appendDetailedLog(source, normalizeStructuredLogType(record.level), message, {
        event: record.event === undefined || record.event === null ? '' : String(record.event),
        provider,
        errorInfo: errorObjectOf(record),
        data: record,
      });
      updateProgressFromRecord(record);
      const summary = summarizeEvent(record);
      if (summary && summary.message) appendUserLog(summary.message, summary.type);
    }

    function handleLine(line) {
      const text = String(line === undefined || line === null ? '' : line);
      if (text.trim() === '') return;
      if (text.startsWith(STRUCTURED_LOG_PREFIX)) {
        const payload = text.slice(STRUCTURED_LOG_PREFIX.length);
        let record;
        try {
          record = JSON.parse(payload);
          if (!isObject(record)) throw new Error('不是 JSON 对象');
        } catch (error) {
          const reason = error && error.message ? error.message : String(error);
          appendDetailedLog('python', 'error', `结构化日志解析失败：${reason}；原始内容：${payload}`);
          return;
        }
        handleEvent(record);
        return;
      }
      appendDetailedLog('python', 'info', text);
      const summary = summarizePythonLine(text);
      if (summary && summary.message) appendUserLog(summary.message, summary.type || 'info');
      onPlainLine(text);
    }

    // Lines end at a line feed (a carriage return before it dropped). A lone carriage return
    // ends a plain line too: a progress bar redrawn in place then shows as it is drawn, not
    // only when the script ends. Of the redraws that one chunk completes for a line, the
    // last is the one the user sees. Structured lines end only at a line feed.
    function handleChunk(text) {
      buffer += String(text === undefined || text === null ? '' : text);
      const segments = [];
      let start = 0;
      for (let index = 0; index < buffer.length; index += 1) {
        const character = buffer[index];
        if (character === '\n') {
          segments.push({ line: buffer.slice(start, index).replace(/\r$/, ''), redraw: false });
          start = index + 1;
        } else if (character === '\r' && buffer[index + 1] !== '\n' && !buffer.startsWith(STRUCTURED_LOG_PREFIX, start)) {
          segments.push({ line: buffer.slice(start, index), redraw: true });
          start = index + 1;
        }
      }
      buffer = buffer.slice(start);
      const lines = segments.filter((segment) => segment.line.trim() !== '');
      lines.forEach((segment, index) => {
        if (segment.redraw && index + 1 < lines.length) return;
        handleLine(segment.line);
      });
    }

    function reset() {
      buffer = '';
      tocNodes = 0;
    }

    return { handleChunk, handleLine, handleEvent, summarizeEvent, reset };
  }

  scope.MorvekStructuredLogs = Object.freeze({
    STRUCTURED_LOG_PREFIX,
    normalizeStructuredLogType,
    createProcessor,
  });
})(typeof window !== 'undefined' ? window : globalThis);
