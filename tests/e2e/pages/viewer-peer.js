'use strict';
// The viewer's side of a session as the session page runs it: a relay-only RTCPeerConnection
// that receives video and audio, opens the "control" channel (unordered, no retransmissions),
// posts "codec", its "offer" and one "ice" per candidate, and polls the agent's signals every
// 200 ms. Signalling goes through a transport { post(type, payload), poll(after) } that the test
// driver provides (the host bridge in the real program): an in-memory mailbox or the broker.
//
// Everything observed is kept on the object for the driver to read with page.evaluate.
(function () {
  // The answer with every media section's stream id replaced by the video section's.
  function joinedStreams(sdp) {
    const video = /m=video[\s\S]*?a=msid:(\S+)/.exec(sdp);
    if (!video) return sdp;
    return sdp.replace(/(a=msid:|msid:)(\S+)/g, (m, key) => key + video[1]);
  }

  class ViewerPeer {
    constructor({ iceServers, relayOnly = true, codec = 'h264', transport, pollMs = 200, extraChannels = [], joinStreams = false }) {
      this.extraChannels = extraChannels;  // [{ label, options }] opened next to "control"
      // Benchmarks only: put audio into the video's stream before the answer is applied, as if
      // the agent sent both in one stream (the browser then plays them in sync).
      this.joinStreams = joinStreams;
      this.iceServers = iceServers;
      this.relayOnly = relayOnly;
      this.codec = codec;
      this.transport = transport;
      this.pollMs = pollMs;
      this.after = 0;
      this.pc = null;
      this.channels = {};
      this.messages = {};          // label -> [{ text } | { bytes: number[] }]
      this.signals = [];           // every signal received from the agent, in order
      this.events = [];            // log lines
      this.answerApplied = false;
      this.remoteCandidates = [];  // candidates added
      this.droppedCandidates = []; // candidates that arrived before the answer
      this.errors = [];
      this.marks = {};
      this.polling = false;
      this.t0 = performance.now();
    }

    log(line) { this.events.push(`${(performance.now() - this.t0).toFixed(1)} ${line}`); }
    mark(name) { if (!(name in this.marks)) this.marks[name] = performance.now() - this.t0; }

    async start() {
      const pc = new RTCPeerConnection({
        iceServers: this.iceServers,
        iceTransportPolicy: this.relayOnly ? 'relay' : 'all',
        bundlePolicy: 'max-bundle',
      });
      this.pc = pc;
      pc.addTransceiver('video', { direction: 'recvonly' });
      pc.addTransceiver('audio', { direction: 'recvonly' });
      this.openChannel('control', { ordered: false, maxRetransmits: 0 });
      for (const c of this.extraChannels) this.openChannel(c.label, c.options || {});
      pc.ontrack = (e) => this.attachTrack(e.track, e.streams);
      pc.onicecandidate = (e) => {
        if (!e.candidate) { this.mark('gatheringComplete'); return; }
        this.post('ice', e.candidate.toJSON());
      };
      pc.onconnectionstatechange = () => { this.log(`connection ${pc.connectionState}`); this.mark(`conn_${pc.connectionState}`); };
      pc.oniceconnectionstatechange = () => this.log(`ice ${pc.iceConnectionState}`);
      await this.post('codec', { value: this.codec });
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.mark('offerPosted');
      await this.post('offer', { type: offer.type, sdp: offer.sdp });
      this.polling = true;
      this.pollLoop();
    }

    // A new offer on the running connection (the agent answers every offer).
    async renegotiate() {
      const offer = await this.pc.createOffer();
      await this.pc.setLocalDescription(offer);
      await this.post('offer', { type: offer.type, sdp: offer.sdp });
      return true;
    }

    openChannel(label, options = {}) {
      const ch = this.pc.createDataChannel(label, options);
      ch.binaryType = 'arraybuffer';
      this.channels[label] = ch;
      this.messages[label] = [];
      ch.onopen = () => { this.log(`dc ${label} open`); this.mark(`dcOpen_${label}`); };
      ch.onclose = () => { this.log(`dc ${label} close`); this.mark(`dcClose_${label}`); };
      ch.onmessage = (e) => {
        if (typeof e.data === 'string') this.messages[label].push({ text: e.data });
        else this.messages[label].push({ bytes: Array.from(new Uint8Array(e.data)) });
      };
      return ch;
    }

    attachTrack(track, streams) {
      this.log(`track ${track.kind} streams=${streams.map((s) => s.id).join(',')}`);
      this.trackStreams = this.trackStreams || {};
      this.trackStreams[track.kind] = streams.map((s) => s.id);
      const el = document.getElementById(track.kind === 'video' ? 'video' : 'audio');
      el.srcObject = new MediaStream([track]);
      if (track.kind === 'video' && el.requestVideoFrameCallback) el.requestVideoFrameCallback(() => this.mark('firstFrame'));
      el.play().catch((err) => this.log(`${track.kind} play: ${err}`));
    }

    async post(type, payload) {
      try {
        await this.transport.post(type, payload);
      } catch (e) {
        this.errors.push(`post ${type}: ${e}`);
      }
    }

    async pollLoop() {
      while (this.polling) {
        try {
          const signals = await this.transport.poll(this.after);
          for (const s of signals) {
            if (s.id > this.after) this.after = s.id;
            if (s.sender_role === 'viewer') continue;
            await this.handle(s);
          }
        } catch (e) {
          this.errors.push(`poll: ${e}`);
        }
        await new Promise((r) => setTimeout(r, this.pollMs));
      }
    }

    async handle(signal) {
      let payload = {};
      try { payload = JSON.parse(signal.payload || '{}'); } catch { this.errors.push(`bad payload of ${signal.type}`); }
      this.signals.push({ id: signal.id, type: signal.type, payload });
      if (signal.type === 'answer') {
        await this.pc.setRemoteDescription({ type: 'answer', sdp: this.joinStreams ? joinedStreams(payload.sdp) : payload.sdp });
        this.answerApplied = true;
        this.mark('answerApplied');
      } else if (signal.type === 'ice') {
        // A naive viewer: candidates that come before the answer are lost.
        if (!this.answerApplied) { this.droppedCandidates.push(payload); return; }
        try {
          await this.pc.addIceCandidate(payload);
          this.remoteCandidates.push(payload);
        } catch (e) {
          this.errors.push(`addIceCandidate: ${e}`);
        }
      }
    }

    send(label, data) {
      const ch = this.channels[label];
      ch.send(Array.isArray(data) ? new Uint8Array(data) : data);
    }

    async stats() {
      const out = { connectionState: this.pc.connectionState, iceConnectionState: this.pc.iceConnectionState,
        signalingState: this.pc.signalingState };
      const report = await this.pc.getStats();
      const byId = {};
      report.forEach((r) => { byId[r.id] = r; });
      report.forEach((r) => {
        if (r.type === 'inbound-rtp' && r.kind === 'video') {
          out.framesDecoded = r.framesDecoded || 0;
          out.videoPackets = r.packetsReceived || 0;
          out.videoBytes = r.bytesReceived || 0;
          out.frameWidth = r.frameWidth;
          out.videoSsrc = r.ssrc;
          out.videoCodec = byId[r.codecId] && byId[r.codecId].mimeType;
          // Smoothness and recovery.
          out.freezeCount = r.freezeCount || 0;
          out.totalFreezesDuration = r.totalFreezesDuration || 0;
          out.videoPacketsLost = r.packetsLost || 0;
          out.nackCount = r.nackCount || 0;
          out.pliCount = r.pliCount || 0;
          out.retransmittedPacketsReceived = r.retransmittedPacketsReceived || 0;
          out.keyFramesDecoded = r.keyFramesDecoded || 0;
          out.jitterBufferDelayMs = r.jitterBufferEmittedCount ? (1000 * r.jitterBufferDelay) / r.jitterBufferEmittedCount : null;
          // Running totals (seconds) of the receive side's stages, for figures over a window.
          out.totals = {
            jitterBufferDelay: r.jitterBufferDelay || 0, jitterBufferTargetDelay: r.jitterBufferTargetDelay || 0,
            jitterBufferEmittedCount: r.jitterBufferEmittedCount || 0, totalDecodeTime: r.totalDecodeTime || 0,
            totalProcessingDelay: r.totalProcessingDelay || 0, totalAssemblyTime: r.totalAssemblyTime || 0,
            framesAssembledFromMultiplePackets: r.framesAssembledFromMultiplePackets || 0, framesDecoded: r.framesDecoded || 0,
          };
        }
        if (r.type === 'inbound-rtp' && r.kind === 'audio') {
          out.audioPackets = r.packetsReceived || 0;
          out.audioSsrc = r.ssrc;
          out.audioCodec = byId[r.codecId] && byId[r.codecId].mimeType;
        }
        if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') {
          const l = byId[r.localCandidateId];
          const rc = byId[r.remoteCandidateId];
          out.selectedPair = { local: l && l.candidateType, remote: rc && rc.candidateType };
        }
      });
      const v = document.getElementById('video');
      out.videoWidth = v.videoWidth;
      out.videoHeight = v.videoHeight;
      out.channels = Object.fromEntries(Object.entries(this.channels).map(([k, c]) => [k, c.readyState]));
      return out;
    }

    close() {
      this.polling = false;
      if (this.pc) this.pc.close();
    }
  }

  window.ViewerPeer = ViewerPeer;

  // The transport the driver binds: window.__velkorPost(type, payloadText) and
  // window.__velkorPoll(after) -> signal records.
  window.bridgeTransport = {
    post: (type, payload) => window.__velkorPost(type, JSON.stringify(payload)),
    poll: (after) => window.__velkorPoll(after),
  };

  window.startViewer = async (config) => {
    window.viewer = new ViewerPeer({ ...config, transport: window.bridgeTransport });
    await window.viewer.start();
    return true;
  };
})();
