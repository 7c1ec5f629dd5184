// The agent's open round on this photo: its name, its steps since it began, what it did in
// words, the picture before the round beside the picture now, and the person's way to revert it.
import { html, useEffect, useRef } from './html.js';
import { pathTo } from './graph.js';
import { describeValues, clockOf } from './catalogue.js';

export function agentSteps(photo) {
  const history = photo.history ?? {};
  const path = pathTo(history.timeline ?? [], photo.cursor);
  const start = history.groupStart ? path.findIndex((node) => node.id === history.groupStart) + 1 : 0;
  return path.slice(start).filter((node) => node.edit?.source === 'agent');
}

export function AgentPanel({ photo, parameters, before, now, busy, onRevert }) {
  const steps = agentSteps(photo);
  const name = photo.history?.pendingGroupName ?? '代理调整';
  return html`
    <section class="panel agent" aria-label="代理正在调整" aria-live="polite">
      <header class="panel-head">
        <h2><span class="pulse" aria-hidden="true"></span>代理正在调整：${name}</h2>
      </header>
      <div class="agent-compare">
        <figure>
          <${Thumb} frame=${before?.bitmap} label=${before?.label ?? '本轮之前'} />
          <figcaption>${before?.label ?? '本轮之前'}</figcaption>
        </figure>
        <figure>
          <${Thumb} frame=${now} label="现在" />
          <figcaption>现在</figcaption>
        </figure>
      </div>
      ${steps.length
        ? html`<ol class="agent-steps">
            ${steps.map((node) => html`
              <li key=${node.id}>
                <span class="step-name">${node.edit.name}</span>
                <span class="agent-summary">${summaryOf(node.edit, parameters)}</span>
                <span class="step-meta">${node.edit.date ? clockOf(node.edit.date) : ''}</span>
              </li>`)}
          </ol>`
        : html`<p class="quiet">代理已开始这一轮，还没有修改。</p>`}
      <button type="button" class="danger" disabled=${busy} onClick=${onRevert}>撤销代理这一轮</button>
    </section>`;
}

function summaryOf(edit, parameters) {
  const words = describeValues(edit.values, parameters);
  const masks = (edit.maskChanges ?? []).length;
  if (words && masks) return `${words}；图层改动 ${masks} 处`;
  if (masks) return `图层改动 ${masks} 处`;
  return words;
}

function Thumb({ frame, label }) {
  const canvas = useRef(null);
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    const context = element.getContext('2d');
    context.clearRect(0, 0, element.width, element.height);
    if (!frame) return;
    element.height = Math.round((element.width * frame.height) / frame.width);
    context.drawImage(frame, 0, 0, element.width, element.height);
  }, [frame]);
  return html`<canvas ref=${canvas} width="140" height="93" role="img" aria-label=${label} />`;
}
