// The shell's global script object, window.__SHELL__.
//
// The backend injects its transport window.__SHELL_IPC__(command, args) -> Promise before this
// script: it carries the call to the native side and settles with the reply (fulfilled with
// the JSON value, rejected with the refusal or error text). This script only gives pages a
// stable, read-only face over it.
(function () {
  'use strict';
  if (window.__SHELL__) return;

  // Reads the transport at call time, so a page sees a missing bridge as an immediate throw
  // rather than a promise that never settles.
  function invoke(command, args) {
    var transport = window.__SHELL_IPC__;
    if (typeof transport !== 'function') {
      throw new Error('the shell bridge is not available');
    }
    return transport(String(command), args === undefined ? {} : args);
  }

  var app = Object.freeze({
    getVersion: function () {
      return invoke('plugin:app|version');
    },
  });

  // The shell's own members can be neither replaced nor removed (defineProperty's defaults), but
  // the object stays extensible: each plug-in's page script adds its API as a member of its own.
  var shell = Object.create(null, {
    invoke: { value: invoke, enumerable: true },
    app: { value: app, enumerable: true },
  });

  // Not enumerable, not writable, not configurable: a page script cannot swap the bridge.
  Object.defineProperty(window, '__SHELL__', {
    value: shell,
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
