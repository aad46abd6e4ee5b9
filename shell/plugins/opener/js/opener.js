// The opener plug-in's page API: __SHELL__.opener.openUrl(url).
//
// Deliberately no link-click interception: a script that swallowed target=_blank clicks and
// sent them to a command the page is not granted would make those links open nothing; left
// alone, they reach the application's new-window hook.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell || typeof shell.invoke !== 'function') return;

  var api = Object.freeze({
    openUrl: function (url) {
      return shell.invoke('plugin:opener|open_url', { url: String(url) });
    },
  });
  try {
    Object.defineProperty(shell, 'opener', { value: api, enumerable: true });
  } catch (e) {
    // A sealed global object keeps its own members; the page goes on without this one.
  }
})();
