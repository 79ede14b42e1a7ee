// Helpers every page script shares, loaded before all of them: a value as text, and the two log
// lines the screens write, which reach the task log once its script has loaded.
'use strict';

// Nothing gives the empty text; a string stays as it is.
function asText(value) {
  return value === undefined || value === null ? '' : String(value);
}

// A line for the user, shown in the run log and kept in the running task's record.
function writeLog(message, type = 'info', options = undefined) {
  log(message, type, options);
}

// A line of the detailed log, under the part of the page it comes from.
function writeDetailedLog(source, level, message, meta = undefined) {
  appendDetailedLog(source, level, message, meta);
}
