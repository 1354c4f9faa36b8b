// The stage's aspect: square for a square photo preview, 4 / 3 until the camera's size is known,
// else the camera's own ratio between upright (1) and the widest stage (16 / 9).

export const DEFAULT_STAGE_ASPECT = '4 / 3';
export const SQUARE_STAGE_ASPECT = '1 / 1';
export const WIDEST_STAGE_ASPECT = 16 / 9;

export interface StageInputs {
  squarePreview: boolean;
  connected: boolean;
  videoWidth: number;
  videoHeight: number;
}

/** The ratio as the text that goes into the style (a fraction, or the number to 4 decimals). */
export function stage_aspect(inputs: StageInputs): string {
  if (inputs.squarePreview) return SQUARE_STAGE_ASPECT;
  if (!inputs.connected || !(inputs.videoWidth > 0) || !(inputs.videoHeight > 0)) return DEFAULT_STAGE_ASPECT;
  const ratio = Math.min(WIDEST_STAGE_ASPECT, Math.max(1, inputs.videoWidth / inputs.videoHeight));
  return String(Math.round(ratio * 1e4) / 1e4);
}

export function apply_stage_aspect(stage: HTMLElement, ratio: string): void {
  stage.style.setProperty('aspect-ratio', ratio);
  stage.style.setProperty('--preview-ratio', ratio);
  stage.style.setProperty('max-width', `calc(100vh * ${ratio})`);
}
