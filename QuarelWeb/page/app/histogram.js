// The 128-bin histogram of the picture on screen, with the clipped fractions and the clipping view.
import { html, useEffect, useRef } from './html.js';

export function HistogramPanel({ preview, clipping, onClipping }) {
  const canvas = useRef(null);
  useEffect(() => draw(canvas.current, preview?.histogram), [preview]);
  const clipped = preview?.clipped ?? {};
  const percent = (x) => `${((x ?? 0) * 100).toFixed(1)}%`;
  return html`
    <section class="panel histogram" aria-label="直方图">
      <canvas ref=${canvas} width="256" height="96" role="img"
        aria-label=${`直方图：高光溢出 ${percent(clipped.highlights)}，暗部死黑 ${percent(clipped.shadows)}`} />
      <div class="clip-row">
        <span class="clip shadows" title="暗部死黑的像素比例">暗部 ${percent(clipped.shadows)}</span>
        <button type="button" class="toggle" aria-pressed=${clipping} onClick=${() => onClipping(!clipping)}
          title="剪切提示 (J)">剪切提示</button>
        <span class="clip highlights" title="高光溢出的像素比例">高光 ${percent(clipped.highlights)}</span>
      </div>
    </section>`;
}

function draw(canvas, bins) {
  if (!canvas) return;
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  if (!bins?.length) return;
  // The tallest bins are often a clipped end: scale to a high quantile so the rest stays readable.
  const sorted = [...bins].sort((a, b) => a - b);
  const top = Math.max(sorted[Math.floor(sorted.length * 0.98)] * 1.15, 1e-9);
  const step = width / bins.length;
  context.beginPath();
  context.moveTo(0, height);
  bins.forEach((value, index) => {
    const y = height - Math.min(1, value / top) * (height - 2);
    context.lineTo(index * step, y);
    context.lineTo((index + 1) * step, y);
  });
  context.lineTo(width, height);
  context.closePath();
  context.fillStyle = 'rgba(200, 200, 200, 0.55)';
  context.fill();
  context.strokeStyle = 'rgba(230, 230, 230, 0.8)';
  context.lineWidth = 1;
  context.stroke();
}
