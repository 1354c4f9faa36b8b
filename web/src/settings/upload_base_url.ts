// The remote service's address rules: its canonical form (a pasted address of one of the
// service's own pages still names the service) and what counts as a usable address.

const trailingPages = new Set(['history', 'audit', 'settings']);

export function canonical_upload_base_url(text: string): string {
  let url = text.trim().replace(/\/+$/, '');
  for (let i = 0; i < 8; i++) {
    const segments = url.split('/');
    const last = segments.at(-1)?.toLowerCase();
    const beforeLast = segments.at(-2)?.toLowerCase();
    // "https:", "" and the host stay: only path segments are removed.
    if (last !== undefined && trailingPages.has(last) && segments.length > 3) {
      segments.pop();
    } else if (beforeLast === 'settings' && segments.length > 4) {
      segments.splice(-2, 2);
    } else {
      break;
    }
    url = segments.join('/');
  }
  return url;
}

export function is_valid_upload_base_url(text: unknown): boolean {
  if (typeof text !== 'string') return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '' &&
    !url.href.includes('?') && !url.href.includes('#');
}
