// Slider panels built from the catalogue: one block per group in catalogue order, one slider per
// parameter, named by its catalogue name. Dragging shows drafts; releasing records one step.
import { html, useRef, useState, useEffect } from './html.js';
import { groupsOf, sectionsOf, stepOf, formatValue, clamp } from './catalogue.js';

export function AdjustPanels({ parameters, values, disabled = false, onLive, onCommit }) {
  const groups = groupsOf(parameters);
  return html`
    <div class="adjust-panels">
      ${groups.map((group, index) => html`
        <details class="panel group" open=${index < 3} key=${group.key}>
          <summary><h2>${group.title}</h2></summary>
          ${sectionsOf(group).map((section) => html`
            <div class="section" role="group" aria-label=${section.title ?? group.title} key=${section.colour ?? group.key}>
              ${section.title && html`<h3>${section.title}</h3>`}
              ${section.parameters.map((parameter) => html`
                <${Slider} key=${parameter.key} parameter=${parameter} value=${values[parameter.key] ?? 0}
                  disabled=${disabled} onLive=${onLive} onCommit=${onCommit} />`)}
            </div>`)}
        </details>`)}
    </div>`;
}

// A click's change comes before a possible double-click: a pointer commit waits a moment so a
// double-click resets with one step instead of recording the clicks first. Arrow keys held down
// settle into one step too.
const pointerSettle = 300;
const keySettle = 400;

export function Slider({ parameter, value, disabled, onLive, onCommit }) {
  const timer = useRef(0);
  const byPointer = useRef(false);
  const [typed, setTyped] = useState(null);
  useEffect(() => () => clearTimeout(timer.current), []);

  const settle = (next, delay) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => onCommit(parameter.key, next), delay);
  };
  const reset = () => {
    clearTimeout(timer.current);
    onCommit(parameter.key, clamp(parameter, parameter.neutral ?? 0));
  };
  const type = (event) => {
    const next = Number(event.currentTarget.value);
    setTyped(null);
    if (event.currentTarget.value.trim() !== '' && Number.isFinite(next)) onCommit(parameter.key, clamp(parameter, next));
  };
  const id = `slider-${parameter.key}`;
  return html`
    <div class="slider">
      <label for=${id} onDblClick=${reset} title="双击复位">${parameter.name}</label>
      <input type="number" class="value" aria-label=${`${parameter.name}数值`} min=${parameter.min} max=${parameter.max}
        step=${stepOf(parameter)} disabled=${disabled} value=${typed ?? formatValue(parameter, value)}
        onInput=${(e) => setTyped(e.currentTarget.value)} onChange=${type}
        onBlur=${() => setTyped(null)} />
      <input type="range" id=${id} aria-label=${parameter.name} min=${parameter.min} max=${parameter.max}
        step=${stepOf(parameter)} value=${value} disabled=${disabled}
        aria-valuetext=${formatValue(parameter, value)}
        class=${value === (parameter.neutral ?? 0) ? '' : 'moved'}
        onPointerDown=${() => (byPointer.current = true)}
        onKeyDown=${() => (byPointer.current = false)}
        onInput=${(e) => onLive(parameter.key, Number(e.currentTarget.value))}
        onChange=${(e) => settle(Number(e.currentTarget.value), byPointer.current ? pointerSettle : keySettle)}
        onDblClick=${reset} />
    </div>`;
}
