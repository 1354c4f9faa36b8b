// The crop worker's entry. The crop itself lands with the camera work; until then the worker
// answers every request with a refusal so that a caller never waits for it.
self.addEventListener('message', (event: MessageEvent<unknown>) => {
  const request = event.data as { id?: unknown } | null;
  self.postMessage({ id: request?.id ?? null, ok: false, error: 'crop worker not available' });
});
export {};
