// Stand-in page until the front end lands: asks the back end for its OCR providers
// through the command bridge and shows the answer.
const output = document.getElementById('ocr-providers');

function show(state, text) {
  output.dataset.state = state;
  output.textContent = text;
}

const bridge = window.__KESTROVA_IPC__;
if (!bridge) {
  show('failed', '找不到原生橋接');
} else {
  bridge.invoke('get_supported_ocr_providers', {}).then(
    (answer) => show('answered', JSON.stringify(answer)),
    (error) => show('failed', typeof error === 'string' ? error : JSON.stringify(error)),
  );
}
