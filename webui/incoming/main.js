// The incoming-request window: who asks to connect, and the answer.
import { makeOperatorUpdate, callHost } from '../common/operator.js';

window.velkorUpdateIncoming = makeOperatorUpdate(document);
document.getElementById('acceptBtn').addEventListener('click', () => callHost('go_incoming_accept'));
document.getElementById('rejectBtn').addEventListener('click', () => callHost('go_incoming_reject'));
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') callHost('go_incoming_reject');
});
window.addEventListener('unload', () => callHost('go_incoming_close'));
