// Resuming and retrying tasks: which arguments a later run of a stored task gets (continuing
// re-runs the same command, the scripts skipping what their checkpoints hold; retrying adds the
// provider's retry flag so that only the failures of the last report are redone), and the
// checkpoint arguments that a provider form adds to a first run.
(function (scope) {
  'use strict';

  const OUTPUT_FIELD_NAMES = ['output', 'output_dir', 'output-dir'];

  function checkpointOf(provider) {
    const checkpoint = provider && provider.checkpoint;
    return checkpoint && typeof checkpoint === 'object' && checkpoint.supported ? checkpoint : null;
  }

  function formValue(values, name) {
    if (!values || typeof values !== 'object' || !name) return '';
    const value = values[name];
    return value === undefined || value === null ? '' : String(value).trim();
  }

  function providerCheckpointFile(provider, values) {
    const checkpoint = checkpointOf(provider);
    if (!checkpoint) return '';
    const names = checkpoint.baseField ? [String(checkpoint.baseField)] : OUTPUT_FIELD_NAMES;
    const root = names.map((name) => formValue(values, name)).find(Boolean) || '';
    if (!root) return '';
    const fileName = checkpoint.fileName ? String(checkpoint.fileName) : 'checkpoint.sqlite';
    return `${root.replace(/[\\/]+$/, '')}/.morvek/${fileName}`;
  }

  function providerCheckpointArgs(provider, values) {
    const file = providerCheckpointFile(provider, values);
    return file ? ['--checkpoint-file', file, '--resume'] : [];
  }

  function isPlainObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function argsOf(record) {
    return isPlainObject(record) && Array.isArray(record.args) ? record.args.map(String) : [];
  }

  function isInterruptedTask(record) {
    const status = isPlainObject(record) ? String(record.status || '').toLowerCase() : '';
    return status === 'stopped' || status === 'interrupted';
  }

  function deferredListOf(holder) {
    if (!isPlainObject(holder)) return [];
    if (Array.isArray(holder.deferred)) return holder.deferred;
    return isPlainObject(holder.raw) && Array.isArray(holder.raw.deferred) ? holder.raw.deferred : [];
  }

  // The documents a script put off to a later run (a rate limit, a quota), from the stored
  // report, else from the raw result.
  function deferredDocuments(record) {
    if (!isPlainObject(record)) return [];
    const fromReport = deferredListOf(record.report);
    return fromReport.length > 0 ? fromReport : deferredListOf(record.resultData);
  }

  function hasDeferredDocuments(record) {
    return deferredDocuments(record).length > 0;
  }

  function cursorRetryFlag(provider) {
    const retry = provider && provider.retryFailures;
    if (typeof retry === 'string' && retry) return retry;
    if (isPlainObject(retry) && retry.arg) return String(retry.arg);
    return '--retry-failed';
  }

  // A cursor checkpoint continues from where the last run stopped; its failures are redone by
  // that continuation, never by a retry run.
  function isCursorContinuation(record, provider) {
    const checkpoint = checkpointOf(provider);
    if (!checkpoint || String(checkpoint.strategy || '') !== 'cursor') return false;
    const args = argsOf(record);
    return args.includes('--resume') && !args.includes(cursorRetryFlag(provider));
  }

  function continuesWithoutRetry(record, provider) {
    return isInterruptedTask(record) || hasDeferredDocuments(record) || isCursorContinuation(record, provider);
  }

  function buildResumeArgs(record, retryFlag, failureCount, provider) {
    const args = argsOf(record);
    const flag = retryFlag ? String(retryFlag) : '';
    if (continuesWithoutRetry(record, provider)) return flag ? args.filter((arg) => arg !== flag) : args;
    if (!flag || !(Number(failureCount) > 0)) return args;
    if (!args.includes(flag)) args.push(flag);
    return args;
  }

  function shouldRetryFailureItems(record, retryFlag, failureCount, provider) {
    return Boolean(retryFlag) && !continuesWithoutRetry(record, provider) && Number(failureCount) > 0;
  }

  scope.MorvekTaskResume = Object.freeze({
    buildResumeArgs,
    deferredDocuments,
    hasDeferredDocuments,
    isCursorContinuation,
    isInterruptedTask,
    providerCheckpointArgs,
    providerCheckpointFile,
    shouldRetryFailureItems,
  });
})(typeof window !== 'undefined' ? window : globalThis);
