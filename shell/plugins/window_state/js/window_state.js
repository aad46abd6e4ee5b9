// The window-state plug-in's page API: __SHELL__.windowState.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell || typeof shell.invoke !== 'function') return;

  var StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });

  function flagsOf(flags) {
    return typeof flags === 'number' ? { flags: flags } : {};
  }

  var api = Object.freeze({
    StateFlags: StateFlags,
    saveWindowState: function (flags) {
      return shell.invoke('plugin:window-state|save_window_state', flagsOf(flags));
    },
    restoreStateCurrent: function (flags) {
      return shell.invoke('plugin:window-state|restore_state', flagsOf(flags));
    },
    restoreState: function (label, flags) {
      var args = flagsOf(flags);
      args.label = String(label);
      return shell.invoke('plugin:window-state|restore_state', args);
    },
  });
  try {
    Object.defineProperty(shell, 'windowState', { value: api, enumerable: true });
  } catch (e) {
    // A sealed global object keeps its own members; the page goes on without this one.
  }
})();
