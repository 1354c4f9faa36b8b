import { describe, expect, it } from 'vitest';
import { LoginTexts } from '../../../src/intents/account_intents';
import { API_KEY_FORMAT_MESSAGE } from '../../../src/intents/credential_intents';
import { BUILT_IN_UPLOAD_BASE_URL } from '../../../src/settings/app_identity';
import { can_change_upload_credential } from '../../../src/intents/intent_support';
import { API_KEY, intent_world, native_capabilities, settle } from '../../support/intent_world';

const PROFILE = { displayName: '王小明' };

describe('login refusals', () => {
  type World = Awaited<ReturnType<typeof intent_world>>;
  const cases: [string, (world: World) => void, string, string][] = [
    ['outside the desktop application', (w) => { w.host.capabilities = { ...w.host.capabilities, isDesktop: false }; }, API_KEY, LoginTexts.unavailable],
    ['without the upload transport', (w) => { w.host.capabilities = { ...w.host.capabilities, uploadTransport: 'none' }; }, API_KEY, LoginTexts.unavailable],
    ['with 21 characters after sk-', () => {}, `sk-${'a'.repeat(21)}`, API_KEY_FORMAT_MESSAGE],
    ['with a key not starting sk-', () => {}, `SK-${API_KEY.slice(3)}`, API_KEY_FORMAT_MESSAGE],
    ['when the secure store refuses the key', (w) => { w.native.fault('set_upload_credential', { error: { code: 'CREDENTIAL_ACCESS_DENIED', message: 'x' } }); }, API_KEY, LoginTexts.storeFailed],
    ['when the profile check is refused', (w) => { w.native.fault('fetch_me', { error: { code: 'ME_UNAUTHORIZED', message: 'API Key 無效或已停用' } }); }, API_KEY, `${LoginTexts.loginFailed}API Key 無效或已停用`],
    ['when the profile has no name', (w) => { w.native.script('fetch_me', () => ({ displayName: '  ' })); }, API_KEY, `${LoginTexts.loginFailed}${LoginTexts.invalidProfile}`],
  ];
  it.each(cases)('%s', async (_name, arrange, key, message) => {
    const world = await intent_world();
    world.native.script('fetch_me', () => PROFILE);
    arrange(world);
    expect(await world.account.loginWithCredential(key)).toEqual({ ok: false, message });
    expect(world.logged.map((record) => [record.phase, record.stage])).toEqual([['start', 'login'], ['failure', 'login']]);
    expect(world.native.credentialStored).toBe(false);
    expect(world.settings.getSettings().uploadCredentialConfigured).toBe(false);
    expect(world.store.getState().auth.status).toBe('logged-out');
  });

  it('a malformed key is refused before any command runs', async () => {
    const world = await intent_world();
    await world.account.loginWithCredential(`sk-${'a'.repeat(21)}`);
    expect(world.native.calls.filter((call) => call.cmd !== 'load_settings')).toEqual([]);
  });
});

describe('login', () => {
  it('stores the key, checks the profile, and starts the remote batch sync', async () => {
    const world = await intent_world();
    world.native.script('fetch_me', () => PROFILE).script('list_remote_batches', () => []);
    expect(await world.account.loginWithCredential(API_KEY)).toEqual({ ok: true });
    expect(world.native.credentialStored).toBe(true);
    expect(world.settings.getSettings()).toMatchObject({
      uploadCredentialConfigured: true, loginDisplayName: '王小明', uploadBaseUrl: BUILT_IN_UPLOAD_BASE_URL,
    });
    expect(world.store.getState().auth).toEqual({ status: 'logged-in', displayName: '王小明' });
    expect(world.notices.messages('success')).toContain('已登入：王小明');
    // The queue re-reads its settings; uploads a logout paused wait for the user's resume.
    expect(world.queue.calls).toContain('applySettings');
    expect(world.queue.calls).not.toContain('resumeLogoutPaused');
    expect(world.native.named('fetch_me')[0]?.args['devLogPrefix']).toMatch(/^\d\d:\d\d:\d\d\.\d{3} \[批次\] $/);
    await settle();
    expect(world.native.named('list_remote_batches')).toHaveLength(1);
  });

  it('the key only travels to the secure store: never to a log, the state, the settings file or a notice', async () => {
    const world = await intent_world();
    world.native.script('fetch_me', () => PROFILE);
    await world.account.loginWithCredential(API_KEY);
    await world.account.logout();
    const carriers = world.native.calls.filter((call) => JSON.stringify(call.args).includes(API_KEY)).map((call) => call.cmd);
    expect(carriers).toEqual(['set_upload_credential']);
    for (const text of [JSON.stringify(world.logged), JSON.stringify(world.store.getState()), world.native.settingsText ?? '',
      JSON.stringify(world.notices.shown), JSON.stringify(world.native.logged)]) {
      expect(text).not.toContain(API_KEY);
    }
  });

  it('while start-up failed on a credential error it stores the key, retries the recovery and skips the profile', async () => {
    const world = await intent_world();
    world.host.ready = false;
    world.store.setStartup({ status: 'failed', errorCode: 'CREDENTIAL_ACCESS_DENIED', recovery: null });
    expect(await world.account.loginWithCredential(API_KEY)).toEqual({ ok: true });
    expect(world.native.credentialStored).toBe(true);
    expect(world.recoveries).toEqual(['retry']);
    expect(world.native.named('fetch_me')).toEqual([]);
    expect(world.native.named('save_settings')).toEqual([]);
  });

  it('a failed profile check removes the key it just stored', async () => {
    const world = await intent_world();
    world.native.fault('fetch_me', { error: { code: 'ME_UNAVAILABLE', message: '網路中斷' } });
    await world.account.loginWithCredential(API_KEY);
    expect(world.native.named('delete_upload_credential')).toHaveLength(1);
    expect(world.native.credentialStored).toBe(false);
  });
});

describe('logout', () => {
  it('pauses the upload queue, removes the key, resumes admission and shows how many uploads wait', async () => {
    const world = await intent_world({ credential: true });
    world.queue.pausedByLogout = 3;
    await world.account.logout();
    expect(world.queue.calls.filter((call) => call !== 'applySettings')).toEqual(['pauseForLogout', 'resumeAdmission']);
    expect(world.native.credentialStored).toBe(false);
    expect(world.store.getState()).toMatchObject({ uploadPauseAlert: 3, auth: { status: 'logged-out', displayName: null } });
    expect(world.logged.at(-1)).toEqual({ event: 'application', phase: 'success', stage: 'logout', metrics: { value: 3 } });
    expect(world.notices.messages('success')).toContain('已登出');
  });

  it('a queue that cannot pause counts as none paused and the logout goes on', async () => {
    const world = await intent_world({ credential: true });
    world.queue.pauseFails = true;
    await world.account.logout();
    expect(world.native.credentialStored).toBe(false);
    expect(world.store.getState().uploadPauseAlert).toBeNull();
    expect(world.queue.calls).toContain('resumeAdmission');
  });

  it('a key that cannot be removed fails the logout, which still resumes the queue', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('delete_upload_credential', { error: { code: 'CREDENTIAL_ACCESS_DENIED', message: 'x' } });
    await expect(world.account.logout()).rejects.toBeTruthy();
    expect(world.queue.calls).toContain('resumeAdmission');
    expect(world.native.credentialStored).toBe(true);
    expect(world.logged.at(-1)).toMatchObject({ phase: 'failure', stage: 'logout', errorCode: 'CREDENTIAL_ACCESS_DENIED' });
    expect(world.notices.shown.at(-1)).toMatchObject({ level: 'error', code: 'CREDENTIAL_ACCESS_DENIED' });
  });
});

describe('login profile', () => {
  it('shows the profile name of a valid key', async () => {
    const world = await intent_world({ credential: true });
    world.native.script('fetch_me', () => PROFILE);
    await world.account.refreshLoginProfile();
    expect(world.store.getState().auth).toEqual({ status: 'logged-in', displayName: '王小明' });
  });

  it('an unauthorised key logs out and is removed', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('fetch_me', { error: { code: 'ME_UNAUTHORIZED', message: 'API Key 無效或已停用' } });
    await world.account.refreshLoginProfile();
    expect(world.store.getState().auth.status).toBe('logged-out');
    expect(world.native.credentialStored).toBe(false);
    expect(world.notices.messages('warning')).toContain(`${LoginTexts.profileCheckFailed}API Key 無效或已停用`);
  });

  it('a profile check that could not reach the service keeps the key', async () => {
    const world = await intent_world({ credential: true });
    world.native.fault('fetch_me', { error: { code: 'ME_UNAVAILABLE', message: '逾時' } });
    await world.account.refreshLoginProfile();
    expect(world.store.getState().auth.status).toBe('logged-out');
    expect(world.native.credentialStored).toBe(true);
  });

  it('without a key it is logged out and asks nothing', async () => {
    const world = await intent_world();
    await world.account.refreshLoginProfile();
    expect(world.native.named('fetch_me')).toEqual([]);
    expect(world.store.getState().auth.status).toBe('logged-out');
  });
});

describe('whether the key can change', () => {
  const caps = native_capabilities();
  const ready = { status: 'ready', errorCode: null };
  it.each([
    ['ready in the verified desktop application', caps, true, ready, true],
    ['unverified', { ...caps, verified: false }, true, ready, false],
    ['in a browser', { ...caps, isDesktop: false }, true, ready, false],
    ['without uploads', { ...caps, uploadTransport: 'none' as const }, true, ready, false],
    ['not ready, start-up failed on a credential', caps, false, { status: 'failed', errorCode: 'CREDENTIAL_ACCESS_DENIED' }, true],
    ['not ready, start-up failed otherwise', caps, false, { status: 'failed', errorCode: 'CONFIG_READ_FAILED' }, false],
    ['not ready, still loading', caps, false, { status: 'loading', errorCode: null }, false],
  ])('%s: %s', (_name, capabilities, isReady, startup, expected) => {
    expect(can_change_upload_credential(capabilities, isReady, startup)).toBe(expected);
  });
});

describe('a profile answer that comes too late', () => {
  it.each([
    ['a logout', async (world: Awaited<ReturnType<typeof intent_world>>) => { await world.account.logout(); }],
    ['a new login', async (world: Awaited<ReturnType<typeof intent_world>>) => {
      world.native.script('fetch_me', () => ({ displayName: '新帳號' }));
      await world.account.loginWithCredential(API_KEY);
    }],
  ])('after %s neither logs in nor removes a key', async (_name, meanwhile) => {
    const world = await intent_world({ credential: true });
    world.native.fault('fetch_me', { delayMs: 20, error: { code: 'ME_UNAUTHORIZED', message: '舊金鑰無效' } });
    const check = world.account.refreshLoginProfile();
    await meanwhile(world);
    const after = { auth: world.store.getState().auth, stored: world.native.credentialStored };
    await check;
    expect({ auth: world.store.getState().auth, stored: world.native.credentialStored }).toEqual(after);
    expect(world.notices.messages('warning').filter((text) => text.startsWith(LoginTexts.profileCheckFailed))).toEqual([]);
  });
});
