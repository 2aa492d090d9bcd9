// The one way into the host. A call names the binding by its `goapi` key ("Close_choice") or
// by its global name ("goapi_update_agent"); the key in `window.goapi` is tried first, the
// global function second, so the page works whether or not the host made `window.goapi`.
// Nothing is looked up ahead of time: the host may define its functions after the page loads.
import { BINDINGS } from './bindings.js';

const byName = new Map();
for (const [global, key] of BINDINGS) {
  const entry = { global, key };
  byName.set(global, entry);
  if (key) byName.set(key, entry);
}

export class HostMissing extends Error {
  constructor(name) {
    super('host function missing: ' + name);
    this.name = 'HostMissing';
  }
}

export function createHost(scope) {
  function find(name) {
    const entry = byName.get(name) || { global: name, key: null };
    const table = scope.goapi;
    if (entry.key && table && typeof table[entry.key] === 'function') return table[entry.key];
    if (typeof scope[entry.global] === 'function') return scope[entry.global];
    return null;
  }

  return {
    has(name) {
      return find(name) !== null;
    },
    // Resolves with the host's answer; rejects with HostMissing or the host's error.
    async invoke(name, ...args) {
      const fn = find(name);
      if (!fn) throw new HostMissing(name);
      return fn(...args);
    },
    // Resolves with the host's answer, or undefined when the function is missing or failed.
    async call(name, ...args) {
      try {
        return await this.invoke(name, ...args);
      } catch (e) {
        if (!(e instanceof HostMissing) && scope.console) scope.console.warn('host call ' + name + ':', e);
        return undefined;
      }
    },
  };
}

export const host = createHost(globalThis);
