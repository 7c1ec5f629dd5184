// One photo open for editing: the picture in the middle, the history on the left, the panels on
// the right. Every write goes through `write`, which reloads the whole photo (history included)
// and says so when the person's write closed the agent's round.
import { html, useCallback, useEffect, useRef, useState } from './html.js';
import * as api from './api.js';
import { PhotoView } from './viewer.js';
import { HistogramPanel } from './histogram.js';
import { NavigatorPanel } from './navigator.js';
import { HistoryPanel } from './history.js';
import { AgentPanel } from './agent.js';
import { AdjustPanels } from './sliders.js';
import { ExportDialog, download } from './export.js';
import { LayerPanel, MaskSettings, masked } from './layers.js';
import { BrushLayer, BrushPanel, brushDefaults } from './brush.js';
import { typing } from './shortcuts.js';

const roundClosed = '代理的这一轮调整已关闭：你的修改结束了它，代理需要重新开始一轮';
const roundReverted = '已撤销代理这一轮，照片回到这一轮开始之前';

export function PhotoEditor({ id, capabilities, revision, onBack, notify, fail }) {
  const [photo, setPhoto] = useState(null);
  const [drag, setDrag] = useState(null);
  const [busy, setBusy] = useState(false);
  const [clipping, setClipping] = useState(false);
  const [split, setSplit] = useState(false);
  const [original, setOriginal] = useState(false);
  const [view, setView] = useState({ mode: 'fit', cx: 0.5, cy: 0.5 });
  const [visible, setVisible] = useState(null);
  const [fit, setFit] = useState(null);
  const [groupBefore, setGroupBefore] = useState(null);
  const [exporting, setExporting] = useState(false);
  const [selected, setSelected] = useState('base-global');
  const [layerDraft, setLayerDraft] = useState(null);
  const [layerView, setLayerView] = useState({});
  const [overlay, setOverlay] = useState(false);
  const [maskOnly, setMaskOnly] = useState(false);
  const [painting, setPainting] = useState(true);
  const [brush, setBrush] = useState(brushDefaults);
  const current = useRef({ photo: null, fit: null });

  const accept = useCallback((next) => {
    const previous = current.current.photo;
    if (next.group && next.group !== previous?.group) {
      // The picture just before the round is the one on screen when the round shows up.
      const frame = previous && !previous.group ? current.current.fit : null;
      setGroupBefore(frame ? { group: next.group, bitmap: frame.bitmap, label: '本轮之前' } : { group: next.group, bitmap: null, label: '原图' });
    }
    current.current.photo = next;
    setPhoto(next);
  }, []);

  const load = useCallback(async () => {
    try {
      const answer = await api.command('inspect', { photo: id, full: true });
      setLayerView(answer.view ?? {});
      accept(answer.photo);
    } catch (error) {
      fail(error);
    }
  }, [id]);

  useEffect(() => {
    current.current = { photo: null, fit: null };
    setPhoto(null);
    setFit(null);
    setGroupBefore(null);
    setView({ mode: 'fit', cx: 0.5, cy: 0.5 });
    setSelected('base-global');
    setLayerView({});
    load();
  }, [id]);

  // Someone else (the agent) moved the photo: show it.
  useEffect(() => {
    if (photo && revision !== undefined && revision !== photo.revision && !busy) load();
  }, [revision, photo?.revision, busy]);

  // Without a picture from before the round, the original stands in, and says so.
  useEffect(() => {
    if (!groupBefore || groupBefore.bitmap) return;
    let live = true;
    api.render({ command: 'preview', photo: id, original: true, format: 'jpeg', 'long-edge': 320 })
      .then((result) => result && createImageBitmap(result.blob))
      .then((bitmap) => live && bitmap && setGroupBefore((b) => (b && !b.bitmap ? { ...b, bitmap } : b)))
      .catch(() => {});
    return () => { live = false; };
  }, [groupBefore]);

  // One write at a time, each made with the photo as the one before left it: a write's options
  // may be a function of that photo (its revision), returning null when there is nothing to write.
  const writes = useRef(Promise.resolve());
  const write = useCallback((name, options = {}, closedMessage = roundClosed) => {
    const run = writes.current.then(() => writeNow(name, typeof options === 'function' ? options() : options, closedMessage));
    writes.current = run.catch(() => {});
    return run;
  }, [id]);

  const writeNow = async (name, options, closedMessage) => {
    if (!options) {
      setDrag(null);
      return null;
    }
    const had = current.current.photo?.group;
    setBusy(true);
    try {
      const answer = await api.command(name, { photo: id, ...options });
      const full = await api.command('inspect', { photo: id, full: true });
      // The dragged value and the photo that now holds it are shown together, so no frame is asked twice.
      setDrag(null);
      setLayerDraft(null);
      setLayerView(full.view ?? {});
      accept(full.photo);
      if (had && !full.photo.group) notify(closedMessage);
      return answer;
    } catch (error) {
      setDrag(null);
      setLayerDraft(null);
      fail(error);
      load();
      return null;
    } finally {
      setBusy(false);
    }
  };

  const commit = useCallback(async (key, value) => {
    if (!current.current.photo) return;
    setDrag({ key, value });
    await write('adjust', () => {
      const photoNow = current.current.photo;
      if ((photoNow.values?.[key] ?? 0) === value) return null;
      return { values: { [key]: value }, revision: photoNow.revision };
    });
  }, [write]);

  const live = useCallback((key, value) => setDrag({ key, value }), []);

  // Layer writes carry the revision they were made on, so a change by the agent meanwhile is refused, not overwritten.
  const layerWrite = async (name, options) => {
    const answer = await write(name, () => ({ ...options, revision: current.current.photo.revision }));
    if (answer?.layer?.id) setSelected(answer.layer.id);
    return answer;
  };
  const upload = async (file, mask) => {
    setBusy(true);
    try {
      const answer = await api.upload(file, mask ? { photo: id, mask } : { photo: id });
      await load();
      if (answer.mask?.id) setSelected(answer.mask.id);
    } catch (error) {
      fail(error);
    } finally {
      setBusy(false);
    }
  };
  const exportMask = async (layer) => {
    try {
      const result = await api.exportPhoto({ photo: id, mask: layer.id });
      download(result.blob, result.name);
      notify(`已导出蒙版 ${result.name}`);
    } catch (error) {
      fail(error);
    }
  };
  const showLayer = async (layer, visible) => {
    try {
      setLayerView((await api.command('layer-view', { photo: id, layer, visible })).view ?? {});
    } catch (error) {
      fail(error);
    }
  };
  const paint = (strokes) => {
    if (!strokes.length) return;
    const mask = selected;
    if (strokes.length === 1) return layerWrite('mask-stroke', { mask, stroke: strokes[0] });
    return layerWrite('batch', { operations: strokes.map((stroke) => ({ kind: 'mask-stroke', mask, stroke })) });
  };
  const undo = () => write('undo');
  const redo = () => write('redo');
  const checkout = (node) => write('checkout', { node });
  const checkpoint = async (name) => Boolean(await write('checkpoint', { name }));
  const revert = () => write('checkout', { node: photo.history?.groupStart ?? 'root' }, roundReverted);
  const toggleZoom = () => setView((v) => ({ ...v, mode: v.mode === 'actual' ? 'fit' : 'actual' }));

  useEffect(() => {
    const down = (event) => {
      if (event.ctrlKey || event.metaKey) {
        if (typing(event.target)) return;
        const key = event.key.toLowerCase();
        if (key === 'z' && !event.shiftKey) { event.preventDefault(); undo(); }
        else if ((key === 'z' && event.shiftKey) || key === 'y') { event.preventDefault(); redo(); }
        return;
      }
      if (typing(event.target) || event.altKey || document.querySelector('dialog[open]')) return;
      if (event.key === '\\') { event.preventDefault(); setOriginal(true); return; }
      const actions = {
        b: () => setPainting((p) => !p), o: () => setOverlay((o) => !o),
        z: toggleZoom, y: () => setSplit((s) => !s), j: () => setClipping((c) => !c),
        e: () => setExporting(true), g: onBack, Escape: onBack,
      };
      const action = actions[event.key.length === 1 ? event.key.toLowerCase() : event.key];
      if (action && !event.repeat) { event.preventDefault(); action(); }
    };
    const up = (event) => event.key === '\\' && setOriginal(false);
    const leave = () => setOriginal(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', leave);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', leave);
    };
  });

  const onFitFrame = useCallback((frame) => {
    current.current.fit = frame;
    setFit(frame);
  }, []);

  if (!photo) return html`<main class="editor loading" aria-busy="true"><p>正在打开照片…</p></main>`;

  const values = drag ? { ...photo.values, [drag.key]: drag.value } : photo.values ?? {};
  const parameters = capabilities.parameters ?? [];
  const layer = photo.layers?.find((l) => l.id === selected) ?? photo.layers?.find((l) => l.id === 'base-global');
  const ownLayer = layer && layer.id !== 'base-global' ? layer : null;
  const maskLayer = masked(ownLayer) ? ownLayer : null;
  const draftOf = (l) => (layerDraft?.layer === l?.id ? layerDraft.change : null);
  const draft = drag ? values : layerDraft ? values : null;
  const extra = {
    view: layerView,
    options: {
      'use-view': true,
      ...(layerDraft ? { 'layer-values': { [layerDraft.layer]: layerDraft.change } } : {}),
      ...(overlay && maskLayer ? { overlay: maskLayer.id, ...(maskOnly ? { 'mask-only': true } : {}) } : {}),
    },
  };
  const layerValues = ownLayer ? { ...ownLayer.values, ...draftOf(ownLayer)?.values } : null;
  const layerLive = (key, value) => setLayerDraft({ layer: ownLayer.id, change: { values: { [key]: value } } });
  const layerCommit = (key, value) => {
    if ((ownLayer.values?.[key] ?? 0) === value) return setLayerDraft(null);
    layerWrite('layer-adjust', { layer: ownLayer.id, values: { [key]: value } });
  };
  const settingsLive = (change) => setLayerDraft({ layer: maskLayer.id, change });
  const settingsCommit = (change) => layerWrite('mask-update', { mask: maskLayer.id, settings: change });
  const brushOn = painting && maskLayer && !split && !original;
  return html`
    <div class="editor">
      <header class="toolbar">
        <button type="button" class="back" onClick=${onBack} title="回到图库 (G)">← 图库</button>
        <h1 class="photo-title">${photo.name}</h1>
        <span class="quiet revision" title="修订号">第 ${photo.revision} 版${photo.isDirty ? ' · 未保存' : ''}</span>
        <div class="tools">
          <button type="button" class="toggle" aria-pressed=${view.mode === 'actual'} onClick=${toggleZoom} title="Z">
            ${view.mode === 'actual' ? '1:1' : '适应'}</button>
          <button type="button" class="toggle" aria-pressed=${split} onClick=${() => setSplit(!split)} title="Y">对比</button>
          <button type="button" class="toggle" aria-pressed=${original} title="按住 \\ 查看原图"
            onPointerDown=${() => setOriginal(true)} onPointerUp=${() => setOriginal(false)} onPointerLeave=${() => setOriginal(false)}
            onKeyDown=${(e) => (e.key === ' ' || e.key === 'Enter') && setOriginal(true)} onKeyUp=${() => setOriginal(false)}>原图</button>
          <button type="button" class="toggle" aria-pressed=${clipping} onClick=${() => setClipping(!clipping)} title="J">剪切提示</button>
          ${maskLayer && html`
            <button type="button" class="toggle" aria-pressed=${painting} onClick=${() => setPainting(!painting)} title="B">画笔</button>
            <button type="button" class="toggle" aria-pressed=${overlay} onClick=${() => setOverlay(!overlay)} title="O">蒙版叠加</button>
            <button type="button" class="toggle" aria-pressed=${maskOnly} disabled=${!overlay} onClick=${() => setMaskOnly(!maskOnly)}>仅看蒙版</button>`}
          <button type="button" class="primary" onClick=${() => setExporting(true)} title="E">导出…</button>
        </div>
      </header>
      <aside class="left">
        <${HistoryPanel} photo=${photo} busy=${busy} onCheckout=${checkout} onUndo=${undo} onRedo=${redo} onCheckpoint=${checkpoint} />
      </aside>
      <main class="center" aria-label="照片">
        <${PhotoView} photo=${photo} draft=${draft} clipping=${clipping} split=${split} original=${original}
          view=${view} onView=${setView} onVisible=${setVisible} onFitFrame=${onFitFrame} onError=${fail} extra=${extra}
          children=${brushOn ? ((v) => html`<${BrushLayer} key=${maskLayer.id} photo=${photo} layer=${maskLayer} brush=${brush}
            onBrush=${setBrush} view=${v} fit=${fit} tinted=${!Object.keys(maskLayer.values ?? {}).length}
            overlaid=${overlay} onStrokes=${paint} onError=${fail} />`) : null} />
      </main>
      <aside class="right" aria-label="调整">
        <${HistogramPanel} preview=${fit?.answer?.preview} clipping=${clipping} onClipping=${setClipping} />
        ${photo.group && html`<${AgentPanel} photo=${photo} parameters=${parameters}
          before=${groupBefore?.group === photo.group ? groupBefore : null} now=${fit?.bitmap} busy=${busy} onRevert=${revert} />`}
        <${NavigatorPanel} frame=${fit} view=${view} visible=${visible} onView=${setView} />
        <${LayerPanel} photo=${photo} selected=${layer?.id} view=${layerView} busy=${busy} onSelect=${setSelected}
          onWrite=${layerWrite} onView=${showLayer} onUpload=${upload} onExport=${exportMask} />
        ${maskLayer && html`
          <details class="panel group" open>
            <summary><h2>画笔</h2></summary>
            <${BrushPanel} brush=${brush} onBrush=${setBrush} />
          </details>
          <details class="panel group" open>
            <summary><h2>蒙版设置</h2></summary>
            <${MaskSettings} key=${maskLayer.id} layer=${maskLayer} draft=${draftOf(maskLayer)} onLive=${settingsLive} onCommit=${settingsCommit} />
          </details>`}
        ${ownLayer
          ? html`<${AdjustPanels} key=${ownLayer.id} parameters=${parameters.filter((p) => p.key !== 'rotation')} values=${layerValues}
              onLive=${layerLive} onCommit=${layerCommit} />`
          : html`<${AdjustPanels} parameters=${parameters} values=${values} onLive=${live} onCommit=${commit} />`}
      </aside>
      ${exporting && html`<${ExportDialog} photo=${photo} capabilities=${capabilities} onClose=${() => setExporting(false)}
        onDone=${(result) => { setExporting(false); notify(`已导出 ${result.name}（${result.answer.export?.width ?? ''}×${result.answer.export?.height ?? ''}）`); }}
        onError=${fail} />`}
    </div>`;
}
