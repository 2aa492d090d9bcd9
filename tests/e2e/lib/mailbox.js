'use strict';
// An in-memory signal mailbox with the broker's record shape, for tests that pair the viewer
// page with a peer that is not a broker client (the layer's probe).
class Mailbox {
  constructor(sessionId = 'test-session') {
    this.sessionId = sessionId;
    this.signals = [];
    this.nextId = 1;
  }

  post(senderRole, type, payloadText, senderId = senderRole) {
    const s = {
      id: this.nextId++, session_id: this.sessionId, sender_role: senderRole, sender_id: senderId,
      type, payload: payloadText, created_at: new Date().toISOString(),
    };
    this.signals.push(s);
    return s;
  }

  // Signals with an id larger than `after`, at most `limit`, from both senders.
  list(after = 0, limit = 50) {
    return this.signals.filter((s) => s.id > after).slice(0, limit);
  }

  byType(type, senderRole) {
    return this.signals.filter((s) => s.type === type && (!senderRole || s.sender_role === senderRole));
  }
}

module.exports = { Mailbox };
