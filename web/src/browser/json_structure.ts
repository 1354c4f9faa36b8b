// What JSON.parse hides about a sidecar text: how deep it nests and whether a key repeats
// within one object (the parser keeps the last value, another reader may keep the first, so
// such a text names different snapshots depending on who reads it). Runs on parsed text only.

export type StructureFinding = 'ok' | 'too-deep' | 'repeated-key';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;

/** Nesting of `maxDepth` objects or arrays is "too-deep"; a repeated key is "repeated-key". */
export function scan_json_structure(text: string, maxDepth: number): StructureFinding {
  // One frame per open container: the keys seen of an object, null for an array.
  const frames: (Set<string> | null)[] = [];
  let expectKey = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (text.charCodeAt(i) === QUOTE) {
      const start = i;
      let escaped = false;
      for (i += 1; i < text.length && text.charCodeAt(i) !== QUOTE; i += 1) {
        if (text.charCodeAt(i) === BACKSLASH) {
          escaped = true;
          i += 1;
        }
      }
      if (!expectKey) continue;
      const raw = text.slice(start, i + 1);
      const key = escaped ? JSON.parse(raw) as string : raw.slice(1, -1);
      const keys = frames[frames.length - 1];
      if (keys?.has(key)) return 'repeated-key';
      keys?.add(key);
      expectKey = false;
    } else if (c === '{' || c === '[') {
      if (frames.length + 1 >= maxDepth) return 'too-deep';
      frames.push(c === '{' ? new Set() : null);
      expectKey = c === '{';
    } else if (c === '}' || c === ']') {
      frames.pop();
      expectKey = false;
    } else if (c === ',') {
      expectKey = frames[frames.length - 1] instanceof Set;
    }
  }
  return 'ok';
}
