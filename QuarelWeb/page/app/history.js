// The history as the tree it is: lanes in SVG beside one button per step, newest on top,
// the start (the original) at the bottom. Clicking a step checks it out.
import { html, useState, useMemo } from './html.js';
import { layoutHistory, pathTo } from './graph.js';
import { authorOf, clockOf } from './catalogue.js';

const rowHeight = 34;
const laneWidth = 14;

export function HistoryPanel({ photo, busy, onCheckout, onUndo, onRedo, onCheckpoint }) {
  const history = photo.history ?? {};
  const timeline = history.timeline ?? [];
  const layout = useMemo(() => layoutHistory(timeline, photo.head), [timeline, photo.head]);
  const active = useMemo(() => new Set(pathTo(timeline, photo.cursor).map((n) => n.id)), [timeline, photo.cursor]);
  const recordNames = useMemo(() => {
    const names = new Map();
    for (const record of history.records ?? []) if (!names.has(record.node)) names.set(record.node, record.name);
    // A record that only repeats its step's name says nothing more.
    for (const node of timeline) if (names.get(node.id) === node.edit?.name) names.delete(node.id);
    return names;
  }, [history.records, timeline]);
  const [name, setName] = useState('');
  // The service names a node once: a step that already has a record (each of the person's own
  // steps gets one) keeps it.
  const cursorRecord = (history.records ?? []).find((record) => record.node === photo.cursor)?.name;
  const canName = Boolean(photo.cursor) && !cursorRecord;

  const count = layout.nodes.length;
  const width = Math.max(1, layout.lanes) * laneWidth + 8;
  const yOf = (row) => (row < 0 ? count : count - 1 - row) * rowHeight + rowHeight / 2;
  const xOf = (lane) => 4 + lane * laneWidth + laneWidth / 2;

  const submit = (event) => {
    event.preventDefault();
    if (name.trim()) onCheckpoint(name.trim()).then((ok) => ok && setName(''));
  };

  const rows = [...layout.nodes].reverse();
  return html`
    <section class="panel history" aria-label="历史">
      <header class="panel-head">
        <h2>历史</h2>
        <div class="tools">
          <button type="button" onClick=${onUndo} disabled=${busy || !photo.canUndo} title="撤销 (Ctrl+Z)">撤销</button>
          <button type="button" onClick=${onRedo} disabled=${busy || !photo.canRedo} title="重做 (Ctrl+Shift+Z)">重做</button>
        </div>
      </header>
      <form class="checkpoint" onSubmit=${submit}>
        <input type="text" value=${name} maxlength="100" aria-label="快照名称" disabled=${!canName}
          placeholder=${cursorRecord ? `已命名：${cursorRecord}` : photo.cursor ? '给当前步骤命名' : '原图无需命名'}
          onInput=${(e) => setName(e.currentTarget.value)} />
        <button type="submit" disabled=${busy || !name.trim() || !canName}>存为快照</button>
      </form>
      <div class="graph" style=${{ height: `${(count + 1) * rowHeight}px` }}>
        <svg class="lanes" width=${width} height=${(count + 1) * rowHeight} aria-hidden="true">
          ${layout.edges.map((edge) => html`<path class=${edge.onLine ? 'edge line' : 'edge'} d=${edgePath(edge, xOf, yOf)} />`)}
          ${layout.nodes.map((entry) => html`
            <circle class=${dotClass(entry, active, photo.cursor)} cx=${xOf(entry.lane)} cy=${yOf(entry.row)}
              r=${entry.node.id === photo.cursor ? 6 : 4.5} />`)}
          <circle class=${photo.cursor ? 'dot root' : 'dot root cursor'} cx=${xOf(0)} cy=${yOf(-1)} r=${photo.cursor ? 4.5 : 6} />
        </svg>
        <ol class="steps" style=${{ paddingLeft: `${width}px` }}>
          ${rows.map((entry) => html`
            <li key=${entry.node.id}>
              <${Step} entry=${entry} record=${recordNames.get(entry.node.id)} isCursor=${entry.node.id === photo.cursor}
                isActive=${active.has(entry.node.id)} busy=${busy} onCheckout=${onCheckout} />
            </li>`)}
          <li>
            <button type="button" class=${photo.cursor ? 'step' : 'step cursor'} disabled=${busy}
              aria-current=${photo.cursor ? undefined : 'step'} onClick=${() => photo.cursor && onCheckout('root')}>
              <span class="step-name">原图</span><span class="step-meta">起点</span>
            </button>
          </li>
        </ol>
      </div>
    </section>`;
}

function Step({ entry, record, isCursor, isActive, busy, onCheckout }) {
  const edit = entry.node.edit ?? {};
  const author = authorOf(edit.source);
  const time = edit.date ? clockOf(edit.date) : '';
  const state = isCursor ? '，当前' : entry.onLine ? (isActive ? '' : '，可重做') : '，另一分支';
  const classes = ['step', isCursor && 'cursor', !isActive && 'later', !entry.onLine && 'branch'].filter(Boolean).join(' ');
  return html`
    <button type="button" class=${classes} disabled=${busy} aria-current=${isCursor ? 'step' : undefined}
      aria-label=${`${edit.name || '步骤'}${record ? `（快照：${record}）` : ''}，${author}，${time}${state}`}
      onClick=${() => !isCursor && onCheckout(entry.node.id)}>
      <span class="step-name">${edit.name || '步骤'}${record ? html`<span class="record">${record}</span>` : ''}</span>
      <span class="step-meta"><span class=${edit.source === 'agent' ? 'author agent' : 'author'}>${author}</span> ${time}</span>
    </button>`;
}

function dotClass(entry, active, cursor) {
  return ['dot', entry.node.id === cursor && 'cursor', active.has(entry.node.id) && 'active', !entry.onLine && 'branch']
    .filter(Boolean).join(' ');
}

// Straight down a lane; a branch leaves its parent with a short curve, then runs in its own lane.
function edgePath({ from, to }, xOf, yOf) {
  const x1 = xOf(from.lane), y1 = yOf(from.row), x2 = xOf(to.lane), y2 = yOf(to.row);
  if (x1 === x2) return `M${x1},${y1} L${x2},${y2}`;
  const mid = y1 - rowHeight * 0.3, bend = y1 - rowHeight * 0.6;
  return `M${x1},${y1} C${x1},${mid} ${x2},${mid} ${x2},${bend} L${x2},${y2}`;
}
