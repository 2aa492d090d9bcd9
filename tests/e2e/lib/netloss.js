'use strict';
// Random loss of UDP packets to and from one port (the TURN server's: both relay legs) on the
// test's own loopback, with nftables. Only inside the private network namespace that
// run-isolated.sh makes: the host's rules are never touched. Packets are dropped on the
// receiving side (input hook), as on a real network: a drop on output would fail the sender's
// sendto with EPERM instead.
const { execFileSync } = require('child_process');

const TABLE = 'velkor_loss';

function nft(args) {
  execFileSync('nft', args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

// Drops `percent` % of the UDP packets from or to `port`. Answers `dropped()` and `remove()`.
function dropUdp(percent, port) {
  if (process.env.VELKOR_IN_NETNS !== '1') throw new Error('packet loss only inside the test network namespace');
  nft(['add', 'table', 'inet', TABLE]);
  nft(['add', 'chain', 'inet', TABLE, 'in', '{ type filter hook input priority 0; }']);
  // 100 % is every packet (numgen's comparison only takes 0-99).
  const pick = percent >= 100 ? [] : ['numgen', 'random', 'mod', '100', '<', String(percent)];
  for (const dir of ['sport', 'dport']) {
    nft(['add', 'rule', 'inet', TABLE, 'in', 'udp', dir, String(port), ...pick, 'counter', 'drop']);
  }
  return {
    dropped: () => {
      const out = execFileSync('nft', ['list', 'table', 'inet', TABLE]).toString();
      return [...out.matchAll(/counter packets (\d+)/g)].reduce((n, m) => n + Number(m[1]), 0);
    },
    remove: () => { try { nft(['delete', 'table', 'inet', TABLE]); } catch { } },
  };
}

module.exports = { dropUdp };
