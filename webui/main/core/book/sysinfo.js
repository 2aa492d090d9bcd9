// The agent's "sysinfo" signal as the book takes it.
import { findAgent } from './ops.js';

const FIELDS = [
  ['system_os', 'os'],
  ['system_cpu', 'cpu'],
  ['system_ram', 'ram'],
  ['system_ip', 'ip'],
  ['system_type', 'type'],
];

const text = (v) => (typeof v === 'string' ? v.trim() : '');

// The screenshot as a data URL: a picture that is not one yet is wrapped with its MIME type
// (else "image/jpeg"). '' when there is none.
export function shotURL(payload) {
  const shot = text(payload && payload.shot);
  if (!shot) return '';
  if (shot.startsWith('data:')) return shot;
  return 'data:' + (text(payload.shot_mime) || 'image/jpeg') + ';base64,' + shot;
}

// The book's values of a payload: each key's long name, else its short one; '' when absent.
export function sysinfoValues(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const out = {};
  for (const [long, short] of FIELDS) out[long] = text(p[long]) || text(p[short]);
  out.shot = shotURL(p);
  return out;
}

// Updates an agent already in the book: every non-empty value that differs replaces the
// stored one. Answers whether anything changed.
export function applySysinfo(book, agentId, payload, now) {
  const a = findAgent(book, String(agentId ?? '').trim());
  if (!a) return false;
  let changed = false;
  for (const [key, value] of Object.entries(sysinfoValues(payload))) {
    if (value && value !== a[key]) {
      a[key] = value;
      changed = true;
    }
  }
  if (changed) a.updated_at = now;
  return changed;
}
