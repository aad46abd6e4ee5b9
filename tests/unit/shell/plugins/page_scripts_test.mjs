// The plug-ins' page scripts in a bare script realm: what they add, what they call, and that
// refused calls never surface as errors or unhandled rejections.
//
//   node page_scripts_test.mjs <shell/plugins folder> [<the core's page script>]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const dir = process.argv[2];
const sources = [
  'deep_link/js/deep_link.js',
  'notification/js/notification.js',
  'opener/js/opener.js',
  'window_state/js/window_state.js',
].map((file) => ({ file, text: fs.readFileSync(path.join(dir, file), 'utf8') }));

const coreScript = process.argv[3] ? fs.readFileSync(process.argv[3], 'utf8') : null;

// node:test fails a test in which a rejection goes unhandled; settling lets any surface.
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

function OriginalNotification() {}

// Objects made in the page's realm, as plain data of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A page with the given __SHELL__ (or none), every plug-in script run in it.
function page(kind, answer = () => Promise.reject(new Error('not allowed'))) {
  const calls = [];
  const listeners = [];
  const invoke = (command, args) => {
    calls.push([command, args]);
    if (kind === 'throwing') throw new Error('the shell bridge is not available');
    return answer(command, args);
  };
  const realm = {
    EventTarget,
    setTimeout,
    Notification: OriginalNotification,
    addEventListener: (...args) => listeners.push(args),
    document: { addEventListener: (...args) => listeners.push(args) },
  };
  realm.window = realm;
  if (kind === 'open' || kind === 'throwing') realm.__SHELL__ = { invoke };
  if (kind === 'frozen') realm.__SHELL__ = Object.freeze({ invoke });
  if (kind === 'core') realm.__SHELL_IPC__ = invoke;
  vm.createContext(realm);
  if (kind === 'core') vm.runInContext(coreScript, realm, { filename: 'core.js' });
  for (const { file, text } of sources) vm.runInContext(text, realm, { filename: file });
  return { realm, calls, listeners };
}

test('without the global object the scripts do nothing', async () => {
  const { realm, calls, listeners } = page('none');
  assert.equal(realm.Notification, OriginalNotification);
  assert.equal(realm.__SHELL__, undefined);
  assert.deepEqual(calls, []);
  assert.deepEqual(listeners, []);
});

test('each plug-in adds its API to the global object', async () => {
  const { realm, calls } = page('open', () => Promise.resolve(null));
  const shell = realm.__SHELL__;
  assert.equal(typeof shell.deepLink.getCurrent, 'function');
  assert.equal(typeof shell.opener.openUrl, 'function');
  assert.equal(typeof shell.windowState.saveWindowState, 'function');
  assert.equal(shell.windowState.StateFlags.ALL, 63);

  calls.length = 0;
  await shell.deepLink.getCurrent();
  await shell.opener.openUrl('https://korvanta.com.tr/');
  await shell.windowState.saveWindowState(shell.windowState.StateFlags.SIZE);
  await shell.windowState.restoreState('main');
  assert.deepEqual(plain(calls), [
    ['plugin:deep-link|get_current', {}],
    ['plugin:opener|open_url', { url: 'https://korvanta.com.tr/' }],
    ['plugin:window-state|save_window_state', { flags: 1 }],
    ['plugin:window-state|restore_state', { label: 'main' }],
  ]);
});

test('the opener takes no link clicks', () => {
  const { listeners } = page('open');
  assert.deepEqual(listeners, []);
});

test('refused notification calls stay silent', async () => {
  const { realm, calls } = page('open');
  assert.notEqual(realm.Notification, OriginalNotification);
  assert.deepEqual(plain(calls), [['plugin:notification|is_permission_granted', {}]]);

  const shown = new realm.Notification('Başlık', { body: 'Metin', tag: 't' });
  assert.equal(shown.title, 'Başlık');
  assert.equal(shown.body, 'Metin');
  assert.deepEqual(plain(calls[1]), ['plugin:notification|notify', { title: 'Başlık', body: 'Metin', tag: 't' }]);
  new realm.Notification();
  assert.deepEqual(plain(calls[2]), ['plugin:notification|notify', { title: '' }]);

  let called = null;
  const answer = await realm.Notification.requestPermission((p) => (called = p));
  assert.equal(answer, 'default');
  assert.equal(called, 'default');
  assert.equal(realm.Notification.permission, 'default');
  shown.close();
  await settle();
});

test('granted answers set the permission', async () => {
  const answers = {
    'plugin:notification|is_permission_granted': true,
    'plugin:notification|request_permission': 'granted',
  };
  const { realm } = page('open', (command) => Promise.resolve(answers[command] ?? null));
  await settle();
  assert.equal(realm.Notification.permission, 'granted');
  assert.equal(await realm.Notification.requestPermission(), 'granted');
});

test('a bridge that throws breaks nothing', async () => {
  const { realm } = page('throwing');
  assert.doesNotThrow(() => new realm.Notification('x', { body: 'y' }));
  assert.equal(await realm.Notification.requestPermission(), 'default');
  await settle();
});

test('a sealed global object does not make the scripts throw', async () => {
  const { realm } = page('frozen', () => Promise.resolve(null));
  assert.equal(realm.__SHELL__.deepLink, undefined);
  assert.notEqual(realm.Notification, OriginalNotification);
});

test('on the core\'s own global object every API lands', { skip: !coreScript }, async () => {
  const { realm, calls } = page('core', () => Promise.resolve(null));
  const shell = realm.__SHELL__;
  for (const member of ['deepLink', 'opener', 'windowState']) {
    assert.equal(typeof shell[member], 'object', member);
  }
  assert.notEqual(realm.Notification, OriginalNotification);
  await shell.opener.openUrl('tel:+905551112233');
  assert.deepEqual(plain(calls.at(-1)), ['plugin:opener|open_url', { url: 'tel:+905551112233' }]);
});
