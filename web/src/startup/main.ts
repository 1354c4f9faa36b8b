// The page's entry: finds the native bridge and asks the back end for its OCR providers.
import { to_app_error } from '../bridge/app_error';
import { find_native_bridge } from '../platform/native_bridge';

const output = document.getElementById('ocr-providers');

function show(state: string, text: string): void {
  if (!output) return;
  output.dataset['state'] = state;
  output.textContent = text;
}

const bridge = find_native_bridge();
if (!bridge) {
  show('failed', '找不到原生橋接');
} else {
  bridge.invoke('get_supported_ocr_providers', {}).then(
    (answer) => show('answered', JSON.stringify(answer)),
    (error: unknown) => show('failed', to_app_error(error).message),
  );
}
