// What the page's features share: the host bridge, storage, the tabs, the page state and the
// page functions other features call (connect, recents, dialogs, client log). Filled in by
// main.js at start; later features import it.
export const app = {
  host: null,
  storage: null,
  tabs: null,
  getUI: () => null,
  patchUI: () => {},
  connectTo: () => {},
  addRecent: () => {},
  setRecentThumb: () => {},
  displayName: (id) => id,
  logClient: () => {},
  openTab: () => {},
  // The password last typed on the home page (the session's password prompt starts with it).
  homePassword: () => '',
  // Session menu actions other features provide, by name: openFiles, startRecording,
  // stopRecording, screenshot, addToAddressBook; each gets { sid, peer, session }.
  sessionActions: {},
  // The agent's "sysinfo" of a session, for the address book: (agentId, payload).
  onSysinfo: null,
  // A session tab was opened (its address-book row is filled in): (tabId).
  onSessionOpened: null,
};
