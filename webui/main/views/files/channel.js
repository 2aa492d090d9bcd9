// The "file" data channel of each session, made on the session's page peer when first needed
// (ordered and reliable). Texts sent before it opens wait and go out in order when it opens; a
// closed channel is replaced by a new one on the next send. Text messages are parsed and handed
// on; the channel's end is reported once.
export const FILE_LOW_THRESHOLD = 524288;

export function createFileChannels({ peerOf, onMessage, onClosed, log = () => {} }) {
  const chans = new Map(); // sid -> { dc, pc, queue, open }

  function make(sid, pc) {
    let dc;
    try {
      dc = pc.createDataChannel('file');
    } catch (e) {
      log('file channel err: ' + ((e && e.message) || e));
      return null;
    }
    dc.binaryType = 'arraybuffer';
    dc.bufferedAmountLowThreshold = FILE_LOW_THRESHOLD;
    const c = { dc, pc, queue: [], open: false, ended: false };
    dc.onopen = () => {
      c.open = true;
      const waiting = c.queue;
      c.queue = [];
      for (const text of waiting) {
        try {
          dc.send(text);
        } catch {
          end(sid, c);
          return;
        }
      }
    };
    dc.onclose = () => end(sid, c);
    dc.onerror = () => {};
    dc.onmessage = (e) => {
      if (typeof e.data !== 'string') return;
      let msg;
      try {
        msg = JSON.parse(e.data);
      } catch {
        return;
      }
      onMessage(sid, msg);
    };
    chans.set(sid, c);
    return c;
  }

  function end(sid, c) {
    if (c.ended) return;
    c.ended = true;
    c.open = false;
    c.queue = [];
    if (chans.get(sid) === c) chans.delete(sid);
    onClosed(sid);
  }

  // The session's live channel, made when needed; null without a page peer.
  function ensure(sid) {
    const pc = peerOf(sid);
    let c = chans.get(sid);
    if (c && (c.pc !== pc || c.dc.readyState === 'closed' || c.dc.readyState === 'closing')) {
      end(sid, c);
      c = null;
    }
    if (c) return c;
    if (!pc || pc.connectionState === 'closed' || pc.signalingState === 'closed') return null;
    return make(sid, pc);
  }

  return {
    ensure,
    send(sid, msg) {
      const c = ensure(sid);
      if (!c) return false;
      const text = JSON.stringify(msg);
      if (!c.open) {
        c.queue.push(text);
        return true;
      }
      try {
        c.dc.send(text);
        return true;
      } catch {
        end(sid, c);
        return false;
      }
    },
    buffered(sid) {
      const c = chans.get(sid);
      if (!c) return 0;
      return c.dc.bufferedAmount + c.queue.reduce((n, t) => n + t.length, 0);
    },
    // A channel whose peer went away without a close event is ended here.
    check(sid) {
      const c = chans.get(sid);
      if (c && (c.pc !== peerOf(sid) || c.dc.readyState === 'closed')) end(sid, c);
    },
  };
}
