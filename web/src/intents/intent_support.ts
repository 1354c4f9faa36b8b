// What the account, upload, batch and housekeeping intents share: the notices they show, the
// settings store they save through, the capability checks and the local calendar helpers.
import { to_app_error } from '../bridge/app_error';
import type { RuntimeCapabilities } from '../bridge/runtime_capabilities';
import type { LogEventInput } from '../diagnostics/runtime_log_event';
import type { AppSettings, PartialSettings } from '../settings/app_settings';
import type { AppStateStore } from '../state/app_state_store';
import type { NotificationCenter } from '../state/notification_center';

export type IntentNotices = Pick<NotificationCenter, 'notifyInfo' | 'notifySuccess' | 'notifyWarning' | 'notifyError'>;

export interface IntentSettings {
  getSettings(): AppSettings;
  update(partial: PartialSettings): Promise<AppSettings>;
}

export interface IntentDiagnostics {
  runtimeLog(record: LogEventInput): void;
  log(text: string): void;
}

/** Saves a partial settings object and hands the saved settings to the state; failures reach the caller. */
export async function save_settings(
  settings: IntentSettings, store: Pick<AppStateStore, 'setSettings'>, partial: PartialSettings,
): Promise<AppSettings> {
  const saved = await settings.update(partial);
  store.setSettings(saved);
  return saved;
}

/** The same, for saves whose failure changes nothing the user has to know about. */
export async function save_settings_quietly(
  settings: IntentSettings, store: Pick<AppStateStore, 'setSettings'>, partial: PartialSettings,
): Promise<void> {
  try {
    await save_settings(settings, store, partial);
  } catch {
    // best effort by design
  }
}

/** The message of any failure, for the notices that quote it. */
export function failure_message(error: unknown): string {
  return to_app_error(error).message;
}

export function can_upload(capabilities: RuntimeCapabilities): boolean {
  return capabilities.uploadTransport === 'native-command';
}

/** Start-up stopped on a credential error: a login may repair it. */
export function startup_failed_on_credential(startup: { status: string; errorCode: string | null }): boolean {
  return startup.status === 'failed' && typeof startup.errorCode === 'string' && startup.errorCode.startsWith('CREDENTIAL_');
}

/** Keys can change only in the verified desktop application with uploads, when ready or repairing a credential start-up. */
export function can_change_upload_credential(
  capabilities: RuntimeCapabilities, ready: boolean, startup: { status: string; errorCode: string | null },
): boolean {
  return capabilities.verified && capabilities.isDesktop && can_upload(capabilities) &&
    (ready || startup_failed_on_credential(startup));
}
