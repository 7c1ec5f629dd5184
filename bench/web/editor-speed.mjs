// The editor's speed as a person meets it, in headless Chromium: opening the
// photo from the grid to a fitted picture, and a drag of "曝光" from each
// input event to the frame that shows its value painted on the canvas
// (medians), with the page's own JavaScript size. The page is measured from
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
  window.__bench = { inputs: [], draws: [], renders: [], values: new WeakMap(), drawn: new WeakSet() };
  const bench = window.__bench;
  const fetched = window.fetch;
  window.fetch = async (url, options) => {
    const sent = performance.now();
    const response = await fetched(url, options);
    if (String(url).includes('/api/render') && options?.body) {
      const body = JSON.parse(options.body);
      bench.renders.push({ sent, ms: performance.now() - sent, edge: body['long-edge'], exposure: body.values?.exposure });
      const exposure = JSON.parse(options.body).values?.exposure;
      const blob = response.blob.bind(response);
      response.blob = async () => Object.assign(await blob(), { __exposure: exposure });
    }
    return response;
  };
  const bitmap = window.createImageBitmap;
  window.createImageBitmap = async (source, ...rest) => {
    const made = await bitmap(source, ...rest);
    bench.values.set(made, source?.__exposure);
    return made;
  };
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    // A frame counts when it is first painted; later repaints of it do not.
    if (bench.values.has(image) && !bench.drawn.has(image)) {
      bench.drawn.add(image);
      bench.draws.push({ t: performance.now(), exposure: bench.values.get(image) });
    }
    return draw.call(this, image, ...rest);
  };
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
    pageScriptBytes: script,
  }));
} finally {
  await browser.close();
  server.kill('SIGTERM');
}
