// Incoming requests shown inside the main page (when the host cannot show its own window):
// queued and asked one at a time.
import { incomingRequest } from '../core/shown.js';
import { openDialog } from './dialog.js';

export function createIncoming({ host }) {
  const queue = [];
  let busy = false;

  async function next() {
    if (busy) return;
    const req = queue.shift();
    if (!req) return;
    busy = true;
    try {
      const a = await openDialog({
        title: 'Входящее подключение',
        message: req.text,
        buttons: [
          { id: 'no', text: 'Нет' },
          { id: 'yes', text: 'Да', primary: true },
        ],
      });
      if (a.button === 'yes') await host.call('Accept_pending', req.sid);
      else if (a.button === 'no') await host.call('Reject_pending', req.sid);
    } finally {
      busy = false;
      next();
    }
  }

  return function velkorIncomingRequest(raw) {
    const req = incomingRequest(raw);
    if (!req) return;
    queue.push(req);
    next();
  };
}
