// Generated receipt photos (kestrova-receipt-scenes) read by the platform worker mode and, for
// comparison, by the tesseract command on the flat upright print; each reading goes through the
// front end's own invoice extraction and classification.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { classify_receipt, DEFAULT_MIN_VISIBLE_CHARS, type ReceiptCategory } from '../../src/invoice/classification';
import { extract_invoice_fields } from '../../src/invoice/invoice_fields';

export interface SceneTruth {
  scene: number;
  set: 'standard' | 'hard';
  kind: 'electronic-proof' | 'cash-register' | 'shop-receipt' | 'a4-invoice';
  invoiceNumber: string | null;
  invoicePeriod: string | null;
  total: string;
  /** What a right reading is classified as. */
  category: ReceiptCategory;
  /** The hard set's conditions ("gingham", "dim", "turn", …); empty in the standard set. */
  conditions: string[];
  angle: number;
  table: string;
  blur: number;
  ink: number;
  frame: [number, number];
  crop: [number, number, number, number];
}

export interface SceneReading {
  number: string | null;
  period: string | null;
  category: ReceiptCategory;
  hasTotal: boolean;
}

export function generate_scenes(generator: string, folder: string, count: number): SceneTruth[] {
  const run = spawnSync(generator, [folder, '--count', String(count)], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`scene generator failed: ${run.stderr}`);
  return JSON.parse(readFileSync(path.join(folder, 'scenes.json'), 'utf8')) as SceneTruth[];
}

/** Runs a process with the given input; resolves with its standard output. */
function run_process(command: string, args: string[], input: Buffer | null): Promise<string> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      env: { PATH: process.env['PATH'] ?? '/usr/bin:/bin', OMP_THREAD_LIMIT: '1' },
      stdio: ['pipe', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk: string) => { out += chunk; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(out) : reject(new Error(`${command} exited with ${code}`))));
    child.stdin.end(input ?? undefined);
  });
}

/** The worker mode's reply for one photo: its text and confidence. */
export async function worker_reading(worker: string, photo: string): Promise<{ text: string; confidence: number }> {
  const reply = JSON.parse(await run_process(worker, ['--windows-ocr-worker'], readFileSync(photo))) as
    { text?: string; confidence?: number; error?: unknown };
  if (typeof reply.text !== 'string' || typeof reply.confidence !== 'number') {
    throw new Error(`worker failed on ${photo}: ${JSON.stringify(reply)}`);
  }
  return { text: reply.text, confidence: reply.confidence };
}

/** The tesseract command's default reading of a picture (its confidence taken as the worker's rule). */
export async function command_line_reading(photo: string): Promise<{ text: string; confidence: number }> {
  const text = (await run_process('tesseract', [photo, 'stdout', '-l', 'chi_tra+eng'], null)).trim();
  return { text, confidence: text === '' ? 0 : 1 };
}

export function judge(reading: { text: string; confidence: number }, truth: SceneTruth): SceneReading {
  const fields = extract_invoice_fields(reading.text);
  const classification = classify_receipt(reading.text, fields.invoiceNumber, fields.invoicePeriod,
    DEFAULT_MIN_VISIBLE_CHARS, reading.confidence);
  return {
    number: fields.invoiceNumber,
    period: fields.invoicePeriod,
    category: classification.category,
    hasTotal: reading.text.replace(/\s/g, '').includes(truth.total),
  };
}

/** Runs the jobs with at most `width` at a time, results in the jobs' order. */
export async function in_parallel<T>(jobs: readonly (() => Promise<T>)[], width: number): Promise<T[]> {
  const results: T[] = new Array(jobs.length);
  let next = 0;
  const lane = async (): Promise<void> => {
    while (next < jobs.length) {
      const index = next++;
      results[index] = await jobs[index]!();
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, jobs.length) }, lane));
  return results;
}

export interface Rates {
  invoiceScenes: number;
  numbersRight: number;
  periodsRight: number;
  wrongValid: number;
  plainWithNumber: number;
  totalsFound: number;
}

export function rates_of(truths: readonly SceneTruth[], readings: readonly SceneReading[]): Rates {
  const rates: Rates = { invoiceScenes: 0, numbersRight: 0, periodsRight: 0, wrongValid: 0, plainWithNumber: 0, totalsFound: 0 };
  truths.forEach((truth, index) => {
    const reading = readings[index]!;
    if (reading.hasTotal) rates.totalsFound += 1;
    if (truth.invoiceNumber === null) {
      if (reading.number !== null) rates.plainWithNumber += 1;
      return;
    }
    rates.invoiceScenes += 1;
    if (reading.number === truth.invoiceNumber) rates.numbersRight += 1;
    else if (reading.number !== null && reading.category === 'valid') rates.wrongValid += 1;
    if (reading.period === truth.invoicePeriod) rates.periodsRight += 1;
  });
  return rates;
}

const cell = (value: string | null): string => value ?? '-';
const mark = (reading: SceneReading, truth: SceneTruth): string =>
  reading.number === truth.invoiceNumber ? 'ok' : reading.number === null ? 'none' : 'WRONG';

export function scene_table(truths: readonly SceneTruth[], ours: readonly SceneReading[],
  theirs?: readonly SceneReading[]): string {
  const rows = [['scene', 'kind', 'angle', 'table', 'blur', 'ink', 'truth number', 'truth period',
    'number', '', 'period', 'category', 'total', ...(theirs ? ['cli number', '', 'cli period', 'cli category', 'cli total'] : [])]];
  truths.forEach((truth, index) => {
    const reading = ours[index]!;
    const row = [String(truth.scene), truth.kind, truth.angle.toFixed(1), truth.table, String(truth.blur), String(truth.ink),
      cell(truth.invoiceNumber), cell(truth.invoicePeriod), cell(reading.number), mark(reading, truth),
      cell(reading.period), reading.category, reading.hasTotal ? 'yes' : 'no'];
    const other = theirs?.[index];
    if (other) row.push(cell(other.number), mark(other, truth), cell(other.period), other.category, other.hasTotal ? 'yes' : 'no');
    rows.push(row);
  });
  const widths = rows[0]!.map((_, column) => Math.max(...rows.map((row) => [...row[column]!].length)));
  return rows.map((row) => row.map((value, column) => value + ' '.repeat(widths[column]! - [...value].length)).join('  ')).join('\n');
}

export function rates_line(label: string, r: Rates, scenes: number): string {
  return `${label}: number right ${r.numbersRight}/${r.invoiceScenes}, period right ${r.periodsRight}/${r.invoiceScenes}, ` +
    `wrong number classified valid ${r.wrongValid}, plain receipts with a number ${r.plainWithNumber}, ` +
    `total in text ${r.totalsFound}/${scenes}`;
}
