// The library: one tile per photo with its thumbnail, name and an agent badge while an agent
// round is open on it; photos dropped on the page or picked are uploaded and imported.
import { html, useEffect, useRef, useState } from './html.js';
import * as api from './api.js';

const thumbnailEdge = 256;

// Thumbnails by photo and revision, fetched one at a time so the service stays free for edits.
const thumbnails = new Map();
const queue = [];
let fetching = false;

function thumbnailKey(photo) {
  return `${photo.id}@${photo.revision}`;
}

function requestThumbnail(photo, done) {
  const key = thumbnailKey(photo);
  if (thumbnails.has(key)) return done(thumbnails.get(key));
  queue.push({ photo, key, done });
  pump();
}

async function pump() {
  if (fetching || !queue.length) return;
  fetching = true;
  const { photo, key, done } = queue.shift();
  try {
    if (!thumbnails.has(key)) {
      const result = await api.render({ command: 'preview', photo: photo.id, draft: true, format: 'jpeg', 'long-edge': thumbnailEdge });
      if (result) thumbnails.set(key, URL.createObjectURL(result.blob));
    }
    if (thumbnails.has(key)) done(thumbnails.get(key));
  } catch {
    // A photo that cannot be rendered keeps its placeholder; the tile still opens it.
  } finally {
    fetching = false;
    pump();
  }
}

export function LibraryView({ photos, onOpen, onUploaded, onError, onNotice }) {
  const [dragging, setDragging] = useState(false);
  const [uploading, setUploading] = useState(null);
  const picker = useRef(null);

  const uploadAll = async (files) => {
    const list = [...files];
    if (!list.length) return;
    const failures = [];
    let imported = 0;
    for (const [index, file] of list.entries()) {
      setUploading({ index: index + 1, count: list.length, name: file.name });
      try {
        const answer = await api.upload(file);
        imported += answer.photos?.length ?? 0;
        for (const failed of answer.failed ?? []) failures.push(failed.error);
      } catch (error) {
        failures.push(error.message);
      }
    }
    setUploading(null);
    onUploaded();
    if (imported) onNotice(`已导入 ${imported} 张照片`);
    if (failures.length) onError(new Error(failures.join('；')));
  };

  const drop = (event) => {
    event.preventDefault();
    setDragging(false);
    uploadAll(event.dataTransfer.files);
  };
  return html`
    <main class=${dragging ? 'library dragging' : 'library'} aria-label="图库"
      onDragOver=${(e) => { e.preventDefault(); setDragging(true); }}
      onDragLeave=${(e) => e.currentTarget === e.target && setDragging(false)}
      onDrop=${drop}>
      <header class="library-head">
        <h1>图库 <span class="count">${photos.length} 张</span></h1>
        <div class="tools">
          ${uploading && html`<span class="quiet" role="status">正在导入 ${uploading.index}/${uploading.count}：${uploading.name}</span>`}
          <button type="button" class="primary" onClick=${() => picker.current.click()}>导入照片…</button>
          <input ref=${picker} type="file" multiple hidden accept="image/*,.dng,.cr2,.cr3,.nef,.arw,.raf,.orf,.rw2,.pef,.srw"
            aria-label="选择要导入的照片" onChange=${(e) => { uploadAll(e.currentTarget.files); e.currentTarget.value = ''; }} />
        </div>
      </header>
      ${photos.length
        ? html`<ul class="grid">
            ${photos.map((photo) => html`<li key=${photo.id}><${Tile} photo=${photo} onOpen=${onOpen} /></li>`)}
          </ul>`
        : html`<div class="empty"><p>图库里还没有照片。</p><p>把照片拖到这里，或点「导入照片…」。</p></div>`}
      <div class="drop-hint" aria-hidden="true">松开即可导入</div>
    </main>`;
}

function Tile({ photo, onOpen }) {
  const [url, setUrl] = useState(thumbnails.get(thumbnailKey(photo)) ?? null);
  useEffect(() => {
    let live = true;
    requestThumbnail(photo, (u) => live && setUrl(u));
    return () => { live = false; };
  }, [photo.id, photo.revision]);
  return html`
    <button type="button" class="tile" onClick=${() => onOpen(photo.id)} aria-label=${`打开 ${photo.name}${photo.group ? '（代理正在调整）' : ''}`}>
      <span class="thumb">${url ? html`<img src=${url} alt="" />` : html`<span class="placeholder"></span>`}</span>
      <span class="tile-name">${photo.name}</span>
      ${photo.group && html`<span class="badge agent-badge">代理调整中</span>`}
      ${photo.isDirty && html`<span class="dirty" title="有未保存的修改">●</span>`}
    </button>`;
}
