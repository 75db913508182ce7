// A small element builder: h('a', {href: '/x', class: 'btn'}, 'text', child…).
// Attributes whose value is null, undefined or false are left out; `on*` functions
// become listeners; text children are text nodes, never HTML.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      el.addEventListener(name.slice(2).toLowerCase(), value);
    } else if (name === 'dataset') {
      Object.assign(el.dataset, value);
    } else if (name === 'value' && 'value' in el) {
      el.value = value;
    } else {
      el.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return el;
}

export function classes(...names) {
  return names.filter((n) => typeof n === 'string' && n.trim() !== '').join(' ') || null;
}

// The width class of an element of the 12-column grid.
export function colClass(col) {
  const n = Number(col);
  return 'col-' + (Number.isInteger(n) && n >= 1 && n <= 12 ? n : 12);
}
