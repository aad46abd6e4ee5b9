// The deep-link plug-in's page API: __SHELL__.deepLink.getCurrent() resolves to the current
// deep links (an array of URL texts) or null.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell || typeof shell.invoke !== 'function') return;

  var api = Object.freeze({
    getCurrent: function () {
      return shell.invoke('plugin:deep-link|get_current', {});
    },
  });
  try {
    Object.defineProperty(shell, 'deepLink', { value: api, enumerable: true });
  } catch (e) {
    // A sealed global object keeps its own members; the page goes on without this one.
  }
})();
