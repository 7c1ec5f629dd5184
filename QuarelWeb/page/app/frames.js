// Pictures from the service, one channel per view. A channel keeps at most one render in flight;
// while it runs only the newest wish waits, and wishes are sent at most once per animation frame,
// so a long drag never queues stale frames. A frame reaches the view only once it is decoded,
// so the previous one stays on screen until then.
import * as api from './api.js';

// While a slider moves, drafts come at the detail the service keeps up with on this machine: a
// slow one lowers their resolution for the next, a quick one raises it back, never above the
// view's. The frame after release is always at full detail.
const slowDraft = 60;
const quickDraft = 30;
let draftDetail = 1;

export function draftEdge(edge) {
  return Math.max(256, Math.round(edge * draftDetail));
}

function noteDraft(milliseconds) {
  if (milliseconds > slowDraft) draftDetail = Math.max(0.35, draftDetail * 0.75);
  else if (milliseconds < quickDraft) draftDetail = Math.min(1, draftDetail / 0.75);
}

export class FrameChannel {
  constructor(onFrame, onError, onDropped) {
    this.onFrame = onFrame;
    this.onError = onError;
    this.onDropped = onDropped;
    this.busy = false;
    this.wanted = null;
    this.scheduled = 0;
    this.closed = false;
  }

  want(options, tag) {
    this.wanted = { options, tag };
    this.schedule();
  }

  forget() {
    this.wanted = null;
  }

  close() {
    this.closed = true;
    this.wanted = null;
    if (this.scheduled) cancelAnimationFrame(this.scheduled);
  }

  schedule() {
    if (this.busy || this.scheduled || this.closed) return;
    this.scheduled = requestAnimationFrame(() => {
      this.scheduled = 0;
      this.send();
    });
  }

  async send() {
    if (!this.wanted || this.busy || this.closed) return;
    const { options, tag } = this.wanted;
    this.wanted = null;
    this.busy = true;
    try {
      const started = performance.now();
      const result = await api.render(options);
      if (options.draft && options.values) noteDraft(performance.now() - started);
      if (result) {
        const bitmap = await createImageBitmap(result.blob);
        if (this.closed) bitmap.close();
        else this.onFrame({ bitmap, answer: result.answer, options, tag });
      } else if (!this.wanted && !this.closed) {
        this.onDropped(tag);
      }
    } catch (error) {
      if (!this.closed) this.onError(error, tag);
    } finally {
      this.busy = false;
      if (this.wanted) this.schedule();
    }
  }
}

// The photo's full size in displayed (turned) pixels, or with `values` shown over its own (a turn of
// 0 gives the unturned size): any preview's answer says it, so a tiny draft measures it. A draft
// a newer one superseded is asked again.
const sizes = new Map();

export function fullSize(photo, values = null) {
  const key = `${photo.id}|${JSON.stringify(values ?? photo.values?.rotation ?? 0)}`;
  if (!sizes.has(key)) {
    const ask = () => api.render({ command: 'preview', photo: photo.id, draft: true, format: 'jpeg', 'long-edge': 16, ...(values ? { values } : {}) })
      .then((result) => result ?? ask());
    const measure = ask().then(({ answer }) => ({ width: answer.preview.photoWidth, height: answer.preview.photoHeight }));
    sizes.set(key, measure);
    measure.catch(() => sizes.delete(key));
  }
  return sizes.get(key);
}
