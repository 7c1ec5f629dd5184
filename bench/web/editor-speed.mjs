// The editor's speed as a person meets it, in headless Chromium: opening the
// photo from the grid to a fitted picture, a drag of "曝光" from each input
// event to the frame that shows its value painted on the canvas, and a
// continuous pen stroke on a masked layer from each pointer move to its local
// tint and to the service's frame that includes it (medians), with the page's
// own JavaScript size. The page is measured from
// outside: fetch, createImageBitmap and drawImage are watched by an init
// script, so the page carries no code of the benchmark's.
import { spawn } from 'node:child_process';
import { readdirSync, statSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';

const [bin, library, photo, pageApp] = process.argv.slice(2);
const { chromium } = await import(path.join(process.env.RAVELITH_TEST_NODE, 'node_modules/playwright-core/index.mjs'));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};

// Which exposure each drawn frame shows, and when inputs and draws happened.
function watch() {
  window.__bench = { inputs: [], draws: [], renders: [], values: new WeakMap(), drawn: new WeakSet(), moves: [], dispatched: [], tints: [] };
  const bench = window.__bench;
  const fetched = window.fetch;
  window.fetch = async (url, options) => {
    const sent = performance.now();
    const response = await fetched(url, options);
    if (String(url).includes('/api/render') && options?.body) {
      const body = JSON.parse(options.body);
      bench.renders.push({ sent, ms: performance.now() - sent, command: body.command, edge: body['long-edge'], exposure: body.values?.exposure });
      // A stroke frame holds every move made before its request was sent.
      const tag = body.command === 'mask-stroke-preview' ? { strokeUpTo: sent } : { exposure: body.values?.exposure };
      const blob = response.blob.bind(response);
      response.blob = async () => Object.assign(await blob(), { __tag: tag });
    }
    return response;
  };
  const bitmap = window.createImageBitmap;
  window.createImageBitmap = async (source, ...rest) => {
    const made = await bitmap(source, ...rest);
    if (source?.__tag) bench.values.set(made, source.__tag);
    return made;
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    // A frame counts when it is first painted; later repaints of it do not.
    if (bench.values.has(image) && !bench.drawn.has(image)) {
      bench.drawn.add(image);
      bench.draws.push({ t: performance.now(), ...bench.values.get(image) });
    }
    return draw.call(this, image, ...rest);
  };
  const stroke = CanvasRenderingContext2D.prototype.stroke;
  CanvasRenderingContext2D.prototype.stroke = function (...rest) {
    if (this.canvas.classList.contains('brush-surface')) bench.tints.push(performance.now());
    return stroke.apply(this, rest);
  };
  // A move counts from when the browser made the event; it is handed to the page with the next
  // animation frame, so its dispatch is noted too.
  document.addEventListener('pointermove', (event) => {
    if (!event.buttons) return;
    bench.moves.push(event.timeStamp);
    bench.dispatched.push(performance.now());
  }, true);
  document.addEventListener('input', (event) => {
    if (event.target?.getAttribute?.('aria-label') === '曝光')
      bench.inputs.push({ t: performance.now(), value: Number(event.target.value) });
  }, true);
}

const server = spawn(path.join(bin, 'ravelith-web'), ['--data-dir', library, '--port', '0', '--no-open'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
writeFileSync(path.join(library, 'server-pid'), String(server.pid));
const line = await new Promise((resolve) => createInterface({ input: server.stdout }).once('line', resolve));
const url = JSON.parse(line).url;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium-headless-shell', headless: true });
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.addInitScript(watch);
  await page.goto(url);
  const tile = page.getByRole('button', { name: /^打开 / });
  await tile.waitFor();
  // The grid's thumbnail comes first, as a person sees it before opening.
  await page.locator('.tile img').first().waitFor({ timeout: 60000 }).catch(() => {});

  const opened = await page.evaluate(() => performance.now());
  await tile.click();
  await page.waitForFunction(() => window.__bench.draws.length > 0, null, { timeout: 60000 });
  const openMs = (await page.evaluate(() => window.__bench.draws[0].t)) - opened;

  // Let the exact frame settle, then drag: a move every animation frame for three seconds.
  const slider = page.getByRole('slider', { name: '曝光' });
  await slider.waitFor();
  await page.waitForTimeout(3000);
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;
  await page.evaluate(() => { window.__bench.inputs = []; window.__bench.draws = []; window.__bench.renders = []; });
  await page.mouse.move(box.x + box.width * 0.5, y);
  await page.mouse.down();
  for (let i = 0; i < 180; i++) {
    await page.mouse.move(box.x + box.width * (0.5 + 0.3 * Math.sin(i / 30)), y);
    await page.waitForTimeout(16);
  }
  await page.waitForTimeout(1500);
  await page.mouse.up();
  const { inputs, draws, renders } = await page.evaluate(() => ({
    inputs: window.__bench.inputs, draws: window.__bench.draws, renders: window.__bench.renders }));
  const latencies = [];
  for (const drawn of draws) {
    if (drawn.exposure === undefined) continue;
    const first = inputs.find((input) => Math.abs(input.value - drawn.exposure) < 1e-9 && input.t <= drawn.t);
    if (first) latencies.push(drawn.t - first.t);
  }
  const gaps = draws.slice(1).map((d, i) => d.t - draws[i].t);
  // Where a frame's time goes: from its input to its request, and from its request to its painting.
  const waits = [], flights = [];
  for (const drawn of draws) {
    const request = renders.find((r) => r.exposure === drawn.exposure);
    const first = inputs.find((input) => Math.abs(input.value - drawn.exposure) < 1e-9);
    if (request && first) {
      waits.push(request.sent - first.t);
      flights.push(drawn.t - request.sent);
    }
  }
  // A pen stroke on the topmost masked layer, a move every animation frame for four seconds; the
  // first second builds the stroke frame, the rest reuse it.
  await page.getByRole('option').first().click();
  const surface = page.getByLabel('蒙版画布');
  await surface.waitFor();
  await page.waitForTimeout(3000);
  const area = await surface.boundingBox();
  const cdp = await page.context().newCDPSession(page);
  const pen = (type, f) => cdp.send('Input.dispatchMouseEvent', {
    type, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1, pointerType: 'pen', force: 0.6,
    x: area.x + area.width * (0.3 + 0.4 * f), y: area.y + area.height * (0.5 + 0.15 * Math.sin(f * 12)) });
  await page.evaluate(() => { window.__bench.draws = []; window.__bench.renders = []; window.__bench.moves = []; window.__bench.dispatched = []; window.__bench.tints = []; });
  await pen('mousePressed', 0);
  for (let i = 1; i <= 240; i++) {
    await pen('mouseMoved', i / 240);
    await page.waitForTimeout(16);
  }
  await page.waitForTimeout(1000);
  await pen('mouseReleased', 1);
  const painting = await page.evaluate(() => window.__bench);
  const strokeFrames = painting.draws.filter((d) => d.strokeUpTo !== undefined);
  const reusedFrom = painting.moves[0] + 1000;
  // A move that adds no point (less than a quarter of the radius on) paints nothing: each painting
  // counts from the move just before it.
  const toTint = [], dispatchToTint = [];
  for (const tint of painting.tints) {
    const i = painting.dispatched.findLastIndex((d) => d <= tint);
    if (i < 0) continue;
    toTint.push(tint - painting.moves[i]);
    dispatchToTint.push(tint - painting.dispatched[i]);
  }
  const toFrame = [];
  for (const move of painting.moves) {
    if (move < reusedFrom) continue;
    const frame = strokeFrames.find((d) => d.strokeUpTo >= move);
    if (frame) toFrame.push(frame.t - move);
  }
  const strokeRenders = painting.renders.filter((r) => r.command === 'mask-stroke-preview');
  const strokeEdge = strokeRenders[0]?.edge;

  const script = readdirSync(pageApp).reduce((sum, name) => sum + statSync(path.join(pageApp, name)).size, 0);
  console.log(JSON.stringify({
    openPhotoMs: Math.round(openMs),
    sliderInputToFrameMedianMs: Math.round(median(latencies)),
    sliderFramesDrawn: latencies.length,
    sliderInputs: inputs.length,
    longestGapBetweenFramesMs: Math.round(Math.max(0, ...gaps)),
    draftRoundTripMedianMs: Math.round(median(renders.map((r) => r.ms))),
    inputToRequestMedianMs: Math.round(median(waits)),
    requestToPaintMedianMs: Math.round(median(flights)),
    draftLongEdge: renders[0]?.edge,
    strokeMoveToServiceFrameMedianMs: Math.round(median(toFrame)),
    strokeMoveToLocalTintMedianMs: Math.round(median(toTint)),
    strokeDispatchToLocalTintMedianMs: Math.round(median(dispatchToTint) * 10) / 10,
    strokeFramesDrawn: strokeFrames.length,
    strokeMoves: painting.moves.length,
    strokePreviewRoundTripMedianMs: Math.round(median(strokeRenders.map((r) => r.ms))),
    strokePreviewLongEdge: strokeEdge,
    pageScriptBytes: script,
  }));
} finally {
  await browser.close();
  server.kill('SIGTERM');
}
