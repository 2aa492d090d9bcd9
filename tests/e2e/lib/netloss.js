'use strict';
// Random loss of UDP packets on the test's own loopback, with nftables. Only inside the private
// network namespace that run-isolated.sh makes: the host's rules are never touched.
const { execFileSync } = require('child_process');

const TABLE = 'velkor_loss';

function nft(args) {
  execFileSync('nft', args, { stdio: ['ignore', 'pipe', 'pipe'] });
}

// Drops `percent` % of all UDP packets (each direction of every relay leg). Answers `remove()`.
function dropUdp(percent) {
  if (process.env.VELKOR_IN_NETNS !== '1') throw new Error('packet loss only inside the test network namespace');
  nft(['add', 'table', 'inet', TABLE]);
  nft(['add', 'chain', 'inet', TABLE, 'out', '{ type filter hook output priority 0; }']);
  nft(['add', 'rule', 'inet', TABLE, 'out', 'meta', 'l4proto', 'udp', 'numgen', 'random', 'mod', '100', '<', String(percent), 'counter', 'drop']);
  return {
    dropped: () => {
      const out = execFileSync('nft', ['list', 'table', 'inet', TABLE]).toString();
      const m = /counter packets (\d+)/.exec(out);
      return m ? Number(m[1]) : 0;
    },
    remove: () => { try { nft(['delete', 'table', 'inet', TABLE]); } catch { } },
  };
}

module.exports = { dropUdp };
