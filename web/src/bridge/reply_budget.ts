// How long a command may take before the bridge reports it stalled, and from when a reply
// counts as slow. The budget only reports: it never fails a call.

export interface ReplyBudget {
  readonly stallMs: number;
  readonly slowMs: number;
}

const dialog = null;
const recognition: ReplyBudget = { stallMs: 150_000, slowMs: 30_000 };
const network: ReplyBudget = { stallMs: 90_000, slowMs: 5_000 };
const external: ReplyBudget = { stallMs: 15_000, slowMs: 500 };
const ordinary: ReplyBudget = { stallMs: 5_000, slowMs: 500 };

const budgets: ReadonlyMap<string, ReplyBudget | null> = new Map([
  ['choose_save_directory', dialog],
  ['ocr_recognize', recognition],
  ['probe_ocr_provider', recognition],
  ['upload_invoice_photo', network],
  ['list_remote_batches', network],
  ['list_remote_batch_documents', network],
  ['fetch_me', network],
  ['open_directory', external],
  ['reveal_file', external],
  ['open_external_url', external],
  ['open_log_window', external],
]);

export function command_reply_budget(command: string): ReplyBudget | null {
  const budget = budgets.get(command);
  return budget === undefined ? ordinary : budget;
}
