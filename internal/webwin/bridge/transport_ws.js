// The harness's transport: a WebSocket to the backend. Calls carry an id and are answered by id;
// events arrive as {event, value}. Messages sent before the socket opens wait for it.
(function (url) {
  return (deliver) => {
    const pending = new Map();
    const waiting = [];
    let next = 1;
    const ws = new WebSocket(url);
    ws.onopen = () => waiting.splice(0).forEach((m) => ws.send(m));
    ws.onmessage = (e) => {
      const m = JSON.parse(e.data);
      if ('event' in m) return deliver([[m.event, m.value]]);
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      p(m);
    };
    ws.onclose = () => {
      for (const p of pending.values()) p({ok: false, error: 'backend closed'});
      pending.clear();
    };
    return (message) =>
      new Promise((resolve) => {
        const id = next++;
        pending.set(id, resolve);
        const text = JSON.stringify(Object.assign({id}, message));
        if (ws.readyState === WebSocket.OPEN) ws.send(text);
        else waiting.push(text);
      });
  };
})
