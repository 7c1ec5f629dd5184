// The picture: fitted to the window, or at 1:1 with pan. At 1:1 the visible part is rendered
// exactly with a region, 20 % larger than the view so short pans need no new render; the fitted
// frame stays beneath it, scaled, until the region comes. Before/after shows the original while
// `\` is held, or beside a draggable divider, at the same zoom.
import { html, useEffect, useMemo, useRef, useState, useLayoutEffect } from './html.js';
import { FrameChannel, draftEdge, fullSize } from './frames.js';

const regionMargin = 0.2;
const fitPadding = 12;

export function PhotoView({ photo, draft, extra, clipping, split, original, view, onView, onVisible, onFitFrame, onError, children }) {
  const box = useRef(null);
  const canvas = useRef(null);
  const [area, setArea] = useState({ width: 0, height: 0 });
  const [size, setSize] = useState(null);
  const [splitAt, setSplitAt] = useState(0.5);
  const state = useRef(null);
  const [, setTick] = useState(0);
  const visibleSaid = useRef('');

  // Frames and channels live as long as the photo is open.
  if (!state.current || state.current.photo !== photo.id) {
    state.current?.close();
    state.current = new FrameSet(photo.id, () => redrawRef.current(), () => setTick((t) => t + 1),
      (frame) => onFitFrameRef.current?.(frame), (e) => onErrorRef.current?.(e));
  }
  const redrawRef = useRef(null);
  redrawRef.current = redraw;
  const onFitFrameRef = useRef(onFitFrame);
  const onErrorRef = useRef(onError);
  onFitFrameRef.current = onFitFrame;
  onErrorRef.current = onError;
  useEffect(() => () => state.current?.close(), []);

  useLayoutEffect(() => {
    const observer = new ResizeObserver(([entry]) => {
      const { width, height } = entry.contentRect;
      setArea({ width: Math.round(width), height: Math.round(height) });
    });
    observer.observe(box.current);
    return () => observer.disconnect();
  }, []);

  const rotation = photo.values?.rotation ?? 0;
  // What the picture is made of: a new revision that leaves the layers as they were (an agent's
  // begin, a record's name) needs no new render.
  // Hiding a layer changes the picture without a new revision.
  const content = useMemo(() => JSON.stringify([photo.layers ?? photo.values ?? {}, extra?.view]), [photo, extra?.view]);
  useEffect(() => {
    setSize(null);
    if (view.mode !== 'actual') return;
    let live = true;
    fullSize(photo).then((s) => live && setSize(s), (e) => live && onError(e));
    return () => { live = false; };
  }, [photo.id, rotation, view.mode === 'actual']);

  const dpr = window.devicePixelRatio || 1;
  const geometry = (fitted = view.mode !== 'actual') => {
    const cw = Math.round(area.width * dpr), ch = Math.round(area.height * dpr);
    const frames = state.current.frames;
    const aspect = size ? size.width / size.height : frames.edited.fit ? frames.edited.fit.bitmap.width / frames.edited.fit.bitmap.height : 0;
    if (!cw || !ch || !aspect) return null;
    if (!fitted && size) {
      return { cw, ch, x: cw / 2 - view.cx * size.width, y: ch / 2 - view.cy * size.height, w: size.width, h: size.height, actual: true };
    }
    const pad = fitPadding * dpr;
    const w = Math.min(cw - 2 * pad, (ch - 2 * pad) * aspect);
    const h = w / aspect;
    return { cw, ch, x: (cw - w) / 2, y: (ch - h) / 2, w, h, actual: false };
  };

  function fitEdge() {
    const fitted = geometry(true);
    return Math.min(4096, Math.ceil(fitted ? Math.max(fitted.w, fitted.h) : Math.max(area.width, area.height) * dpr));
  }

  function redraw() {
    const element = canvas.current;
    const g = geometry();
    if (!element || !g) return;
    if (element.width !== g.cw) element.width = g.cw;
    if (element.height !== g.ch) element.height = g.ch;
    const context = element.getContext('2d');
    context.clearRect(0, 0, g.cw, g.ch);
    context.imageSmoothingQuality = 'high';
    const frames = state.current.frames;
    const before = frames.original.fit ? frames.original : frames.edited;
    if (original) {
      paint(context, before, g);
    } else if (split) {
      const cut = Math.round(splitAt * g.cw);
      context.save();
      context.beginPath();
      context.rect(0, 0, cut, g.ch);
      context.clip();
      paint(context, before, g);
      context.restore();
      context.save();
      context.beginPath();
      context.rect(cut, 0, g.cw - cut, g.ch);
      context.clip();
      paint(context, frames.edited, g);
      context.restore();
    } else {
      paint(context, frames.edited, g);
    }
  }

  // What to ask for: the fitted frame always (drafts only while fitted), the region at 1:1,
  // the original's frames only while before/after shows them.
  useEffect(() => {
    const set = state.current;
    const g = geometry();
    const edge = fitEdge();
    if (!edge) return;
    const tag = { photo: photo.id, content };
    const edited = { command: 'preview', photo: photo.id, format: 'jpeg', ...extra?.options, ...(clipping ? { clipping: true } : {}) };
    if (draft) Object.assign(edited, { draft: true, values: draft });
    const region = view.mode === 'actual' && size && g?.actual ? regionFor(g, size) : null;
    if (g?.actual) {
      const shown = { x: -g.x / g.w, y: -g.y / g.h, width: g.cw / g.w, height: g.ch / g.h };
      const said = JSON.stringify(shown);
      if (said !== visibleSaid.current) {
        visibleSaid.current = said;
        onVisible?.(shown);
      }
    }
    if (!draft || !region) {
      const fit = { ...edited, 'long-edge': draft ? draftEdge(edge) : edge };
      // A change made elsewhere (the agent, undo, a checkout) shows first from the quick draft
      // stand-ins, then exactly.
      if (!draft) set.want('edited', 'quick', { ...fit, draft: true }, tag);
      set.want('edited', 'fit', fit, tag);
    }
    if (region) set.wantRegion('edited', edited, region, g, size, tag);
    if (split || original) {
      const source = { command: 'preview', photo: photo.id, format: 'jpeg', original: true };
      const originalTag = { photo: photo.id, content: `rotation:${rotation}` };
      set.want('original', 'fit', { ...source, 'long-edge': edge }, originalTag);
      if (region) set.wantRegion('original', source, region, g, size, originalTag);
    }
    redraw();
  });

  const pan = useRef(null);
  const pointerDown = (event) => {
    if (view.mode !== 'actual' || !size) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    pan.current = { x: event.clientX, y: event.clientY, cx: view.cx, cy: view.cy };
  };
  const pointerMove = (event) => {
    if (!pan.current || !size) return;
    const dx = (event.clientX - pan.current.x) * dpr, dy = (event.clientY - pan.current.y) * dpr;
    onView(clampView({ mode: 'actual', cx: pan.current.cx - dx / size.width, cy: pan.current.cy - dy / size.height }, area, size, dpr));
  };
  const pointerUp = () => (pan.current = null);
  const doubleClick = (event) => {
    const g = geometry();
    if (!g) return;
    if (view.mode === 'actual') return onView({ mode: 'fit', cx: view.cx, cy: view.cy });
    const rect = event.currentTarget.getBoundingClientRect();
    const fx = ((event.clientX - rect.left) * dpr - g.x) / g.w, fy = ((event.clientY - rect.top) * dpr - g.y) / g.h;
    onView({ mode: 'actual', cx: Math.min(1, Math.max(0, fx)), cy: Math.min(1, Math.max(0, fy)) });
  };
  const wheel = (event) => {
    if (view.mode !== 'actual' || !size) return;
    event.preventDefault();
    onView(clampView({ mode: 'actual', cx: view.cx + (event.deltaX * dpr) / size.width, cy: view.cy + (event.deltaY * dpr) / size.height }, area, size, dpr));
  };
  const keyDown = (event) => {
    if (view.mode !== 'actual' || !size) return;
    const step = 80 * dpr;
    const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    onView(clampView({ mode: 'actual', cx: view.cx + move[0] / size.width, cy: view.cy + move[1] / size.height }, area, size, dpr));
  };

  useEffect(() => {
    if (view.mode === 'actual' && size) {
      const clamped = clampView(view, area, size, dpr);
      if (clamped.cx !== view.cx || clamped.cy !== view.cy) onView(clamped);
    }
  }, [size, area.width, area.height]);

  return html`
    <div class=${`picture-box ${view.mode === 'actual' ? 'actual' : 'fit'}`} ref=${box}>
      <canvas ref=${canvas} class="picture" role="img" aria-label=${photo.name} tabindex="0"
        style=${{ width: `${area.width}px`, height: `${area.height}px` }}
        onPointerDown=${pointerDown} onPointerMove=${pointerMove} onPointerUp=${pointerUp} onPointerCancel=${pointerUp}
        onDblClick=${doubleClick} onWheel=${wheel} onKeyDown=${keyDown} />
      <div class="picture-overlay">${!original && !split && children?.({ geometry, edge: fitEdge })}</div>
      ${original && html`<div class="badge before-badge">原图</div>`}
      ${split && !original && html`<${Divider} at=${splitAt} onMove=${setSplitAt} />`}
    </div>`;
}

function Divider({ at, onMove }) {
  const dragging = useRef(false);
  const move = (event) => {
    if (!dragging.current) return;
    const rect = event.currentTarget.parentElement.getBoundingClientRect();
    onMove(Math.min(0.98, Math.max(0.02, (event.clientX - rect.left) / rect.width)));
  };
  const key = (event) => {
    const step = { ArrowLeft: -0.05, ArrowRight: 0.05 }[event.key];
    if (step === undefined) return;
    event.preventDefault();
    onMove(Math.min(0.98, Math.max(0.02, at + step)));
  };
  return html`
    <div class="divider" role="separator" aria-orientation="vertical" aria-label="对比分界线"
      aria-valuenow=${Math.round(at * 100)} aria-valuemin="0" aria-valuemax="100" tabindex="0"
      style=${{ left: `${at * 100}%` }}
      onPointerDown=${(e) => { e.currentTarget.setPointerCapture(e.pointerId); dragging.current = true; }}
      onPointerMove=${move} onPointerUp=${() => (dragging.current = false)} onKeyDown=${key}>
      <span class="divider-label left">原图</span><span class="divider-label right">调整后</span>
    </div>`;
}

function paint(context, frames, g) {
  if (frames.fit) context.drawImage(frames.fit.bitmap, g.x, g.y, g.w, g.h);
  const region = frames.region;
  if (g.actual && region) {
    const r = region.rect;
    context.drawImage(region.bitmap, g.x + r.x * g.w, g.y + r.y * g.h, r.width * g.w, r.height * g.h);
  }
}

// The visible part in photo pixels, grown by the margin, kept inside the photo, in whole pixels.
function regionFor(g, size) {
  const grow = (start, length, limit) => {
    const extra = (length * regionMargin) / 2;
    const from = Math.max(0, Math.floor(start - extra));
    const to = Math.min(limit, Math.ceil(start + length + extra));
    return [from, to];
  };
  const [x0, x1] = grow(-g.x, g.cw, size.width);
  const [y0, y1] = grow(-g.y, g.ch, size.height);
  if (x1 <= x0 || y1 <= y0) return null;
  return { x0, x1, y0, y1 };
}

function clampView(view, area, size, dpr) {
  const keep = (c, visible, full) => (visible >= full ? 0.5 : Math.min(1 - visible / 2 / full, Math.max(visible / 2 / full, c)));
  return { ...view, cx: keep(view.cx, area.width * dpr, size.width), cy: keep(view.cy, area.height * dpr, size.height) };
}

// The latest decoded frame of each kind, and the channels that bring them.
class FrameSet {
  constructor(photo, changed, retry, onFit, onError) {
    this.retry = retry;
    this.photo = photo;
    this.frames = { edited: { fit: null, region: null }, original: { fit: null, region: null } };
    this.asked = new Map();
    this.channels = new Map();
    this.changed = changed;
    this.onFit = onFit;
    this.onError = onError;
  }

  channel(side, kind) {
    const key = `${side}/${kind}`;
    if (!this.channels.has(key)) {
      this.channels.set(key, new FrameChannel((frame) => {
        if (frame.tag.photo !== this.photo) return;
        const into = kind === 'quick' ? 'fit' : kind;
        const shown = this.frames[side][into];
        if (kind === 'quick' && (frame.tag.content !== this.latest || shown?.exact === frame.tag.content)) return;
        this.frames[side][into] = { ...frame, rect: frame.tag.rect, exact: frame.options.draft ? null : frame.tag.content };
        if (side === 'edited' && into === 'fit') this.onFit(frame);
        this.changed();
      }, (error) => this.onError(error), () => this.forget(key)));
    }
    return this.channels.get(key);
  }

  want(side, kind, options, tag) {
    const key = `${side}/${kind}`;
    if (side === 'edited') this.latest = tag.content;
    const signature = JSON.stringify([options, tag.content]);
    if (this.asked.get(key) === signature) return;
    this.asked.set(key, signature);
    this.channel(side, kind).want(options, tag);
  }

  // A region is asked again only when the view leaves the part already rendered or the content changed.
  wantRegion(side, base, region, g, size, tag) {
    const key = `${side}/region`;
    const content = JSON.stringify([base, tag.content]);
    const had = this.regions?.[key];
    const visible = { x0: -g.x, y0: -g.y, x1: -g.x + g.cw, y1: -g.y + g.ch };
    const inside = had && had.content === content &&
      had.x0 <= Math.max(0, visible.x0) && had.y0 <= Math.max(0, visible.y0) &&
      had.x1 >= Math.min(size.width, visible.x1) && had.y1 >= Math.min(size.height, visible.y1);
    if (inside) return;
    this.regions = { ...this.regions, [key]: { ...region, content } };
    const rect = {
      x: region.x0 / size.width, y: region.y0 / size.height,
      width: (region.x1 - region.x0) / size.width, height: (region.y1 - region.y0) / size.height,
    };
    const edge = Math.max(region.x1 - region.x0, region.y1 - region.y0);
    this.channel(side, 'region').want({ ...base, region: rect, 'long-edge': edge }, { ...tag, rect });
  }

  // A draft another one replaced is asked for again; a refused one waits for new inputs.
  forget(key) {
    this.asked.delete(key);
    if (this.regions) delete this.regions[key];
    this.retry();
  }

  close() {
    for (const channel of this.channels.values()) channel.close();
  }
}
