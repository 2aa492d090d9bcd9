// The page's own state (`stateUI`) and how a push from the host changes it.
//
// Keys the host always sends keep their last value when a push lacks them or carries a value
// of the wrong kind. Keys the host leaves out when empty or false (build and update fields,
// `password_set`, `debug_logs`, `codec`) read as empty or false when absent.
import { mergePushedRecents, sameRecents } from './recents.js';

export function initialUI(storage) {
  return {
    received: false,
    agentId: '',
    agentStatus: '',
    agentError: '',
    logs: [],
    closePref: '',
    windowMode: 'full',
    theme: storage ? storage.theme() : null,
    recents: storage ? mergePushedRecents(null, storage.recents()) : [],
    recentsShowAll: false,
    buildVersion: '',
    buildNotes: '',
    updateAvailable: false,
    latestVersion: '',
    updateURL: '',
    updateNotes: '',
    updateSha: '',
    passwordSet: false,
    debugLogs: false,
    scaleMode: storage ? storage.scaleMode() : 'adaptive',
    qualityMode: storage ? storage.qualityMode() : 'smart',
    audioEnabled: storage ? storage.audioEnabled() : true,
    cursorVisible: storage ? storage.cursorVisible() : false,
    clipboardEnabled: storage ? storage.clipboardEnabled('') : true,
    wheelReverse: storage ? storage.wheelReverse('') : false,
    mouseSwap: storage ? storage.mouseSwap('') : false,
    codec: 'h264',
  };
}

export const normalizeCodec = (c) => (typeof c === 'string' && c.trim().toLowerCase() === 'base64' ? 'base64' : 'h264');

const str = (v, keep) => (typeof v === 'string' ? v : keep);
const optStr = (v) => (typeof v === 'string' ? v : '');

// The page state after the host pushed `state`; `storedRecents` is the list in storage.
// An absent or non-object state changes nothing.
export function mergeState(ui, state, storedRecents) {
  if (!state || typeof state !== 'object' || Array.isArray(state)) return ui;
  const next = { ...ui, received: true };
  next.agentId = str(state.agent_id, ui.agentId).trim();
  next.agentStatus = str(state.agent_status, ui.agentStatus).trim();
  next.agentError = str(state.agent_error, ui.agentError);
  if (Array.isArray(state.logs)) next.logs = state.logs.map((l) => String(l ?? ''));
  next.closePref = str(state.close_pref, ui.closePref).trim();
  const mode = optStr(state.window_mode).trim();
  if (mode) next.windowMode = mode;
  next.buildVersion = optStr(state.build_version);
  next.buildNotes = optStr(state.build_notes);
  next.updateAvailable = state.update_available === true;
  next.latestVersion = optStr(state.latest_version);
  next.updateURL = optStr(state.update_url);
  next.updateNotes = optStr(state.update_notes);
  next.updateSha = optStr(state.update_sha);
  next.passwordSet = state.password_set === true;
  next.debugLogs = state.debug_logs === true;
  next.codec = normalizeCodec(state.codec);
  const recents = mergePushedRecents(state.recents, storedRecents);
  // The same list keeps its identity, so the page neither stores nor redraws it again.
  next.recents = sameRecents(recents, ui.recents) ? ui.recents : recents;
  return next;
}
