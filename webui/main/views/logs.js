// The application log tab: the pushed lines, copy and save.
import { fromHTML } from './dom.js';
import { joinLogs } from '../core/shown.js';
import { copyText, downloadText } from './clipboard.js';

export const LOGS_FILE = 'velkor_logs.txt';

export function createLogs({ host, getUI }) {
  const view = fromHTML(`
    <section class="page logs">
      <div class="page-bar"><span class="chip">Логи приложения</span><span class="chip chip-status">online</span></div>
      <pre id="logsBox" class="log-box"></pre>
      <div class="actions">
        <button id="logsCopy" class="btn" type="button">Скопировать логи</button>
        <button id="logsSave" class="btn" type="button">Сохранить в файл</button>
      </div>
    </section>`);
  const box = view.querySelector('#logsBox');
  view.querySelector('#logsCopy').addEventListener('click', () => copyText(joinLogs(getUI().logs)));
  // The desktop writes the file itself (its page engine keeps no downloads); a page without
  // that host function offers the file as a download.
  view.querySelector('#logsSave').addEventListener('click', () => {
    const lines = getUI().logs;
    if (host.has('Save_logs')) host.call('Save_logs', lines);
    else downloadText(LOGS_FILE, joinLogs(lines));
  });

  let shown = null;
  return {
    view,
    render(ui) {
      const text = joinLogs(ui.logs);
      if (text === shown) return;
      shown = text;
      box.textContent = text;
      box.scrollTop = box.scrollHeight;
    },
  };
}
