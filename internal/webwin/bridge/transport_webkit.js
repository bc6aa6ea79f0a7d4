// The web view's transport: one script-message handler with reply, every message carrying the
// run's capability. Events arrive through window.__hv_dispatch.
(function (cap) {
  const handler = window.webkit.messageHandlers.hv;
  const post = handler.postMessage.bind(handler);
  return () => (message) => post(JSON.stringify(Object.assign({cap}, message))).then(JSON.parse);
})
