import test from 'node:test';
import assert from 'node:assert/strict';
import { formatViewerDisplay } from '../main/core/viewer_display.js';

test('formatViewerDisplay: title, subtitle and initial', () => {
  const cases = [
    ['full name wins', '111111', { last_name: 'Иванов', first_name: 'Пётр', middle_name: 'Сергеевич', nickname: 'petr' },
      { title: 'Иванов Пётр Сергеевич', subtitle: 'ID 111111', initial: 'И' }],
    ['last and first name: initial of the last name, upper-cased', '111111', { last_name: 'иванов', first_name: 'пётр' },
      { title: 'иванов пётр', subtitle: 'ID 111111', initial: 'И' }],
    ['empty names are left out', '111111', { first_name: '  Анна ', middle_name: '' }, { title: 'Анна', subtitle: 'ID 111111', initial: 'А' }],
    ['nickname only', '222222', { nickname: ' neo ' }, { title: 'neo', subtitle: 'ID 222222', initial: 'N' }],
    ['the profile ID wins over the viewer ID', '222222', { agent_id: ' 333333 ', nickname: 'neo' }, { title: 'neo', subtitle: 'ID 333333', initial: 'N' }],
    ['no names: the ID is the title and there is no subtitle', ' 444444 ', {}, { title: '444444', subtitle: '', initial: '4' }],
    ['nothing at all', '', {}, { title: 'Неизвестный', subtitle: '', initial: 'Н' }],
    ['no profile', '   ', null, { title: 'Неизвестный', subtitle: '', initial: 'Н' }],
    ['fields of the wrong kind are ignored', '555555', { last_name: 5, nickname: ['x'] }, { title: '555555', subtitle: '', initial: '5' }],
    ['a title starting with an astral character keeps it whole', '1', { nickname: '𝒳yz' }, { title: '𝒳yz', subtitle: 'ID 1', initial: '𝒳' }],
  ];
  for (const [name, id, profile, want] of cases) assert.deepEqual(formatViewerDisplay(id, profile), want, name);
});
