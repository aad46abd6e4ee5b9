// The notification plug-in's page API: replaces the page's standard Notification interface
// with one that goes through the shell's page commands.
//
// The application's grants may refuse every one of these calls. A page written for the
// standard interface must not break over that: refusals are swallowed, nothing here throws,
// and no rejection is left unhandled.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell || typeof shell.invoke !== 'function') return;

  function ignore() {}

  // Always a promise, never a synchronous throw.
  function call(command, args) {
    try {
      return Promise.resolve(shell.invoke(command, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  var permission = 'default';

  function remember(answer) {
    if (answer === true || answer === 'granted') {
      permission = 'granted';
    } else if (answer === 'denied') {
      permission = 'denied';
    } else if (answer === false || answer === 'default') {
      permission = 'default';
    }
    return permission;
  }

  function text(value, fallback) {
    if (value === undefined || value === null) return fallback;
    try {
      return String(value);
    } catch (e) {
      return fallback;
    }
  }

  function option(options, key) {
    try {
      return options ? options[key] : undefined;
    } catch (e) {
      return undefined;
    }
  }

  var Base = Object;
  try {
    if (typeof EventTarget === 'function') {
      new EventTarget();
      Base = EventTarget;
    }
  } catch (e) {
    Base = Object;
  }

  class Notification extends Base {
    constructor(title, options) {
      super();
      this.title = text(title, '');
      this.body = text(option(options, 'body'), '');
      this.icon = text(option(options, 'icon'), '');
      this.tag = text(option(options, 'tag'), '');
      this.lang = text(option(options, 'lang'), '');
      this.dir = text(option(options, 'dir'), 'auto');
      this.badge = text(option(options, 'badge'), '');
      this.image = text(option(options, 'image'), '');
      this.data = option(options, 'data') === undefined ? null : option(options, 'data');
      this.silent = option(options, 'silent') === undefined ? null : !!option(options, 'silent');
      this.requireInteraction = !!option(options, 'requireInteraction');
      this.renotify = !!option(options, 'renotify');
      this.timestamp = Date.now();
      this.actions = Object.freeze([]);
      this.vibrate = Object.freeze([]);
      this.onclick = null;
      this.onshow = null;
      this.onerror = null;
      this.onclose = null;

      var args = { title: this.title };
      if (this.body !== '') args.body = this.body;
      if (this.icon !== '') args.icon = this.icon;
      if (this.tag !== '') args.tag = this.tag;
      if (this.silent !== null) args.silent = this.silent;
      call('plugin:notification|notify', args).catch(ignore);
    }

    close() {}

    static get permission() {
      return permission;
    }

    static get maxActions() {
      return 0;
    }

    // Resolves to the permission, whatever the answer; the old callback form works too.
    static requestPermission(callback) {
      return call('plugin:notification|request_permission', {})
        .then(remember, function () {
          return permission;
        })
        .then(function (result) {
          if (typeof callback === 'function') {
            try {
              callback(result);
            } catch (e) {
              // The page's own callback failing is the page's affair, not a rejection here.
            }
          }
          return result;
        });
    }
  }

  try {
    Object.defineProperty(window, 'Notification', {
      value: Notification,
      writable: true,
      configurable: true,
      enumerable: false,
    });
  } catch (e) {
    try {
      window.Notification = Notification;
    } catch (e2) {
      // A page that froze the interface keeps it.
    }
  }

  call('plugin:notification|is_permission_granted', {}).then(remember, ignore);
})();
