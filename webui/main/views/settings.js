// The settings tab: four sections (profile, general, security, personalization); the one shown
// at open is the stored one.
import { cssURL, fromHTML, setText } from './dom.js';
import { passwordStrength, passwordAnswer } from '../core/validation.js';
import { createProfileSection } from './profile.js';
import iconProfile from '../../pictures/section_profile.svg';
import iconGeneral from '../../pictures/section_general.svg';
import iconSecurity from '../../pictures/section_security.svg';
import iconPersonalization from '../../pictures/section_personalization.svg';

const SECTIONS = [
  ['profile', 'Профиль', iconProfile],
  ['general', 'Общие', iconGeneral],
  ['security', 'Безопасность', iconSecurity],
  ['personalization', 'Персонализация', iconPersonalization],
];

export function createSettings({ host, storage, theme, getUI, patchUI }) {
  const view = fromHTML(`
    <section class="page settings">
      <div class="page-bar"><span class="chip">Настройки</span><span class="chip chip-status">online</span></div>
      <div class="settings-body">
        <nav class="settings-nav">
          <div class="settings-nav-title">Категории</div>
        </nav>
        <div class="settings-sections">
          <div class="settings-section" data-section="general">
            <div class="block">
              <div class="block-title">Закрытие приложения</div>
              <label class="check-row"><input id="setCloseTray" type="checkbox"><span>Сворачивать в трей при нажатии на крестик</span></label>
            </div>
            <div class="block">
              <div class="block-title">Диагностика</div>
              <label class="check-row"><input id="setDebugLogs" type="checkbox"><span>Включить отладочные логи</span></label>
              <div class="note">Используйте только при необходимости - может замедлять интерфейс.</div>
            </div>
          </div>
          <div class="settings-section" data-section="security">
            <div class="block">
              <div class="block-title">Пароль на подключение</div>
              <label class="field"><span class="field-label">Пароль</span>
                <span class="field-row"><input id="setPassword" class="input" type="password" placeholder="Минимум 8 символов" autocomplete="new-password">
                <span id="setPasswordStrength" class="chip chip-strength">Слабый</span></span></label>
              <label class="field"><span class="field-label">Подтверждение пароля</span>
                <span class="field-row"><input id="setPasswordConfirm" class="input" type="password" placeholder="Повторите пароль" autocomplete="new-password">
                <span id="setPasswordConfirmStrength" class="chip chip-strength">Слабый</span></span></label>
              <div class="note">Требования: заглавная, строчная, цифра, спецсимвол; минимум 8 символов.</div>
              <div class="actions"><button id="setPasswordSave" class="btn btn-primary" type="button">Сохранить</button>
                <span id="setPasswordStatus" class="chip">Пароль не задан</span></div>
            </div>
          </div>
          <div class="settings-section" data-section="personalization">
            <div class="block">
              <div class="block-title">Тема</div>
              <label class="field"><span class="field-label">Выберите тему</span>
                <select id="setTheme" class="input">
                  <option value="light">Светлая</option>
                  <option value="dark">Тёмная</option>
                </select></label>
            </div>
          </div>
        </div>
      </div>
    </section>`);
  const $ = (id) => view.querySelector('#' + id);
  const nav = view.querySelector('.settings-nav');
  const sectionsBox = view.querySelector('.settings-sections');

  const profile = createProfileSection({ host });
  sectionsBox.prepend(profile.view);

  for (const [id, title, icon] of SECTIONS) {
    const b = fromHTML(`<button class="settings-nav-item" type="button"><span class="nav-icon"></span><span></span></button>`);
    b.dataset.section = id;
    b.lastElementChild.textContent = title;
    b.firstElementChild.style.setProperty('--icon', cssURL(icon));
    b.addEventListener('click', () => {
      storage.setSettingsSection(id);
      show(id);
    });
    nav.appendChild(b);
  }

  function show(id) {
    for (const b of nav.querySelectorAll('.settings-nav-item')) b.classList.toggle('active', b.dataset.section === id);
    for (const s of sectionsBox.querySelectorAll('.settings-section')) s.hidden = s.dataset.section !== id;
  }
  show(storage.settingsSection());

  // General.
  // The check box only stores what the close button will do: the host's "remember_" words
  // keep the window open (the plain words would hide it or end the application right away).
  $('setCloseTray').addEventListener('change', (e) => {
    const choice = e.target.checked ? 'tray' : 'exit';
    patchUI({ closePref: choice });
    host.call('Close_choice', 'remember_' + choice, true);
  });
  $('setDebugLogs').addEventListener('change', (e) => {
    patchUI({ debugLogs: e.target.checked });
    host.call('Set_debug_logs', e.target.checked);
  });

  // Security: the host checks the password; the page only shows how strong it looks.
  let heldAnswer = '';
  const strength = (input, chip) => {
    const s = passwordStrength(input.value);
    setText(chip, s.text);
    chip.classList.toggle('ok', s.ok);
  };
  for (const [inp, chip] of [['setPassword', 'setPasswordStrength'], ['setPasswordConfirm', 'setPasswordConfirmStrength']]) {
    $(inp).addEventListener('input', () => {
      heldAnswer = '';
      strength($(inp), $(chip));
    });
  }
  $('setPasswordSave').addEventListener('click', async () => {
    let text;
    try {
      const answer = await host.invoke('Set_password', $('setPassword').value, $('setPasswordConfirm').value);
      const a = passwordAnswer(answer);
      if (a.passwordSet !== null) patchUI({ passwordSet: a.passwordSet });
      text = a.text === 'ok' ? '' : a.text;
    } catch {
      text = 'Ошибка';
    }
    heldAnswer = text;
    render(getUI());
  });

  // Personalization.
  $('setTheme').addEventListener('change', (e) => theme.choose(e.target.value));

  function render(ui) {
    $('setCloseTray').checked = ui.closePref === 'tray';
    $('setDebugLogs').checked = ui.debugLogs;
    const status = $('setPasswordStatus');
    setText(status, heldAnswer || (ui.passwordSet ? 'Пароль установлен' : 'Пароль не задан'));
    status.classList.toggle('ok', !heldAnswer && ui.passwordSet);
    const sel = $('setTheme');
    const value = theme.selectValue();
    if (sel.value !== value) sel.value = value;
  }

  profile.load();
  return { view, render, show };
}
