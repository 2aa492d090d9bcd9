import test from 'node:test';
import assert from 'node:assert/strict';
import { createHost, HostMissing } from '../main/core/host.js';
import { BINDINGS } from '../main/core/bindings.js';

test('the binding table: 54 names, 48 goapi keys', () => {
  assert.equal(BINDINGS.length, 54);
  assert.equal(BINDINGS.filter(([, key]) => key).length, 48);
  for (const [global] of BINDINGS) assert.match(global, /^goapi_[a-z_]+$/);
});

test('the goapi key first, the global name second', async () => {
  const calls = [];
  const scope = {
    goapi: { Close_choice: (...a) => (calls.push(['key', ...a]), 'k') },
    goapi_close_choice: (...a) => (calls.push(['global', ...a]), 'g'),
    goapi_minimize: () => 'min',
  };
  const host = createHost(scope);
  assert.equal(await host.invoke('Close_choice', 'tray', true), 'k');
  assert.equal(await host.invoke('goapi_close_choice', 'exit', false), 'k');
  assert.equal(await host.invoke('Minimize'), 'min');
  assert.deepEqual(calls, [['key', 'tray', true], ['key', 'exit', false]]);
  scope.goapi.Close_choice = null;
  assert.equal(await host.invoke('Close_choice', 'x', false), 'g');
});

test('works without window.goapi and with functions defined late', async () => {
  const scope = {};
  const host = createHost(scope);
  assert.equal(host.has('Profile_load'), false);
  await assert.rejects(host.invoke('Profile_load'), HostMissing);
  assert.equal(await host.call('Profile_load'), undefined);
  scope.goapi_profile_load = async () => '{"first_name":"A"}';
  assert.equal(host.has('Profile_load'), true);
  assert.equal(await host.call('Profile_load'), '{"first_name":"A"}');
  scope.goapi_update_agent = () => 'Готово';
  assert.equal(await host.invoke('goapi_update_agent'), 'Готово');
});

test('failures of the host are swallowed by call and passed on by invoke', async () => {
  const scope = { console: { warn() {} }, goapi_set_password: async () => { throw new Error('boom'); }, goapi_drag: () => { throw new Error('sync'); } };
  const host = createHost(scope);
  assert.equal(await host.call('Set_password', 'a', 'b'), undefined);
  assert.equal(await host.call('Drag'), undefined);
  await assert.rejects(host.invoke('Set_password', 'a', 'b'), /boom/);
});
