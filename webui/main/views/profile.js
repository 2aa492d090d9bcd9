// The operator's profile in the settings: avatar, names and nickname, kept by the host.
import { fromHTML } from './dom.js';
import avatarLight from '../../pictures/avatar_default_light.svg';
import avatarDark from '../../pictures/avatar_default_dark.svg';

const FIELDS = [
  ['last_name', 'Фамилия', 'Введите фамилию'],
  ['first_name', 'Имя', 'Введите имя'],
  ['middle_name', 'Отчество', 'Введите отчество'],
  ['nickname', 'Никнейм', 'Введите никнейм'],
];

export function createProfileSection({ host }) {
  const view = fromHTML(`
    <div class="settings-section" data-section="profile">
      <div class="block profile">
        <div class="avatar-row">
          <div id="profileAvatarBox" class="avatar-box">
            <img id="profileAvatar" alt="" hidden>
            <span id="profileNoAvatar" class="muted">Нет аватара</span>
          </div>
          <button id="profileAvatarButton" class="btn" type="button">Загрузить аватар</button>
          <input id="profileAvatarFile" type="file" accept="image/*" hidden>
        </div>
        <div class="profile-fields"></div>
        <div class="actions"><button id="profileSave" class="btn btn-primary" type="button">Сохранить</button>
          <span id="profileStatus" class="chip">-</span></div>
      </div>
    </div>`);
  const $ = (id) => view.querySelector('#' + id);
  const fields = view.querySelector('.profile-fields');
  for (const [key, label, placeholder] of FIELDS) {
    const f = fromHTML(`<label class="field"><span class="field-label"></span><input class="input" type="text" autocomplete="off"></label>`);
    f.firstElementChild.textContent = label;
    const input = f.lastElementChild;
    input.id = 'profile_' + key;
    input.placeholder = placeholder;
    fields.appendChild(f);
  }
  const status = (text) => {
    $('profileStatus').textContent = text;
  };

  const img = $('profileAvatar');
  // A picture that does not decode shows the default one.
  img.addEventListener('error', () => {
    const fallback = document.documentElement.dataset.theme === 'dark' ? avatarDark : avatarLight;
    if (img.getAttribute('src') !== fallback) img.setAttribute('src', fallback);
  });
  function showAvatar(dataURL) {
    const has = typeof dataURL === 'string' && dataURL.trim() !== '';
    img.hidden = !has;
    $('profileNoAvatar').hidden = has;
    if (has) img.setAttribute('src', dataURL.trim());
    else img.removeAttribute('src');
  }

  $('profileAvatarButton').addEventListener('click', () => $('profileAvatarFile').click());
  $('profileAvatarFile').addEventListener('change', (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = '';
    if (!file) return;
    const reader = new FileReader();
    reader.onload = async () => {
      const url = String(reader.result || '');
      showAvatar(url);
      try {
        const answer = await host.invoke('Profile_avatar_save', url);
        status(answer === 'ok' ? 'Аватар обновлен' : String(answer || 'Ошибка'));
      } catch {
        status('Ошибка');
      }
    };
    reader.onerror = () => status('Ошибка');
    reader.readAsDataURL(file);
  });

  $('profileSave').addEventListener('click', async () => {
    const payload = {};
    for (const [key] of FIELDS) payload[key] = $('profile_' + key).value.trim();
    try {
      const answer = await host.invoke('Profile_save', JSON.stringify(payload));
      status(answer === 'ok' ? 'Сохранено' : String(answer || 'Ошибка'));
    } catch {
      status('Ошибка');
    }
  });

  return {
    view,
    async load() {
      let p = null;
      try {
        const text = await host.invoke('Profile_load');
        p = typeof text === 'string' ? JSON.parse(text) : text;
      } catch {
        p = null;
      }
      if (!p || typeof p !== 'object') p = {};
      const str = (v) => (typeof v === 'string' ? v : '');
      for (const [key] of FIELDS) $('profile_' + key).value = str(p[key]);
      showAvatar(str(p.avatar_data));
      status(str(p.first_name).trim() || str(p.last_name).trim() || str(p.nickname).trim() ? 'Данные загружены' : '-');
    },
  };
}
