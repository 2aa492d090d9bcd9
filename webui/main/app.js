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
};
