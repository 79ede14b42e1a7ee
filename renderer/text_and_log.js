// Helpers every page script shares, loaded before all of them: the two log lines the screens
// write, which reach the task log once its script has loaded.
'use strict';

function writeLog(message, type = 'info', options = undefined) {
  log(message, type, options);
}

function writeDetailedLog(source, level, message) {
  appendDetailedLog(source, level, message);
}
