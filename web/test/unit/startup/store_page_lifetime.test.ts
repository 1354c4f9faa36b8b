// The browser store follows the page: hidden, it gives its writing up; shown again from the
// back/forward cache, it writes again (before, every save then failed as if another tab owned it).
import { describe, expect, it } from 'vitest';
import { MetaKeys, Stores } from '../../../src/browser/browser_database';
import { follow_page_lifetime } from '../../../src/startup/store_page_lifetime';
import { browser_world } from '../../support/browser_harness';

const OWNER_CHANGED = { code: 'STORAGE_OWNER_CHANGED', message: '儲存權已由另一個分頁接管，請重新載入後再試' };
const shown = (persisted: boolean) => Object.assign(new Event('pageshow'), { persisted });

function page_world() {
  const world = browser_world();
  const window = new EventTarget();
  const tab = world.tab();
  // The store's own close, watched: the page's events reach it at once or not at all.
  const closes: Promise<void>[] = [];
  const store = { close: () => { const closing = tab.close(); closes.push(closing); return closing; }, reopen: () => tab.reopen() };
  const lifetime = follow_page_lifetime(window, store);
  const closed = () => Promise.all(closes);
  const save = (name: string) => tab.savePhoto(`browser://photos/${name}.jpg`, new Uint8Array([1]), false);
  const lease = () => world.get(Stores.meta, MetaKeys.writer);
  return { world, window, tab, lifetime, closes, closed, save, lease };
}

describe('the browser store over the page\'s life', () => {
  it('a hidden page gives the lease up; shown from the back/forward cache it saves again under a new claim', async () => {
    const { window, save, lease, closed } = page_world();
    await save('a');
    expect(await lease()).toMatchObject({ epoch: 1, active: true });
    window.dispatchEvent(new Event('pagehide'));
    await closed();
    expect(await lease()).toMatchObject({ epoch: 1, active: false });

    window.dispatchEvent(shown(true));
    await expect(save('b')).resolves.toMatchObject({ absolutePath: 'browser://photos/b.jpg' });
    expect(await lease()).toMatchObject({ epoch: 2, active: true });
  });

  it('a shown event that follows the hide at once still finds the store closed first, then open', async () => {
    const { window, save, lease } = page_world();
    await save('a');
    window.dispatchEvent(new Event('pagehide'));
    window.dispatchEvent(shown(true));
    await expect(save('b')).resolves.toBeDefined();
    expect(await lease()).toMatchObject({ epoch: 2, active: true });
  });

  it.each([
    ['a first showing (not from the cache)', () => shown(false)],
    ['no showing at all', null],
  ])('after the hide, %s leaves the store closed', async (_name, event) => {
    const { window, save, closed } = page_world();
    await save('a');
    window.dispatchEvent(new Event('pagehide'));
    if (event) window.dispatchEvent(event());
    await closed();
    await expect(save('b')).rejects.toMatchObject(OWNER_CHANGED);
  });

  it('once disposed it follows the page no more', async () => {
    const { window, lifetime, save, lease, closes } = page_world();
    await save('a');
    lifetime.dispose();
    window.dispatchEvent(new Event('pagehide'));
    expect(closes).toEqual([]);
    expect(await lease()).toMatchObject({ active: true });
    await expect(save('b')).resolves.toBeDefined();
  });
});
