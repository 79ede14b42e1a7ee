// One classifier for every error the page shows or stores: host error objects, answers that
// carry one, thrown errors and bare texts all become one normalised error object with a
// category label for titles, texts for users and masked technical texts.
(function (scope) {
  'use strict';

  const ERROR_KIND = 'morvek.error';
  const ERROR_SCHEMA_VERSION = 1;
  const MAX_CODE_LENGTH = 64;

  // Image hosts of the note platforms: a failed request to one of them is a resource failure
  // even when the text names no image.
  const IMAGE_HOST_NAMES = Object.freeze(['internal-api-drive-stream.feishu.cn', 'cdn.nlark.com']);

  function escapeRegExp(text) {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }

  function rule(code, category, label, userMessage, recovery, retryable, patterns) {
    return Object.freeze({
      code, category, label, userMessage, recovery, retryable,
      patterns: Object.freeze(patterns.map((pattern) => new RegExp(pattern, 'i'))),
    });
  }

  const RULES = Object.freeze([
    rule('RESOURCE_DOWNLOAD_FAILED', 'resource', '图片或附件下载失败', '图片或附件处理失败',
      '正文可能已完成；可以在任务中心单独重试失败资源。', true, [
        '图片下载失败|附件下载失败|download.*(?:image|attachment)|(?:图片|附件|资源).{0,40}(?:HTTP\\s+40[134]|响应|下载失败|上传失败|处理失败|失败|错误)|(?:image|attachment|resource).{0,40}(?:HTTP\\s+40[134]|response|download|upload|fail|error)',
        'imageFailure|imageFailures|上传附件失败',
        IMAGE_HOST_NAMES.map(escapeRegExp).join('|'),
      ]),
    rule('REMOTE_NOT_FOUND', 'not_found', '远端内容不存在', '目标平台上找不到这个内容',
      '链接可能填错、内容已被删除或迁移，也可能当前账号看不到它。请在浏览器打开同一个链接确认后重试。', false, [
        '\\bHTTP\\s*404\\b|\\bstatus[=:]\\s*404\\b|(?:页面|内容|文档|笔记|帖子|主题|资源)不存在|文档已删除|已被删除|invalid[^。\\n]{0,16}node_token|node_token[^。\\n]{0,16}(?:invalid|不存在)|无效的[^。\\n]{0,8}链接',
      ]),
    rule('LOCAL_FILE_ERROR', 'local_file', '本地文件路径问题', '本地文件或目录有问题',
      '请检查输入目录、输出目录和文件权限。', false, [
        "ENOENT|EACCES|EPERM|EISDIR|ENOTDIR|no such file(?: or directory)?|no such directory|can't open file|file not found|path not found|directory not found|系统找不到|路径不存在|目录不存在|文件不存在|无法找到[^。\\n]{0,6}(?:插件|脚本|文件|目录|路径)",
      ]),
    rule('COMMAND_TOO_LONG', 'input', '任务参数过长', '本次选择内容太多，启动参数超过系统限制',
      '请更新到新版后重试；大量文档 ID 会写入临时文件，避免 Windows 命令行长度限制。', false, [
        'ENAMETOOLONG|argument list too long|command line.*too long|spawn.*too long',
      ]),
    rule('AUTH_REQUIRED', 'auth', '未登录或登录失效', '登录状态可能已失效',
      '请重新登录，确认浏览器中可以打开目标页面后再重试。', true, [
        '未登录|登录失效|登录已失效|登录凭证|没有可用.*凭证|没有可用.*cookie|cookie\\s*中缺少|login required|please login|auth file|cookie|cookies|\\bHTTP\\s*401\\b|unauthorized|会话|凭证.*失效',
      ]),
    rule('BROWSER_UNAVAILABLE', 'browser', '浏览器自动化启动失败', '没有成功连接到可控制的浏览器',
      '请在设置中检测并选择 Chrome、Edge 或 Chromium，再重试。', true, [
        'Chrome remote debugging port|remote debugging port|DevTools|debug port|\\b9222\\b|Chrome\\/Edge executable was not found|browser executable|MORVEK_BROWSER|找不到.*Chrome|没有找到.*浏览器|浏览器.*调试',
      ]),
    rule('NETWORK_ERROR', 'network', '网络连接失败', '网络连接失败', '请检查网络、代理或 DNS 设置后重试。', true, [
        'ECONNREFUSED|ECONNRESET|EHOSTUNREACH|ENETUNREACH|EPIPE|connection refused|connection reset|Connection aborted|远程主机强迫关闭|网络连接失败|网络错误',
      ]),
    rule('TIMEOUT', 'network', '网络超时', '网络请求超时', '请检查网络或代理设置，等待后重试。', true, [
        'ETIMEDOUT|ESOCKETTIMEDOUT|Read timed out|ReadTimeout|ConnectTimeout|timed out|Timeout\\s+\\d+ms exceeded|TimeoutError|请求超时|超时',
      ]),
    rule('DNS_ERROR', 'network', 'DNS 解析失败', '域名解析失败',
      '请检查网络连接、更换 DNS，或确认链接里的域名拼写正确。', true, [
        'ENOTFOUND|EAI_AGAIN|getaddrinfo|Name or service not known|NameResolutionError|域名解析',
      ]),
    rule('PROXY_OR_TLS_ERROR', 'network', 'HTTPS 证书或代理问题', 'HTTPS 证书或代理校验失败',
      '请检查代理、抓包工具和安全软件设置，或把目标域名加入直连白名单后重试。', true, [
        'SSLError|SSLCertVerificationError|CERTIFICATE_VERIFY_FAILED|UNABLE_TO_VERIFY_LEAF_SIGNATURE|self signed certificate|ProxyError|ERR_PROXY|TunnelError|\\bHTTP\\s*407\\b|Proxy Authentication Required',
      ]),
    rule('API_PERMISSION_REQUIRED', 'permission', '目标平台 API 权限不足', '当前应用还没有拿到这个接口的授权',
      '请按页面提示开通所需 API 权限，并在平台开放后台发布应用新版本后重试。', false, [
        'required scopes?|scopes? required|missing scopes?|应用身份权限|API 权限|权限申请|tenant_access_token|app ticket|99991672|\\b(?:drive|docx|docs|wiki|sheets|base):[a-z_][a-z0-9_.]*(?::[a-z0-9_.]+)?',
      ]),
    rule('PERMISSION_DENIED', 'permission', '没有访问权限', '当前账号或应用没有访问权限',
      '请确认账号能访问目标内容，并开通平台要求的权限。', false, [
        'Access denied|permission denied|Forbidden|\\bHTTP\\s*403\\b|无权限|没有权限|权限不足|拒绝访问|not authorized|父节点没有.*权限|\\b131006\\b',
      ]),
    rule('PLATFORM_LIMIT', 'limit', '平台额度或数量限制', '目标平台额度或数量已达上限',
      '请减少本次数量、换一个可写知识库或等待平台额度恢复后重试。', false, [
        'max_doc_note_number|DOC_NOTE_LIMIT|文档数超过限制|数量.*限制|超过.*数量限制|额度.*不足|quota exceeded|limit exceeded',
      ]),
    rule('RATE_LIMITED', 'rate_limit', '请求过快或平台限流', '请求过于频繁，平台暂时限流',
      '请等待一段时间，调大请求间隔后再继续任务。', true, [
        'rate limit|Too Many Requests|\\bHTTP\\s*429\\b|请求过快|请求频率|频率过高|限流|rateLimited|too frequent',
      ]),
    rule('INVALID_ARGUMENT', 'input', '任务参数不合适', '本次任务参数不符合平台要求',
      '请减少单批数量或检查高级选项后重试。', false, [
        '无效的count|invalid count|code=14001|\\b14001\\b',
      ]),
    rule('PAGE_STRUCTURE_CHANGED', 'platform', '页面结构变化', '自动化没有在页面上找到预期的元素',
      '平台页面可能改版，请复制错误报告给开发者适配。', false, [
        'selector|querySelector|Cannot read properties|页面结构|目录条目|找不到元素|未找到按钮|无法定位|DOM|XPath|element not found',
      ]),
  ]);

  const FALLBACK_RULE = rule('UNKNOWN_ERROR', 'unknown', '任务执行失败', '任务执行失败',
    '请查看详细日志，确认输入后重试或提交错误报告。', true, []);

  const CATEGORY_LABELS = Object.freeze({
    network: '网络问题',
    auth: '未登录或登录失效',
    rate_limit: '请求过快或平台限流',
    permission: '权限问题',
    not_found: '远端内容不存在',
    resource: '图片或附件下载失败',
    browser: '浏览器自动化启动失败',
    local_file: '本地文件路径问题',
    input: '任务参数问题',
    limit: '平台额度或数量限制',
    platform: '平台页面或接口问题',
    unknown: '任务执行失败',
  });

  const SENSITIVE_KEY_PATTERN = /cookie|token|secret|password|authorization|signature|access[_-]?key|api[_-]?key/i;
  const BEARER_PATTERN = /(Bearer\s+)[A-Za-z0-9._~+/=-]+/gi;
  const KEY_SEPARATOR = /["']?\s*[:=]\s*["']?/.source;
  // A cookie header carries one secret a pair ("Cookie: sid=…; lang=…"). Its names and values
  // are printable ASCII without quotes, ",", ";" or "\": a value holding "&" does not hide the
  // pairs after it, and one followed by other text ("…：Cookie: …") does not swallow it.
  const COOKIE_VALUE = /[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]/.source;
  const COOKIE_NEXT_PAIR = /;[ \t]*[\x21\x23-\x26\x28-\x2b\x2d-\x3a\x3c\x3e-\x5b\x5d-\x7e]+=/.source;
  const COOKIE_PAIR = new RegExp(`(${COOKIE_NEXT_PAIR})${COOKIE_VALUE}*`, 'g');
  // An authorization value may begin with its scheme ("Basic", "token", "Digest"): the word
  // stays, the credentials after it do not, a list of parameters included. Only a word of
  // letters is taken for a scheme, so that a bare key followed by more text is masked as a key.
  // Credentials are printable ASCII, so that text after them is not taken for theirs.
  const AUTH_VALUE = /[\x21\x23-\x25\x28\x2a-\x2b\x2d-\x3a\x3c-\x5b\x5d-\x7e]/.source;
  const AUTH_PARAM = `[A-Za-z0-9_.-]+=(?:"[^",\\n]*"|${AUTH_VALUE}*)`;
  const AUTH_CREDENTIALS = `(?:[A-Za-z0-9_.-]+="[^",\\n]*"|${AUTH_VALUE}+)(?:\\s*,\\s*${AUTH_PARAM})*`;
  // At each place the header shapes are tried before the plain pair, so that a header is
  // masked once, as a whole.
  const SECRET_PATTERN = new RegExp(
    `(authorization${KEY_SEPARATOR}[A-Za-z]{1,20}[ \\t]+)${AUTH_CREDENTIALS}` +
    `|(cookie${KEY_SEPARATOR})${COOKIE_VALUE}+((?:${COOKIE_NEXT_PAIR}${COOKIE_VALUE}*)*)` +
    `|(cookie|token|secret|password|authorization|signature|access[_-]?key|api[_-]?key)(${KEY_SEPARATOR})[^"'\\s,&;)]+`,
    'gi');

  function maskSecret(match, scheme, cookie, pairs, key, separator) {
    if (scheme !== undefined) return `${scheme}***`;
    if (cookie !== undefined) return `${cookie}***${pairs.replace(COOKIE_PAIR, '$1***')}`;
    return `${key}${separator}***`;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object';
  }

  function isPlainObject(value) {
    return isObject(value) && Object.prototype.toString.call(value) === '[object Object]';
  }

  function isErrorInstance(value) {
    return value instanceof Error || Object.prototype.toString.call(value) === '[object Error]';
  }

  function hasOwn(value, key) {
    return isObject(value) && Object.prototype.hasOwnProperty.call(value, key);
  }

  function textOf(value) {
    if (value === undefined || value === null) return '';
    if (typeof value === 'string') return value;
    if (typeof value === 'number' || typeof value === 'boolean') return String(value);
    try {
      const json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (_) {
      return String(value);
    }
  }

  function trimmedText(value) {
    return textOf(value).trim();
  }

  function maskText(value) {
    return textOf(value)
      .replace(BEARER_PATTERN, '$1***')
      .replace(SECRET_PATTERN, maskSecret);
  }

  function maskDetails(value, seen = new WeakSet()) {
    if (typeof value === 'string') return maskText(value);
    if (!isObject(value)) return value;
    if (seen.has(value)) return '[Circular]';
    seen.add(value);
    let masked;
    if (Array.isArray(value)) {
      masked = value.map((member) => maskDetails(member, seen));
    } else {
      masked = {};
      for (const [key, member] of Object.entries(value)) {
        masked[key] = SENSITIVE_KEY_PATTERN.test(key) ? '***' : maskDetails(member, seen);
      }
    }
    seen.delete(value);
    return masked;
  }

  function isProtocolObject(value) {
    return isObject(value) && (value.kind === ERROR_KIND || hasOwn(value, 'schemaVersion'));
  }

  function objectRawText(object) {
    for (const key of ['technicalMessage', 'message', 'error', 'userMessage']) {
      const text = trimmedText(object[key]);
      if (text) return text;
    }
    return textOf(object);
  }

  function rawTextOf(value, nested) {
    if (nested) return objectRawText(nested);
    if (isErrorInstance(value)) return `${value.name || 'Error'}: ${value.message}`;
    if (isObject(value)) return objectRawText(value);
    return textOf(value);
  }

  function classify(rawText) {
    const text = textOf(rawText);
    return RULES.find((candidate) => candidate.patterns.some((pattern) => pattern.test(text))) || FALLBACK_RULE;
  }

  function normalizeCode(value) {
    const code = trimmedText(value).replace(/\s+/g, '_').toUpperCase().slice(0, MAX_CODE_LENGTH);
    return code || FALLBACK_RULE.code;
  }

  function randomBase36(length) {
    let text = '';
    while (text.length < length) text += Math.random().toString(36).slice(2);
    return text.slice(0, length);
  }

  function newCorrelationId() {
    const cryptoScope = scope.crypto;
    if (cryptoScope && typeof cryptoScope.randomUUID === 'function') {
      return cryptoScope.randomUUID().replace(/-/g, '').slice(0, 16);
    }
    return `ui-${Date.now().toString(36)}-${randomBase36(6)}`;
  }

  // The first non-empty text among the candidates, trimmed.
  function firstText(...candidates) {
    for (const candidate of candidates) {
      const text = trimmedText(candidate);
      if (text) return text;
    }
    return '';
  }

  function firstBoolean(...candidates) {
    return candidates.find((candidate) => typeof candidate === 'boolean');
  }

  function normalizeError(value, context = {}) {
    const ctx = isObject(context) ? context : {};
    const source = isObject(value) ? value : {};
    let nested = null;
    if (isObject(source.errorInfo)) nested = source.errorInfo;
    else if (isObject(source.error) && isObject(source.error.errorInfo)) nested = source.error.errorInfo;
    const info = nested || (source.kind === ERROR_KIND ? source : {});
    const raw = rawTextOf(value, nested);
    const matched = classify(raw);

    const normalized = {
      kind: ERROR_KIND,
      schemaVersion: ERROR_SCHEMA_VERSION,
      code: normalizeCode(firstText(ctx.code, info.code, matched.code)),
      category: firstText(ctx.category, info.category, matched.category),
      categoryLabel: firstText(ctx.categoryLabel, info.categoryLabel, matched.label),
      userMessage: firstText(ctx.userMessage, info.userMessage, matched.userMessage),
      recovery: hasOwn(ctx, 'recovery') || hasOwn(info, 'recovery')
        ? firstText(hasOwn(ctx, 'recovery') ? ctx.recovery : info.recovery)
        : matched.recovery,
      retryable: firstBoolean(ctx.retryable, info.retryable, matched.retryable),
      correlationId: firstText(ctx.correlationId, info.correlationId) || newCorrelationId(),
      technicalMessage: maskText(firstText(info.technicalMessage) || raw.trim()) || '未知错误',
      legacyMessage: '',
      explicit: isProtocolObject(nested) || isProtocolObject(source),
    };
    const legacy = !isObject(source.error) ? trimmedText(source.error) : '';
    normalized.legacyMessage = maskText(legacy || raw.trim()) || '未知错误';
    for (const key of ['provider', 'operation', 'status']) {
      const text = firstText(ctx[key], info[key]);
      if (text) normalized[key] = text;
    }
    const details = isPlainObject(ctx.details) ? ctx.details : (isPlainObject(info.details) ? info.details : null);
    if (details) normalized.details = maskDetails(details);
    return normalized;
  }

  function formatError(value) {
    const info = normalizeError(value);
    return info.legacyMessage || info.technicalMessage || '未知错误';
  }

  function userMessage(value) {
    const info = normalizeError(value);
    return info.recovery ? `${info.userMessage}。${info.recovery}` : info.userMessage;
  }

  function categoryLabel(value, fallback = '操作失败') {
    const text = trimmedText(value);
    if (!text) return fallback;
    if (Object.prototype.hasOwnProperty.call(CATEGORY_LABELS, text)) return CATEGORY_LABELS[text];
    const byRule = RULES.concat([FALLBACK_RULE]).find((candidate) => candidate.category === text || candidate.label === text);
    return byRule ? byRule.label : text;
  }

  scope.MorvekErrorProtocol = Object.freeze({
    ERROR_KIND,
    ERROR_SCHEMA_VERSION,
    normalizeError,
    formatError,
    userMessage,
    categoryLabel,
    maskDetails: (value) => maskDetails(value),
    maskText,
  });
})(typeof window !== 'undefined' ? window : globalThis);
