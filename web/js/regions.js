// The regions of a page on the 12-column grid, each drawn by its component type.
import { h, classes, colClass } from './dom.js';
import { appHref } from './api.js';
import { buttonElement, formElement } from './form.js';

// Rewrites the application links of server HTML ("/content/…") to the front-end's
// addresses, so that they also work when opened in a new tab.
export function rewriteLinks(root) {
  for (const a of root.querySelectorAll('a[href]')) {
    const href = a.getAttribute('href');
    const to = appHref(href);
    if (to !== href) {
      a.dataset.link = href;
      a.setAttribute('href', to);
    }
  }
}

function link(href, attrs, ...children) {
  if (!href) return h('span', attrs, ...children);
  return h('a', { ...attrs, href: appHref(href), dataset: { link: href } }, ...children);
}

function listItems(items, depth = 0) {
  return h('ul', { class: depth ? 'nav-sub' : 'nav-list' }, (items || []).map((e) => h('li', {
    class: classes(e.separated ? 'separated' : null, e.current ? 'current' : null),
  },
  link(e.href, { title: e.tooltip || null, 'aria-current': e.current ? 'page' : null },
    e.icon ? h('span', { class: 'icon', 'data-icon': e.icon, 'aria-hidden': 'true' }) : null,
    h('span', { class: 'label' }, e.name),
    e.badge ? h('span', { class: 'badge' }, e.badge) : null),
  e.description ? h('span', { class: 'description' }, e.description) : null,
  e.children && e.children.length ? listItems(e.children, depth + 1) : null)));
}

// Navigation lists of the page (bar, menu, PAGE_NAV regions).
export function navigationList(items) {
  return listItems(items);
}

const components = {
  FORM: (r, ctx) => formElement(r, ctx.values, ctx),

  HTML_TEXT: (r) => {
    const div = h('div', { class: 'html-text' });
    // The application's own HTML, written by its developers' SQL or text.
    div.innerHTML = (r.data && r.data.text) || '';
    rewriteLinks(div);
    return div;
  },

  CARDS: (r) => {
    const d = r.data || {};
    const columns = Math.min(Math.max(parseInt(d.columns, 10) || 3, 1), 6);
    return h('ul', { class: classes('cards', d.theme ? 'theme-' + d.theme : null), style: '--columns:' + columns },
      (d.items || []).map((c) => h('li', { class: 'card', style: c.color ? '--card-color:' + c.color : null },
        link(c.href, { class: 'card-link' },
          c.icon ? h('span', { class: 'icon', 'data-icon': c.icon, 'aria-hidden': 'true' }) : null,
          h('span', { class: 'card-title' }, c.title || ''),
          c.text ? h('span', { class: 'card-text' }, c.text) : null))));
  },

  WIZARD: (r) => {
    const d = r.data || {};
    const s = d.settings || {};
    return h('ol', { class: classes('wizard', s.orientation ? 'wizard-' + String(s.orientation).toLowerCase() : null) },
      (d.wizard || []).map((step, k) => h('li', { class: classes('step', step.current ? 'current' : null) },
        (s.clickable && !step.current ? link : (href, attrs, ...c) => h('span', attrs, ...c))(
          step.href, { 'aria-current': step.current ? 'step' : null },
          h('span', { class: 'step-number' }, String(k + 1)),
          s.labelDisplay === 'NONE' ? null : h('span', { class: 'step-text' }, step.text)))));
  },

  BREADCRUMBS: (r) => h('nav', { class: 'breadcrumbs', 'aria-label': r.title || 'Breadcrumb' },
    h('ol', {}, ((r.data && r.data.breadcrumbs) || []).map((c) => h('li', {},
      c.current || !c.href ? h('span', { 'aria-current': c.current ? 'page' : null }, c.text) : link(c.href, {}, c.text))))),

  PAGE_NAV: (r) => h('nav', { class: 'page-nav', 'aria-label': r.title || 'Navigation' },
    listItems((r.data && r.data.items) || [])),

  TABS: (r, ctx) => tabs(r, ctx),
  WRAPPER: (r, ctx) => childGrid(r.childrens, ctx),
  BUTTONS: (r, ctx) => childGrid(r.childrens, ctx),
};

// Containers draw their children themselves.
const containers = new Set(['TABS', 'WRAPPER', 'BUTTONS']);

function tabs(r, ctx) {
  const children = r.childrens || [];
  const base = 'tabs-' + (r.id || r.uid || Math.random().toString(36).slice(2));
  const list = h('div', { class: 'tab-list', role: 'tablist' });
  const panels = [];
  const select = (k, focus) => {
    [...list.children].forEach((t, i) => {
      t.setAttribute('aria-selected', i === k ? 'true' : 'false');
      t.tabIndex = i === k ? 0 : -1;
      panels[i].hidden = i !== k;
    });
    if (focus) list.children[k].focus();
  };
  children.forEach((child, k) => {
    list.append(h('button', {
      type: 'button', role: 'tab', id: base + '-tab-' + k, 'aria-controls': base + '-panel-' + k,
      onclick: () => select(k, false),
      onkeydown: (e) => {
        if (e.key === 'ArrowRight') select((k + 1) % children.length, true);
        if (e.key === 'ArrowLeft') select((k - 1 + children.length) % children.length, true);
      },
    }, child.title || child.id || 'Tab ' + (k + 1)));
    panels.push(h('div', { role: 'tabpanel', id: base + '-panel-' + k, 'aria-labelledby': base + '-tab-' + k },
      regionElement({ ...child, showHeader: false, col: 12 }, ctx)));
  });
  const el = h('div', { class: 'tabs' }, list, panels);
  if (children.length) select(Math.max(0, children.findIndex((c) => c.active === true)), false);
  return el;
}

function placeholder(r) {
  return h('div', { class: 'placeholder', role: 'note' },
    'Region type ', h('code', {}, r.component || 'unknown'), ' is not drawn by this front-end yet.');
}

function childGrid(children, ctx) {
  return h('div', { class: 'grid' }, (children || []).map((c) => regionElement(c, ctx)));
}

let headingSerial = 0;

// One region: the header with its title and top buttons, the component, the children,
// the bottom buttons.
export function regionElement(r, ctx) {
  if (r.gutter) return h('div', { class: classes('gutter', colClass(r.col)), 'aria-hidden': 'true' });
  const type = r.component || '';
  const draw = components[type];
  const buttons = r.buttons || [];
  const top = buttons.filter((b) => b.position === 'TOP');
  const bottom = buttons.filter((b) => b.position !== 'TOP');
  const headingId = 'region-title-' + ++headingSerial;
  const showTitle = r.showHeader && r.title;
  let body;
  try {
    body = draw ? draw(r, ctx) : placeholder(r);
  } catch (e) {
    console.error('region', r.id, e);
    body = h('p', { class: 'message error' }, 'This region could not be drawn: ' + e.message);
  }
  const content = h('div', { class: classes('region-body', r.componentClass) }, body,
    !containers.has(type) && r.childrens && r.childrens.length ? childGrid(r.childrens, ctx) : null);
  const section = h('section', {
    class: classes('region', colClass(r.col), 'comp-' + type.toLowerCase(), r.class,
      r.settings && r.settings.labels ? 'labels-' + r.settings.labels : null),
    id: r.id || null, 'aria-labelledby': showTitle ? headingId : null, dataset: { component: type },
  });
  if (showTitle || top.length) {
    const head = h('div', { class: 'region-head' },
      showTitle ? h('h2', { id: headingId }, r.title) : h('span'),
      top.length ? h('div', { class: 'buttons' }, top.map((b) => buttonElement(b, ctx))) : null);
    if (r.toggle === true) {
      // A region that can be folded: its header is the switch.
      const toggle = h('button', { type: 'button', class: 'region-toggle', 'aria-expanded': 'true',
        'aria-label': 'Show or hide ' + (r.title || 'region') }, '▾');
      toggle.addEventListener('click', () => {
        const open = toggle.getAttribute('aria-expanded') !== 'true';
        toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
        content.hidden = !open;
      });
      head.prepend(toggle);
      if (r.active === false) {
        toggle.setAttribute('aria-expanded', 'false');
        content.hidden = true;
      }
    }
    section.append(head);
  }
  section.append(content);
  if (bottom.length) section.append(h('div', { class: 'buttons buttons-bottom' }, bottom.map((b) => buttonElement(b, ctx))));
  return section;
}

// The regions of one position.
export function positionElement(name, regions, ctx) {
  if (!regions || regions.length === 0) return null;
  return h('div', { class: classes('grid', 'position', 'position-' + name) }, regions.map((r) => regionElement(r, ctx)));
}
