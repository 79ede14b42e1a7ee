// Resuming and retrying tasks. For now it holds the checkpoint arguments that a provider form
// adds to a first run, so that a later run of the same task can continue where it stopped.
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

  scope.MorvekTaskResume = Object.freeze({ providerCheckpointArgs, providerCheckpointFile });
})(typeof window !== 'undefined' ? window : globalThis);
