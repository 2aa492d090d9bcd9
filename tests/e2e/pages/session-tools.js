'use strict';
// Extra observers for the agent session tests, added to the viewer page next to viewer-peer.js:
//  - jpeg: puts the JPEG chunk messages of the "control" channel back together (9-byte header:
//    kind 1, frame id u32, chunk index u16, chunk count u16, little-endian) and decodes every
//    complete picture, keeping its size;
//  - marker: on every decoded video frame (requestVideoFrameCallback) reads the colour of the
//    marker patch in the top-left corner and records when it changes (wall-clock milliseconds),
//    with the frame's receive, presentation and expected display times.
(function () {
  const tools = {};

  tools.jpeg = {
    parts: new Map(),
    pictures: [],      // { id, bytes, width, height }
    chunks: 0,
    decodeErrors: 0,
    attached: null,
    attach(channel) {
      if (this.attached === channel) return;
      this.attached = channel;
      channel.addEventListener('message', (e) => {
        if (typeof e.data === 'string') return;
        const buf = new Uint8Array(e.data);
        if (buf.length <= 9 || buf[0] !== 1) return;
        this.chunks++;
        const dv = new DataView(e.data);
        this.push(dv.getUint32(1, true), dv.getUint16(5, true), dv.getUint16(7, true), buf.subarray(9));
        // viewer-peer keeps every message; drop the binary ones so memory stays flat.
        const list = window.viewer.messages.control;
        if (list.length > 200) window.viewer.messages.control = list.filter((m) => m.text !== undefined);
      });
    },
    push(id, index, count, data) {
      let p = this.parts.get(id);
      if (!p || p.total !== count) { p = { total: count, got: 0, bufs: new Array(count) }; this.parts.set(id, p); }
      if (index >= p.total || p.bufs[index]) return;
      p.bufs[index] = data.slice();
      p.got++;
      if (p.got !== p.total) return;
      this.parts.delete(id);
      for (const k of this.parts.keys()) if (k < id) this.parts.delete(k);
      const blob = new Blob(p.bufs, { type: 'image/jpeg' });
      createImageBitmap(blob).then((bmp) => {
        this.pictures.push({ id, bytes: blob.size, width: bmp.width, height: bmp.height });
        if (this.pictures.length > 500) this.pictures.shift();
        bmp.close();
      }).catch(() => { this.decodeErrors++; });
    },
    summary() {
      return { chunks: this.chunks, decodeErrors: this.decodeErrors, count: this.pictures.length,
        last: this.pictures[this.pictures.length - 1] || null };
    },
  };

  tools.marker = {
    running: false,
    // The pixel at (x, y) of the frame on show as [r, g, b], read from the decoded picture's
    // own planes (a 2x2 block; BT.601): nothing is converted but those pixels, where drawing
    // the frame into a canvas converts all of it (at 1920x1080 that starved the page of CPU
    // and cost it most of its frames). A promise, or null where the frame cannot be had so.
    readYuv(video, x, y) {
      if (typeof VideoFrame === 'undefined') return null;
      let frame;
      try { frame = new VideoFrame(video); } catch { return null; }
      if (!/^(I420|I420A|NV12)$/.test(frame.format || '')) { frame.close(); return null; }
      const rect = { x: x & ~1, y: y & ~1, width: 2, height: 2 };
      const buf = new Uint8Array(frame.allocationSize({ rect }));
      const nv12 = frame.format === 'NV12';
      return frame.copyTo(buf, { rect }).then((layout) => {
        const Y = buf[layout[0].offset];
        const U = buf[layout[1].offset];
        const V = nv12 ? buf[layout[1].offset + 1] : buf[layout[2].offset];
        const c = (v) => Math.max(0, Math.min(255, Math.round(v)));
        const y = 1.164 * (Y - 16);
        return [c(y + 1.596 * (V - 128)), c(y - 0.813 * (V - 128) - 0.391 * (U - 128)), c(y + 2.018 * (U - 128))];
      }).finally(() => frame.close());
    },
    // The same through a canvas (any frame format).
    readCanvas(video, sx, sy) {
      this.ctx.drawImage(video, sx, sy, 8, 8, 0, 0, 8, 8);
      const d = this.ctx.getImageData(4, 4, 1, 1).data;
      return [d[0], d[1], d[2]];
    },
    canvas: null,
    ctx: null,
    changes: [],       // { wallMs, rgb, receiveMs, ... } at every change of the patch colour
    frames: 0,
    last: null,
    // While paused no pixel is read and no frame counted (benchmarks: the read costs the page
    // CPU, which a count of shown frames should not include).
    paused: false,
    // Patch centre as fractions of the picture (the patch is 240x240 at the top-left of 1920x1080);
    // `selector` names another video element than the test page's.
    start(fx = 120 / 1920, fy = 120 / 1080, selector = '#video') {
      const video = document.querySelector(selector);
      if (this.running || !video.requestVideoFrameCallback) return false;
      this.running = true;
      this.canvas = document.createElement('canvas');
      this.canvas.width = 8; this.canvas.height = 8;
      this.ctx = this.canvas.getContext('2d', { willReadFrequently: true });
      const onFrame = (now, meta) => {
        if (!this.running) return;
        const w = video.videoWidth, h = video.videoHeight;
        if (w && h && !this.paused) {
          const sx = Math.floor(fx * w) - 4, sy = Math.floor(fy * h) - 4;
          this.frames++;
          const wallMs = performance.timeOrigin + now;
          const seen = (rgb) => {
            if (!this.last || rgb.some((v, i) => Math.abs(v - this.last[i]) > 60)) {
              const at = (t) => (t ? performance.timeOrigin + t : null);
              this.changes.push({
                wallMs, rgb,
                receiveMs: at(meta.receiveTime),  // the frame's last packet arrived
                presentedMs: at(meta.presentationTime),  // handed to the compositor
                expectedDisplayMs: at(meta.expectedDisplayTime),  // expected on the screen
                rtpTimestamp: meta.rtpTimestamp,
                processingMs: meta.processingDuration !== undefined ? meta.processingDuration * 1000 : null,  // decoding
              });
              if (this.changes.length > 1000) this.changes.shift();
            }
            this.last = rgb;
          };
          const rgb = this.readYuv(video, sx + 4, sy + 4);
          if (rgb) rgb.then(seen, () => seen(this.readCanvas(video, sx, sy)));
          else seen(this.readCanvas(video, sx, sy));
        }
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
      return true;
    },
  };

  // Every presented frame's times, without reading its pixels (benchmarks: where a freeze came
  // from; the marker's canvas read per frame costs the page CPU of its own): [wall ms, rtp
  // timestamp, receive ms], the last 10,000 to 20,000 frames.
  tools.presented = {
    timeline: [],
    count: 0,
    running: false,
    start(selector = '#video') {
      const video = document.querySelector(selector);
      if (this.running || !video.requestVideoFrameCallback) return false;
      this.running = true;
      const onFrame = (now, meta) => {
        if (!this.running) return;
        this.count++;
        this.timeline.push([performance.timeOrigin + now, meta.rtpTimestamp,
          meta.receiveTime ? performance.timeOrigin + meta.receiveTime : null]);
        if (this.timeline.length > 20000) this.timeline.splice(0, 10000);
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
      return true;
    },
  };

  // Video receive counters sampled every `periodMs` (benchmarks): lets a freeze be lined up
  // with the losses, NACKs, retransmissions and key frames around it.
  tools.sampler = {
    samples: [],
    timer: null,
    start(periodMs = 50) {
      if (this.timer) return;
      this.timer = setInterval(async () => {
        const report = await window.viewer.pc.getStats();
        report.forEach((r) => {
          if (r.type !== 'inbound-rtp' || r.kind !== 'video') return;
          this.samples.push({
            wallMs: performance.timeOrigin + performance.now(), lost: r.packetsLost || 0, nack: r.nackCount || 0,
            rtx: r.retransmittedPacketsReceived || 0, packets: r.packetsReceived || 0, decoded: r.framesDecoded || 0,
            dropped: r.framesDropped || 0, received: r.framesReceived || 0, keys: r.keyFramesDecoded || 0,
            pli: r.pliCount || 0, freezes: r.freezeCount || 0,
          });
          if (this.samples.length > 20000) this.samples.splice(0, 10000);
        });
      }, periodMs);
    },
    stop() { clearInterval(this.timer); this.timer = null; },
  };

  window.sessionTools = tools;
})();
