// Painting a mask over the picture. The gesture shows at once as a local tint; the service's
// stroke preview replaces it as fast as it comes (one request in flight, the newest points
// winning). On release the gesture is recorded once: a stroke per pressure level, joined end to
// start, since a stroke has one radius and one opacity.
import { html, useEffect, useRef, useState } from './html.js';
import { FrameChannel, fullSize } from './frames.js';
import { Slider } from './sliders.js';
import { typing } from './shortcuts.js';

export const brushDefaults = { size: 60, hardness: 0.5, opacity: 1, flow: 1, erase: false, pressureSize: false };
const levels = 4;
const strokeDetail = 0.6;
const sizes = { min: 2, max: 600 };

// Mice report 0.5 while a button is held; anything else is a real pressure, whatever the device
// calls itself.
export function pressureOf(event) {
  const real = event.pointerType === 'pen' || (event.pressure !== 0.5 && event.pressure > 0);
  return real ? Math.min(1, Math.max(1, Math.round(event.pressure * levels)) / levels) : 1;
}

// Ramer–Douglas–Peucker over display pixels: a straight line keeps its two ends.
export function simplify(points, tolerance) {
  if (points.length < 3) return points;
  const [a, b] = [points[0], points.at(-1)];
  const dx = b.px - a.px, dy = b.py - a.py;
  const length = Math.hypot(dx, dy);
  let far = 0, index = 0;
  for (let i = 1; i < points.length - 1; i++) {
    const p = points[i];
    const d = length ? Math.abs(dy * (p.px - a.px) - dx * (p.py - a.py)) / length : Math.hypot(p.px - a.px, p.py - a.py);
    if (d > far) [far, index] = [d, i];
  }
  if (far <= tolerance) return [a, b];
  return [...simplify(points.slice(0, index + 1), tolerance).slice(0, -1), ...simplify(points.slice(index), tolerance)];
}

// The gesture's strokes: consecutive runs of one pressure level, each starting where the last ended.
export function strokesOf(points, brush, radius) {
  const runs = [];
  for (const point of points) {
    const run = runs.at(-1);
    if (run && run.level === point.level) run.points.push(point);
    else runs.push({ level: point.level, points: run ? [run.points.at(-1), point] : [point] });
  }
  return runs.map(({ level, points: run }) => ({
    points: simplify(run, (radius.px * 0.1)).map(({ x, y }) => ({ x: round(x), y: round(y) })),
    radius: Math.min(0.5, Math.max(0.0001, radius.photo * (brush.pressureSize ? level : 1))),
    hardness: brush.hardness,
    opacity: round(brush.opacity * brush.flow * (brush.pressureSize ? 1 : level)),
    mode: brush.erase ? 'erase' : 'add',
  }));
}

const round = (v) => Math.round(v * 1e5) / 1e5;

// The service turns a photo counter-clockwise (y up) onto a canvas its bounds' size: a point of that
// canvas, as fractions from its top-left, back to fractions of the unturned photo of `size` pixels.
// Also the canvas's width, which sets the scale between the two.
export function unturned(u, v, size, degrees) {
  if (!degrees) return { x: u, y: v, canvas: size.width };
  const t = (degrees * Math.PI) / 180, c = Math.cos(t), s = Math.sin(t);
  const { width: w, height: h } = size;
  const xs = [0, w * c, -h * s, w * c - h * s], ys = [0, w * s, h * c, w * s + h * c];
  const side = (d) => (Math.abs(d - Math.round(d)) < 1e-6 ? Math.round(d) : Math.ceil(d));
  const [left, bottom] = [Math.min(...xs), Math.min(...ys)];
  const [cw, ch] = [side(Math.max(...xs) - left), side(Math.max(...ys) - bottom)];
  const X = u * cw + left, Y = (1 - v) * ch + bottom;
  return { x: (c * X + s * Y) / w, y: 1 - (-s * X + c * Y) / h, canvas: cw };
}


export function BrushPanel({ brush, onBrush }) {
  const set = (key) => (_, value) => onBrush({ ...brush, [key]: value });
  const field = (key, name, min, max, step, neutral) => html`
    <${Slider} parameter=${{ key, name, min, max, step, neutral }} value=${brush[key]} onLive=${set(key)} onCommit=${set(key)} />`;
  return html`
    <div class="brush" role="group" aria-label="画笔">
      <div class="tools">
        <button type="button" class="toggle" aria-pressed=${!brush.erase} onClick=${() => onBrush({ ...brush, erase: false })}>画笔</button>
        <button type="button" class="toggle" aria-pressed=${brush.erase} onClick=${() => onBrush({ ...brush, erase: true })}>橡皮擦</button>
        <label class="check"><input type="checkbox" checked=${brush.pressureSize}
          onChange=${(e) => onBrush({ ...brush, pressureSize: e.currentTarget.checked })} />压感控制大小</label>
      </div>
      ${field('size', '画笔大小', sizes.min, sizes.max, 1, brushDefaults.size)}
      ${field('hardness', '硬度', 0, 1, 0.01, brushDefaults.hardness)}
      ${field('opacity', '不透明度', 0.01, 1, 0.01, 1)}
      ${field('flow', '流量', 0.01, 1, 0.01, 1)}
    </div>`;
}

// The painting surface over the picture. `view` gives the picture's geometry and the fitted edge.
export function BrushLayer({ photo, layer, brush, onBrush, view, tinted, overlaid, fit, onStrokes, onError }) {
  const canvas = useRef(null);
  const outline = useRef(null);
  const gesture = useRef(null);
  const shown = useRef(null);
  const channel = useRef(null);
  const live = useRef({});
  Object.assign(live.current, { brush, onBrush, view, tinted, overlaid, onError });
  const rotation = photo.values?.rotation ?? 0;
  const [size, setSize] = useState(null);
  useEffect(() => {
    setSize(null);
    if (!rotation) return;
    let current = true;
    fullSize(photo, { rotation: 0 }).then((s) => current && setSize(s), (e) => current && onError(e));
    return () => { current = false; };
  }, [photo.id, rotation]);

  useEffect(() => {
    channel.current = new FrameChannel((frame) => {
      // A frame that comes after the release would outlive the picture that records the gesture.
      if (frame.tag.gesture !== gesture.current?.serial) return frame.bitmap.close();
      shown.current?.bitmap.close();
      shown.current = { bitmap: frame.bitmap, count: frame.tag.count, gesture: frame.tag.gesture };
      draw();
    }, (error) => live.current.onError(error), () => {});
    return () => {
      channel.current.close();
      shown.current?.bitmap.close();
    };
  }, [photo.id, layer.id]);

  // The service's frame stays until the picture that records the gesture is on screen.
  useEffect(() => {
    if (!gesture.current && shown.current && fit && fit.tag.content !== shown.current.content) {
      shown.current.bitmap.close();
      shown.current = null;
      draw();
    }
  }, [fit]);

  useEffect(() => {
    const key = (event) => {
      if (typing(event.target) || event.ctrlKey || event.metaKey || (event.key !== '[' && event.key !== ']')) return;
      event.preventDefault();
      const b = live.current.brush;
      const size = Math.round(Math.min(sizes.max, Math.max(sizes.min, b.size * (event.key === ']' ? 1.25 : 0.8))));
      live.current.onBrush({ ...b, size });
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);

  const g = view.geometry();
  function draw() {
    const element = canvas.current;
    const now = live.current.view.geometry();
    if (!element || !now) return;
    if (element.width !== now.cw) element.width = now.cw;
    if (element.height !== now.ch) element.height = now.ch;
    const context = element.getContext('2d');
    context.clearRect(0, 0, now.cw, now.ch);
    const frame = shown.current;
    if (frame && !live.current.overlaid) context.drawImage(frame.bitmap, now.x, now.y, now.w, now.h);
    const points = gesture.current?.points ?? [];
    // The service's frame shows what the layer's values do, and no overlay: while that is nothing
    // the whole gesture stays tinted, otherwise only the points the frame has not caught up with.
    const from = !live.current.tinted && !live.current.overlaid && frame && frame.gesture === gesture.current?.serial ? Math.max(0, frame.count - 1) : 0;
    if (points.length - from < 1) return;
    const b = live.current.brush;
    context.lineCap = context.lineJoin = 'round';
    context.lineWidth = b.size * (window.devicePixelRatio || 1);
    context.strokeStyle = b.erase ? 'rgba(40, 120, 255, 0.35)' : `rgba(255, 40, 40, ${0.15 + 0.35 * b.opacity * b.flow})`;
    context.beginPath();
    points.slice(from).forEach((p, i) => (i ? context.lineTo(p.px + now.x, p.py + now.y) : context.moveTo(p.px + now.x, p.py + now.y)));
    if (points.length - from === 1) context.lineTo(points[from].px + now.x + 0.01, points[from].py + now.y);
    context.stroke();
  }

  // Where the pointer is, in display pixels from the picture's corner and as fractions of the photo.
  const photoSize = (now) => (rotation ? size : { width: now.w, height: now.h });
  const locate = (event) => {
    const now = view.geometry();
    const dpr = window.devicePixelRatio || 1;
    const rect = canvas.current.getBoundingClientRect();
    const px = (event.clientX - rect.left) * dpr - now.x, py = (event.clientY - rect.top) * dpr - now.y;
    const { x, y } = unturned(px / now.w, py / now.h, photoSize(now), rotation);
    return { px, py, x: Math.min(1, Math.max(0, x)), y: Math.min(1, Math.max(0, y)), level: pressureOf(event) };
  };
  // A stroke's radius is a fraction of the unturned photo's shorter side.
  const radius = () => {
    const now = view.geometry();
    const px = (brush.size / 2) * (window.devicePixelRatio || 1);
    const s = photoSize(now);
    return { px, photo: (px * unturned(0, 0, s, rotation).canvas) / now.w / Math.min(s.width, s.height) };
  };
  const follow = (event) => {
    const style = outline.current?.style;
    if (!style) return;
    const rect = canvas.current.getBoundingClientRect();
    style.display = 'block';
    style.width = style.height = `${brush.size}px`;
    style.transform = `translate(${event.clientX - rect.left - brush.size / 2}px, ${event.clientY - rect.top - brush.size / 2}px)`;
  };
  const serial = useRef(0);

  const ask = () => {
    if (overlaid) return;
    const points = gesture.current.points;
    const [stroke] = strokesOf(points.map((p) => ({ ...p, level: points.at(-1).level })), brush, radius());
    channel.current.want({
      command: 'mask-stroke-preview', photo: photo.id, mask: layer.id, stroke,
      format: 'jpeg', 'long-edge': gesture.current.edge, 'use-view': true,
    }, { count: points.length, gesture: gesture.current.serial });
  };

  const down = (event) => {
    if (event.button !== 0 || !view.geometry()) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    // The service's frames come at a little over half the view's detail, fixed for the gesture so the
    // service reuses its frame: they stand in for the picture only until the release.
    gesture.current = { points: [locate(event)], serial: ++serial.current, edge: Math.max(512, Math.round(view.edge() * strokeDetail)) };
    if (shown.current) shown.current.content = fit?.tag.content;
    draw();
    ask();
  };
  const move = (event) => {
    follow(event);
    const current = gesture.current;
    if (!current) return;
    const point = locate(event);
    const last = current.points.at(-1);
    // A point a quarter of the radius on, or a new pressure level, is worth keeping.
    if (Math.hypot(point.px - last.px, point.py - last.py) < radius().px / 4 && point.level === last.level) return;
    current.points.push(point);
    draw();
    ask();
  };
  const up = () => {
    const current = gesture.current;
    if (!current) return;
    gesture.current = null;
    channel.current.forget();
    if (shown.current) shown.current.content = fit?.tag.content;
    draw();
    onStrokes(strokesOf(current.points, brush, radius()));
  };

  useEffect(draw);
  // A turned photo takes strokes once its unturned size is known.
  if (!g || (rotation && !size)) return null;
  return html`
    <canvas ref=${canvas} class="brush-surface" aria-label="蒙版画布"
      style=${{ width: `${g.cw / (window.devicePixelRatio || 1)}px`, height: `${g.ch / (window.devicePixelRatio || 1)}px` }}
      onPointerDown=${down} onPointerMove=${move} onPointerUp=${up} onPointerCancel=${up}
      onPointerLeave=${() => outline.current && (outline.current.style.display = 'none')} />
    <div ref=${outline} class="brush-outline" aria-hidden="true"></div>`;
}
