// Random values of the platform: UUIDs for operation and request ids, and the number that
// makes a page's stamp differ between loads.

export interface IdSource {
  randomUuid(): string;
  /** A number in [0, 1). */
  random(): number;
}

export const system_ids: IdSource = {
  randomUuid: () => globalThis.crypto.randomUUID(),
  random: () => Math.random(),
};
