// The one format of instants shown to the user: local wall-clock time with the zone's name and
// its UTC offset, so that times copied into reports stay unambiguous.
(function (scope) {
  'use strict';

  const TIMESTAMP_PREFIX = /^\d{4}-\d{2}-\d{2}T/;
  const MS_PER_MINUTE = 60 * 1000;

  function userTimeZone() {
    try {
      const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
      return zone || undefined;
    } catch (_) {
      return undefined;
    }
  }

  function isTimestamp(value) {
    if (value instanceof Date || typeof value === 'number') return true;
    if (value === undefined || value === null) return false;
    return TIMESTAMP_PREFIX.test(String(value).trim());
  }

  function toInstant(value) {
    if (value === undefined) return new Date();
    if (value instanceof Date) return new Date(value.getTime());
    if (typeof value === 'number') return new Date(value);
    return new Date(String(value));
  }

  function pad(number, width = 2) {
    return String(number).padStart(width, '0');
  }

  function offsetText(offsetMinutes) {
    const sign = offsetMinutes < 0 ? '-' : '+';
    const magnitude = Math.abs(offsetMinutes);
    return `UTC${sign}${pad(Math.floor(magnitude / 60))}:${pad(magnitude % 60)}`;
  }

  // Made once a zone: building a formatter costs more than formatting with it, and a list of
  // records shows a time in each.
  const formatters = new Map();

  function formatterFor(timeZone) {
    const key = timeZone || '';
    if (!formatters.has(key)) {
      formatters.set(key, new Intl.DateTimeFormat('en-US', {
        timeZone,
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hourCycle: 'h23',
      }));
    }
    return formatters.get(key);
  }

  // The user's zone is the one the default formatter resolved: asking for it anew would build a
  // formatter on every call.
  function formatterAndZone(options) {
    const asked = options && options.timeZone;
    if (asked) return { formatter: formatterFor(asked), timeZone: asked };
    const formatter = formatterFor(undefined);
    return { formatter, timeZone: formatter.resolvedOptions().timeZone || undefined };
  }

  function formatLocalDateTime(value, options = {}) {
    const instant = toInstant(value);
    if (Number.isNaN(instant.getTime())) return '无效时间';
    const { formatter, timeZone } = formatterAndZone(options);
    const fields = {};
    for (const part of formatter.formatToParts(instant)) fields[part.type] = part.value;
    const year = Number(fields.year);
    const month = Number(fields.month);
    const day = Number(fields.day);
    const hour = Number(fields.hour) % 24;
    const minute = Number(fields.minute);
    const second = Number(fields.second);
    const wallClockAsUtc = Date.UTC(year, month - 1, day, hour, minute, second);
    const wholeSecondInstant = Math.floor(instant.getTime() / 1000) * 1000;
    const offsetMinutes = Math.round((wallClockAsUtc - wholeSecondInstant) / MS_PER_MINUTE);
    const offset = offsetText(offsetMinutes);
    const date = `${pad(year, 4)}-${pad(month)}-${pad(day)}`;
    const time = `${pad(hour)}:${pad(minute)}:${pad(second)}`;
    return `${date} ${time}（${timeZone || offset}，${offset}）`;
  }

  scope.MorvekTime = { formatLocalDateTime, isTimestamp, userTimeZone };
})(typeof window !== 'undefined' ? window : globalThis);
