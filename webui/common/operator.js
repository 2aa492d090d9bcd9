// The operator card shared by the incoming-request window and the session banner: the host
// calls the returned function with {title, subtitle, initial, avatar} when it knows more.
export function makeOperatorUpdate(doc) {
  return function update(data) {
    if (!data) return;
    const nameEl = doc.getElementById('nameEl');
    const subEl = doc.getElementById('subEl');
    const box = doc.getElementById('avatarBox');
    if (data.title) nameEl.textContent = data.title;
    const sub = data.subtitle || '';
    subEl.textContent = sub;
    subEl.style.display = sub ? '' : 'none';
    box.textContent = '';
    if (data.avatar) {
      const img = doc.createElement('img');
      img.alt = '';
      img.src = data.avatar;
      box.appendChild(img);
    } else {
      const span = doc.createElement('span');
      span.className = 'avatar-initial';
      span.textContent = data.initial || '?';
      box.appendChild(span);
    }
  };
}

// Calls a host function bound into the page, when the page has it.
export function callHost(name, ...args) {
  if (typeof window[name] === 'function') window[name](...args);
}
