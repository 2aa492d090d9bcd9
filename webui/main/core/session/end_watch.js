// How a session tab learns that its session ended: the broker's answer to a session fetch,
// turned into an end type, with a failure clock for a broker that stopped answering.
export const CHECK_EVERY_MS = 2000;
export const WAKE_MS = 200;
export const SERVER_LOST_MS = 5000;

export const END_MESSAGES = {
  remote: 'Сессия прервана удаленным пользователем.',
  server: 'Потеряно соединение с сервером.',
  unknown: 'Сессия прервана по неизвестной причине.',
};
export const endMessage = (type) => END_MESSAGES[type] || END_MESSAGES.unknown;

// The end type of a fetched session record, or '' while it goes on.
export function endOfSession(record) {
  const s = record && typeof record === 'object' ? record.session || record : {};
  const status = String(s.status ?? '').toLowerCase();
  if (status !== 'finished' && status !== 'rejected') return '';
  const reason = String(s.reject_reason || s.reason || '').toLowerCase();
  return reason.includes('user') ? 'remote' : 'unknown';
}

// `result`: { ok: true, record } | { status: 404 } | { failed: true } (with `status` when the
// broker answered). Answers the end type or ''. Failures end the session as "server" once they
// have lasted more than 5 s, but only after the broker answered this page once: a broker the
// page cannot reach at all (a page whose origin the broker does not admit) says nothing about
// the session.
export function createEndClock() {
  let failingSince = 0;
  let reached = false;
  return (result, now) => {
    if (result.ok || result.status) reached = true;
    if (result.ok) {
      failingSince = 0;
      return endOfSession(result.record);
    }
    if (result.status === 404) return 'unknown';
    if (!reached) return '';
    if (!failingSince) failingSince = now;
    return now - failingSince > SERVER_LOST_MS ? 'server' : '';
  };
}
