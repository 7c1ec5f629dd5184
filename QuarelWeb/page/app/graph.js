// Lanes for the history tree, like `git log --graph`. Rows follow the timeline (the order steps
// were committed); the visible line, from the start to the head, keeps lane 0 so the current
// story reads straight; every other branch is a chain of steps packed into the first lane free
// over its rows. Row -1 is the start (the original).

export function layoutHistory(timeline, head) {
  const byId = new Map(timeline.map((node) => [node.id, node]));
  const parentOf = (node) => (node.parent && byId.has(node.parent) ? node.parent : null);

  const line = new Set();
  for (let id = head; id && byId.has(id) && !line.has(id); id = parentOf(byId.get(id))) line.add(id);

  const rowOf = new Map(timeline.map((node, row) => [node.id, row]));
  const main = { lane: 0, start: -1, end: -1 };
  const chains = [];
  const chainOf = new Map();
  const continued = new Set();

  for (const node of timeline) {
    const parent = parentOf(node);
    const parentKey = parent ?? 'root';
    const row = rowOf.get(node.id);
    let chain;
    if (line.has(node.id)) {
      chain = main;
    } else if (parent && !line.has(parent) && !continued.has(parentKey)) {
      chain = chainOf.get(parent);
    } else {
      chain = { lane: -1, start: parent ? rowOf.get(parent) : -1, end: row };
      chains.push(chain);
    }
    continued.add(parentKey);
    chain.end = Math.max(chain.end, row);
    chainOf.set(node.id, chain);
  }

  // A lane is free for a chain when the last chain in it ended on an earlier row.
  const laneEnds = [Infinity];
  for (const chain of chains) {
    let lane = laneEnds.findIndex((end, index) => index > 0 && end < chain.start);
    if (lane < 0) lane = laneEnds.push(0) - 1;
    chain.lane = lane;
    laneEnds[lane] = chain.end;
  }

  const nodes = timeline.map((node) => ({
    node,
    row: rowOf.get(node.id),
    lane: chainOf.get(node.id).lane,
    onLine: line.has(node.id),
  }));
  const placed = new Map(nodes.map((entry) => [entry.node.id, entry]));
  const edges = nodes.map((entry) => {
    const parent = parentOf(entry.node);
    const from = parent ? placed.get(parent) : { row: -1, lane: 0 };
    return { from: { row: from.row, lane: from.lane }, to: { row: entry.row, lane: entry.lane }, onLine: entry.onLine };
  });
  return { nodes, edges, lanes: laneEnds.length };
}

// The ids from the start to a node, for the steps in force at the cursor.
export function pathTo(timeline, id) {
  const byId = new Map(timeline.map((node) => [node.id, node]));
  const path = [];
  const seen = new Set();
  for (let at = id; at && byId.has(at) && !seen.has(at); at = byId.get(at).parent) {
    seen.add(at);
    path.unshift(byId.get(at));
  }
  return path;
}
