// The home tab: this workplace's ID, the connect form, the agent's version and update, and the
// recent sessions below.
import { fromHTML, setText, setShown } from './dom.js';
import { agentIdText, orDash, updateLine } from '../core/shown.js';
import { idDigits, idKeyAllowed, pasteIntoId } from '../core/validation.js';
import { copyText } from './clipboard.js';

const COPIED_MS = 1200;

export function createHome({ host, getUI, connectTo, recentsPanel }) {
  const view = fromHTML(`
    <section class="home">
      <div class="home-panels">
        <div class="panel" id="panelWorkplace">
          <div class="panel-title">Это рабочее место</div>
          <div id="myAgentId" class="agent-id" title="">...</div>
          <div id="myAgentIdCopied" class="hint" hidden>ID скопирован</div>
        </div>
        <div class="panel" id="panelConnect">
          <div class="panel-title">Подключиться к клиенту</div>
          <input id="connectId" class="input" type="text" inputmode="numeric" maxlength="6"
                 placeholder="Введите 6-значный ID" autocomplete="off">
          <input id="connectPassword" class="input" type="password" placeholder="Пароль (если требуется)"
                 autocomplete="new-password">
          <button id="connectButton" class="btn btn-primary" type="button">Подключиться</button>
        </div>
        <div class="panel" id="panelAgent">
          <div class="panel-title">Статус агента</div>
          <div class="kv"><span class="k">Текущая версия</span><span id="homeVersion" class="v">-</span></div>
          <div id="updateLine" class="update-line">Проверка обновлений...</div>
          <div id="updateOffer" class="update-offer" hidden>
            <button id="updateButton" class="btn btn-primary" type="button">Обновиться</button>
            <span id="updateNotes" class="muted"></span>
          </div>
          <div id="updateMessage" class="muted"></div>
        </div>
      </div>
      <div class="panel panel-recents" id="panelRecents">
        <div class="panel-head">
          <div class="panel-title">История сеансов</div>
          <button id="recentsToggle" class="btn btn-small" type="button">Показать все</button>
        </div>
        <div id="recentsGrid" class="recents-grid"></div>
      </div>
    </section>`);

  const $ = (id) => view.querySelector('#' + id);
  const idField = $('connectId');
  const pwField = $('connectPassword');
  let copiedTimer = 0;

  $('myAgentId').addEventListener('click', async () => {
    const id = agentIdText(getUI());
    if (id === '-' || id === '...') return;
    await copyText(id);
    $('myAgentIdCopied').hidden = false;
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => {
      $('myAgentIdCopied').hidden = true;
    }, COPIED_MS);
  });

  // The ID field keeps digits only, at most six.
  idField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      connect();
    } else if (!idKeyAllowed(e)) {
      e.preventDefault();
    }
  });
  idField.addEventListener('input', () => {
    const clean = idDigits(idField.value);
    if (clean !== idField.value) idField.value = clean;
  });
  idField.addEventListener('paste', (e) => {
    e.preventDefault();
    const pasted = (e.clipboardData || window.clipboardData).getData('text');
    idField.value = pasteIntoId(idField.value, idField.selectionStart, idField.selectionEnd, pasted);
  });
  pwField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') connect();
  });

  const connect = () => connectTo(idField.value, { addRecent: true });
  $('connectButton').addEventListener('click', connect);

  $('updateButton').addEventListener('click', async () => {
    const msg = $('updateMessage');
    if (!host.has('goapi_update_agent')) {
      msg.textContent = 'Не поддерживается';
      return;
    }
    msg.textContent = 'Скачивание обновления...';
    try {
      const answer = await host.invoke('goapi_update_agent');
      msg.textContent = typeof answer === 'string' && answer ? answer : 'Готово';
    } catch {
      msg.textContent = 'Ошибка обновления';
    }
  });

  recentsPanel.mount({ panel: $('panelRecents'), grid: $('recentsGrid'), toggle: $('recentsToggle') });

  return {
    view,
    // The password typed on the home tab (for the session prompt, recents and address book).
    password: () => pwField.value,
    render(ui) {
      const id = $('myAgentId');
      setText(id, agentIdText(ui));
      id.classList.toggle('copyable', ui.received && !!ui.agentId);
      setText($('homeVersion'), orDash(ui.buildVersion));
      const line = updateLine(ui);
      setText($('updateLine'), line.text);
      setShown($('updateOffer'), line.offer);
      setText($('updateNotes'), line.offer ? ui.updateNotes : '');
    },
  };
}
