// Receipts photographed turned, in poor light, on a cluttered desk: the worker mode reads the
// front end's crops, and the front end's own extraction must find the invoice number and period.
// KESTROVA_SCENE_REPORT=1 adds the tesseract command's reading of the flat upright print.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, expect, test } from 'vitest';
import {
  command_line_reading, generate_scenes, in_parallel, judge, rates_line, rates_of, scene_table, worker_reading,
} from './receipt_scene_reading';

const folder = mkdtempSync(path.join(tmpdir(), 'kestrova-scenes-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

test('generated receipt photos are read as their print says', async () => {
  const worker = required('KESTROVA_IPC_SHELL');
  const count = Number(process.env['KESTROVA_SCENE_COUNT'] ?? '40');
  const width = Number(process.env['KESTROVA_SCENE_JOBS'] ?? '2');
  const truths = generate_scenes(required('KESTROVA_RECEIPT_SCENES'), folder, count);

  const ours = (await in_parallel(truths.map((truth) => () =>
    worker_reading(worker, path.join(folder, `${truth.scene}.crop.jpg`))), width))
    .map((reading, index) => judge(reading, truths[index]!));
  const report = process.env['KESTROVA_SCENE_REPORT'] === '1';
  const theirs = report
    ? (await in_parallel(truths.map((truth) => () =>
      command_line_reading(path.join(folder, `${truth.scene}.flat.png`))), width))
      .map((reading, index) => judge(reading, truths[index]!))
    : undefined;

  const rates = rates_of(truths, ours);
  console.log(scene_table(truths, ours, theirs));
  console.log(rates_line('worker mode on the crops', rates, truths.length));
  if (theirs) console.log(rates_line('tesseract command on the flat print', rates_of(truths, theirs), truths.length));

  expect(rates.invoiceScenes).toBeGreaterThan(0);
  expect(rates.numbersRight / rates.invoiceScenes).toBeGreaterThanOrEqual(0.95);
  expect(rates.periodsRight / rates.invoiceScenes).toBeGreaterThanOrEqual(0.9);
  expect(rates.wrongValid).toBe(0);
  expect(rates.plainWithNumber).toBe(0);
});
