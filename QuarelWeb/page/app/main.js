// The page: the library or one photo (the address says which), notices, the live channel to the
// server and the shortcut sheet.
import { html, render, useCallback, useEffect, useRef, useState } from './html.js';
import * as api from './api.js';
import { LibraryView } from './library.js';
import { PhotoEditor } from './editor.js';
import { ShortcutSheet, typing } from './shortcuts.js';

function openedPhoto() {
  const match = /^#\/photo\/([^/]+)$/.exec(location.hash);
  return match ? decodeURIComponent(match[1]) : null;
}

function App() {
  const [capabilities, setCapabilities] = useState(null);
  const [photos, setPhotos] = useState([]);
  const [revisions, setRevisions] = useState({});
  const [opened, setOpened] = useState(openedPhoto());
  const [notices, setNotices] = useState([]);
  const [connected, setConnected] = useState(true);
  const [sheet, setSheet] = useState(false);
  const [fatal, setFatal] = useState(null);
  const serial = useRef(0);

  const notify = useCallback((text, kind = 'info') => {
    const id = ++serial.current;
    setNotices((list) => [...list.slice(-3), { id, text, kind }]);
    setTimeout(() => setNotices((list) => list.filter((n) => n.id !== id)), kind === 'error' ? 12000 : 8000);
  }, []);
  const fail = useCallback((error) => notify(error?.message || String(error), 'error'), []);

  const loadPhotos = useCallback(async () => {
    try {
      setPhotos((await api.command('photos')).photos ?? []);
    } catch (error) {
      fail(error);
    }
  }, []);

  useEffect(() => {
    api.capabilities().then(setCapabilities, (error) => setFatal(error.message));
    loadPhotos();
    const source = api.events((event) => {
      setRevisions((known) => ({ ...known, ...event.revisions }));
      loadPhotos();
    }, setConnected);
    const route = () => setOpened(openedPhoto());
    window.addEventListener('hashchange', route);
    return () => {
      source.close();
      window.removeEventListener('hashchange', route);
    };
  }, []);

  useEffect(() => {
    const key = (event) => {
      if (event.key === '?' && !typing(event.target) && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        setSheet((open) => !open);
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

  const open = (id) => { location.hash = `#/photo/${encodeURIComponent(id)}`; };
  const back = useCallback(() => { location.hash = '#/'; }, []);

  let body;
  if (fatal) body = html`<main class="fatal" role="alert"><h1>无法打开编辑器</h1><p>${fatal}</p></main>`;
  else if (!capabilities) body = html`<p class="loading">正在载入岚映坊…</p>`;
  else if (opened) body = html`<${PhotoEditor} id=${opened} capabilities=${capabilities} revision=${revisions[opened]}
    onBack=${back} notify=${notify} fail=${fail} />`;
  else body = html`<${LibraryView} photos=${photos} onOpen=${open} onUploaded=${loadPhotos} onError=${fail} onNotice=${notify} />`;

  return html`
    ${body}
    <div class="notices">
      ${!connected && html`<div class="notice error" role="alert">与编辑服务的实时连接已断开，正在重新连接…</div>`}
      ${notices.map((n) => html`
        <div key=${n.id} class=${`notice ${n.kind}`} role=${n.kind === 'error' ? 'alert' : 'status'}
          onClick=${() => setNotices((list) => list.filter((x) => x.id !== n.id))}>${n.text}</div>`)}
    </div>
    <button type="button" class="help-button" aria-label="快捷键" title="快捷键 (?)" onClick=${() => setSheet(true)}>?</button>
    ${sheet && html`<${ShortcutSheet} onClose=${() => setSheet(false)} />`}`;
}

render(html`<${App} />`, document.getElementById('app'));
