// Init script of the mounted-application test: FakeNative served as the desktop bridge, with
// automatic framed capture, an upload credential and its profile, PaddleOCR ready, and scripted
// recognition and upload answers, in place before the page's own script starts the application.
import '../../support/fake_bridge_page';
import type { FakeNative } from '../../support/fake_native';

const fake = (window as unknown as { __kestrovaFake?: FakeNative }).__kestrovaFake;
if (fake !== undefined) {
  fake.supportedOcrProviders = ['paddleocr', 'none'];
  fake.credentialStored = true;
  fake.settingsText = JSON.stringify({
    autoDetectEnabled: true, receiptFramingMode: 'auto', uploadEnabled: true, ocrProvider: 'paddleocr',
  });
  fake.script('fetch_me', () => ({ displayName: '林小姐' }));
  fake.script('probe_ocr_provider', () => ({ ready: true }));
  fake.script('ocr_recognize', () => ({ text: 'AB-12345678 統一發票', confidence: 0.96 }));
  fake.script('upload_invoice_photo', () => ({ ok: true, available_points: 7 }));
}
