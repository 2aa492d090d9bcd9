import test from 'node:test';
import assert from 'node:assert/strict';
import { pickShown } from '../main/core/state.js';

test('shown fields fall back to a dash when the state lacks them', () => {
  assert.deepEqual(pickShown({ agent_id: '123456', agent_status: 'online' }), { agentId: '123456', agentStatus: 'online' });
  assert.deepEqual(pickShown({}), { agentId: '—', agentStatus: '—' });
  assert.deepEqual(pickShown(null), { agentId: '—', agentStatus: '—' });
});
