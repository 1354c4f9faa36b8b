// The OCR engines' readiness over this application: probed through the facade, only with native
// recognition and the engines the runtime offers, telling the pipeline the ready set. The
// start-up run, built later, says whether the engine query failed.
import { probe_ocr_provider } from '../ocr/provider_selector';
import type { PagePlatform } from '../platform/page_platform';
import type { AppCore } from './app_core';
import type { AppSession } from './app_session';
import type { ForwardPort } from './forward_port';
import { ProviderReadiness } from './provider_readiness';
import type { ReceiptStack } from './receipt_stack';
import type { StartupPort } from './startup_run';

export interface AppReadinessDeps {
  core: Pick<AppCore, 'facade' | 'notices' | 'capabilities'>;
  platform: Pick<PagePlatform, 'clock' | 'ids'>;
  session: AppSession;
  pipeline: Pick<ReceiptStack['pipeline'], 'setReadyProviders' | 'resumeDisabled'>;
  startup: ForwardPort<StartupPort>;
}

export function build_app_readiness(deps: AppReadinessDeps): ProviderReadiness {
  const { core, platform, session, pipeline, startup } = deps;
  return new ProviderReadiness({
    isStopped: session.isStopped,
    queryUnavailable: () => startup.get().isProviderQueryUnavailable(),
    nativeOcr: () => core.capabilities.ocrProviders === 'native',
    supportedProviders: () => session.ocrProviders(),
    probe: (provider, signal) => probe_ocr_provider(core.facade, provider, signal, platform.clock, platform.ids),
    pipeline: {
      setReadyProviders: (providers) => pipeline.setReadyProviders(providers),
      resumeDisabled: () => { void pipeline.resumeDisabled(); },
    },
    notices: core.notices,
  });
}
