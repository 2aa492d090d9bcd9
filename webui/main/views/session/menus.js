// The menus of the session bar: what each holds, in order. Kinds: `head` (a heading), `sep`,
// `inert` (shown dimmed, no action), `action`, `radio` (group + value), `check` (option),
// `sub` (a submenu of radio items).
export const TOOLS = [
  { key: 'tools', title: 'Инструменты', icon: 'VIEWER_TOOLS_ICON', glyph: '⚙' },
  { key: 'screen', title: 'Экран', icon: 'VIEWER_SCREEN_ICON', glyph: '▣' },
  { key: 'input', title: 'Управление', icon: 'VIEWER_INPUT_ICON', glyph: '⌨' },
  { key: 'chat', title: 'Чат', icon: 'VIEWER_CHAT_ICON', glyph: '✉' },
  { key: 'record', title: 'Запись', icon: 'VIEWER_RECORD_ICON', glyph: '●' },
  { key: 'end', title: 'Завершить', icon: 'VIEWER_CLOSE_ICON', glyph: '×' },
];

const inert = (text) => ({ kind: 'inert', text });
const SEP = { kind: 'sep' };

export const MENUS = {
  tools: [
    { kind: 'head', text: 'Сеанс' },
    inert('Пароль входа в ОС'),
    { kind: 'action', text: 'Передать файлы', action: 'openFiles' },
    inert('Просмотр камеры'),
    inert('Терминал (beta)'),
    inert('TCP-туннелирование'),
    SEP,
    inert('Вставить Ctrl+Alt+Del'),
    inert('Перезагрузить удалённое устройство'),
    inert('Заблокировать учётную запись'),
    inert('Заблокировать ввод на удалённом устройстве'),
    inert('Переключить стороны'),
  ],
  screen: [
    { kind: 'head', text: 'Настроить окно' },
    { kind: 'radio', group: 'scale', value: 'original', text: 'Оригинальный масштаб' },
    { kind: 'radio', group: 'scale', value: 'adaptive', text: 'Адаптивный масштаб' },
    { kind: 'radio', group: 'scale', value: 'stretch', text: 'Пользовательский масштаб' },
    SEP,
    { kind: 'head', text: 'Качество изображения' },
    {
      kind: 'sub', text: 'Кодек', items: [
        { kind: 'radio', group: 'codec', value: 'h264', text: 'H.264 (по умолчанию)' },
        { kind: 'radio', group: 'codec', value: 'base64', text: 'Base64' },
      ],
    },
    inert('Разрешение'),
    {
      kind: 'sub', text: 'Качество', items: [
        { kind: 'radio', group: 'quality', value: 'smart', text: 'Умный режим' },
        { kind: 'radio', group: 'quality', value: 'quality', text: 'Качество' },
        { kind: 'radio', group: 'quality', value: 'balance', text: 'Баланс' },
        { kind: 'radio', group: 'quality', value: 'economy', text: 'Эконом' },
      ],
    },
    SEP,
    { kind: 'check', option: 'muted', text: 'Отключить звук' },
    { kind: 'check', option: 'clipboardOff', text: 'Отключить буфер обмена' },
    inert('Заблокировать учётную запись после сеанса'),
    { kind: 'check', option: 'allDisplays', text: 'Использовать все дисплеи' },
  ],
  input: [
    inert('Режим сопоставления'),
    inert('Режим перевода beta'),
    SEP,
    { kind: 'check', option: 'cursor', text: 'Показывать курсор пользователя' },
    { kind: 'check', option: 'wheelReverse', text: 'Реверсировать колесо мыши' },
    { kind: 'check', option: 'swap', text: 'Поменять местами ЛКМ/ПКМ' },
  ],
  chat: [inert('Текстовый чат'), inert('Голосовой вызов')],
  record: [
    { kind: 'action', text: 'Начать запись', action: 'startRecording' },
    { kind: 'action', text: 'Остановить запись', action: 'stopRecording' },
    { kind: 'action', text: 'Сделать снимок экрана', action: 'screenshot' },
  ],
  end: [{ kind: 'action', text: 'Завершить сеанс', action: 'close' }],
};
