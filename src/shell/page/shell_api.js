// The shell's script interface, run in every page before the page's own scripts. It
// publishes `__MORVEK__` with the two operations the page's bridge wraps:
//   __MORVEK__.core.invoke(command, args) -> Promise of the answer; rejects with the text
//   __MORVEK__.event.listen(event, handler) -> Promise of a function that removes it
// A backend prelude has put its transport on `__MORVEK_TRANSPORT__` beforehand: one
// function `post(message)` returning a promise of {ok: value} or {error: text}. Events
// arrive through `__MORVEK_DELIVER__({event, id, payload})`.
(function () {
  'use strict';
  const scope = typeof window !== 'undefined' ? window : globalThis;
  if (scope.__MORVEK__) return;
  const transport = scope.__MORVEK_TRANSPORT__;
  try {
    delete scope.__MORVEK_TRANSPORT__;
  } catch (_) { /* a non-configurable transport simply stays */ }
  if (!transport || typeof transport.post !== 'function') return;
  const post = transport.post.bind(transport);

  function invoke(command, args) {
    return Promise.resolve().then(() =>
      post({ cmd: String(command), args: args === undefined ? {} : args }).then((reply) => {
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
        return reply ? reply.ok : undefined;
      }));
  }

  const handlers = new Map(); // handler number -> { event, fn }
  let nextHandler = 1;

  function listen(event, fn) {
    const name = String(event);
    const number = nextHandler++;
    handlers.set(number, { event: name, fn });
    return invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: number })
      .then((eventId) => {
        let removed = false;
        return function unlisten() {
          if (removed) return Promise.resolve();
          removed = true;
          handlers.delete(number);
          return invoke('plugin:event|unlisten', { event: name, eventId });
        };
      }, (error) => {
        handlers.delete(number);
        throw error;
      });
  }

  function deliver(envelope) {
    if (!envelope || typeof envelope.event !== 'string') return;
    for (const { event, fn } of Array.from(handlers.values())) {
      if (event !== envelope.event) continue;
      try {
        fn({ event: envelope.event, id: envelope.id, payload: envelope.payload });
      } catch (error) {
        if (scope.console) scope.console.error(error);
      }
    }
  }

  Object.defineProperty(scope, '__MORVEK_DELIVER__', { value: deliver });
  Object.defineProperty(scope, '__MORVEK__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
  });
})();
