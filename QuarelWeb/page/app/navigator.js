// The whole photo small, with the part shown at 1:1 framed; clicking or dragging moves the view.
import { html, useEffect, useRef } from './html.js';

const navigatorWidth = 256;

export function NavigatorPanel({ frame, view, visible, onView }) {
  const canvas = useRef(null);
  const dragging = useRef(false);
  useEffect(() => {
    const element = canvas.current;
    if (!element || !frame) return;
    const { bitmap } = frame;
    element.width = navigatorWidth;
    element.height = Math.max(1, Math.round((navigatorWidth * bitmap.height) / bitmap.width));
    const context = element.getContext('2d');
    context.imageSmoothingQuality = 'high';
    context.drawImage(bitmap, 0, 0, element.width, element.height);
    if (view.mode === 'actual' && visible) {
      context.strokeStyle = '#f0f0f0';
      context.lineWidth = 1.5;
      context.strokeRect(visible.x * element.width, visible.y * element.height, visible.width * element.width, visible.height * element.height);
    }
  }, [frame, view, visible]);

  const moveTo = (event) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const cx = Math.min(1, Math.max(0, (event.clientX - rect.left) / rect.width));
    const cy = Math.min(1, Math.max(0, (event.clientY - rect.top) / rect.height));
    onView({ mode: 'actual', cx, cy });
  };
  return html`
    <section class="panel navigator" aria-label="导航">
      <canvas ref=${canvas} class="navigator-picture" title="点击跳到 1:1 查看该处"
        onPointerDown=${(e) => { dragging.current = true; e.currentTarget.setPointerCapture(e.pointerId); moveTo(e); }}
        onPointerMove=${(e) => dragging.current && moveTo(e)}
        onPointerUp=${() => (dragging.current = false)} />
    </section>`;
}
