// The combobox of the batch capsule: search the remote batches by name or number, pick one, or
// type the name of a new batch. Its action reads "選擇" for an existing batch number and "建立"
// for any other text.
import type { RemoteBatch } from '../settings/app_settings';
import { element_maker, h, listen, type Child } from './dom';
import { display_text } from './display_text';
import { icon } from './icons';

export interface BatchSearchIntents {
  refreshRemoteBatches(): unknown;
  selectRemoteBatch(batchNo: string): unknown;
  createRemoteBatch(name: string): unknown;
}

export interface BatchSearchView {
  remoteBatches: RemoteBatch[];
  selectedBatchNo: string | null;
  currentBatchName: string | null;
}

export const EMPTY_QUERY_CANDIDATES = 5;

const newest_first = (a: RemoteBatch, b: RemoteBatch) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0);

export function batch_candidates(batches: readonly RemoteBatch[], query: string): RemoteBatch[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...batches].sort(newest_first).slice(0, EMPTY_QUERY_CANDIDATES);
  return batches
    .filter((batch) => batch.batchNo.toLowerCase() !== q &&
      (batch.title.toLowerCase().includes(q) || batch.batchNo.toLowerCase().includes(q)))
    .sort(newest_first);
}

/** Local "YYYY-MM-DD HH:MM"; a text that is not a time is shown unchanged. */
export function batch_time_text(createdAt: string): string {
  const time = Date.parse(createdAt);
  if (!Number.isFinite(time)) return createdAt;
  const at = new Date(time);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}`;
}

function highlighted(document: Document, text: string, query: string): Child[] {
  const q = query.trim().toLowerCase();
  const at = q === '' ? -1 : text.toLowerCase().indexOf(q);
  if (at < 0) return [text];
  return [text.slice(0, at),
    h(document, 'mark', { class: 'batch-search-highlight', testid: 'batch-search-highlight' },
      [text.slice(at, at + q.length)]),
    text.slice(at + q.length)];
}

export class BatchSearchBox {
  readonly element: HTMLDivElement;
  private readonly input: HTMLInputElement;
  private readonly clearButton: HTMLButtonElement;
  private readonly actionButton: HTMLButtonElement;
  private readonly dropdown: HTMLDivElement;
  private readonly listBox: HTMLUListElement;
  private view: BatchSearchView = { remoteBatches: [], selectedBatchNo: null, currentBatchName: null };
  private candidates: RemoteBatch[] = [];
  private options: HTMLLIElement[] = [];
  private active = -1;
  private readonly cleanups: (() => void)[] = [];

  constructor(private readonly document: Document, private readonly intents: BatchSearchIntents) {
    const el = element_maker(document);
    this.input = el('input', {
      class: 'batch-search-input', testid: 'batch-search-input',
      attrs: {
        type: 'text', autocomplete: 'off', placeholder: '搜尋或輸入新批次名', title: '搜尋現有批次（比對名稱與批次號），或輸入新名稱建立批次',
        role: 'combobox', 'aria-expanded': 'false', 'aria-autocomplete': 'list',
      },
    });
    this.clearButton = el('button', {
      class: 'batch-search-clear', testid: 'batch-search-clear', hidden: true,
      attrs: { type: 'button', title: '清除輸入', 'aria-label': '清除輸入' },
    }, ['×']);
    this.actionButton = el('button', {
      class: 'batch-search-action', testid: 'batch-search-action', hidden: true, attrs: { type: 'button' },
    });
    const searchIcon = el('span', { class: 'batch-search-icon', testid: 'batch-search-icon' }, [icon(document, 'search')]);
    const field = el('div', { class: 'batch-search-field', testid: 'batch-search-field' },
      [searchIcon, this.input, this.clearButton, this.actionButton]);
    this.listBox = el('ul', {
      class: 'batch-search-listbox', testid: 'batch-search-listbox', attrs: { role: 'listbox' },
    });
    this.dropdown = el('div', { class: 'batch-search-dropdown', testid: 'batch-search-dropdown', hidden: true },
      [this.listBox]);
    this.element = el('div', { class: 'batch-search', testid: 'batch-search' }, [field, this.dropdown]);

    this.cleanups.push(
      listen(this.input, 'input', () => {
        this.updateAction();
        this.showCandidates();
      }),
      listen(this.input, 'focus', () => {
        this.intents.refreshRemoteBatches();
        this.showCandidates();
      }),
      listen<KeyboardEvent>(this.input, 'keydown', (event) => this.key(event)),
      listen(this.clearButton, 'click', () => {
        this.input.value = '';
        this.updateAction();
        this.input.focus();
      }),
      listen(this.actionButton, 'click', () => this.perform()),
      listen<MouseEvent>(document, 'click', (event) => {
        if (!this.element.contains(event.target as Node | null)) this.closeDropdown();
      }),
    );
  }

  get isOpen(): boolean {
    return !this.dropdown.hidden;
  }

  render(view: BatchSearchView): void {
    this.view = { remoteBatches: view.remoteBatches.map((batch) => ({ ...batch })), selectedBatchNo: view.selectedBatchNo,
      currentBatchName: view.currentBatchName };
    if (this.document.activeElement !== this.input) {
      this.input.value = view.selectedBatchNo ?? view.currentBatchName ?? '';
    }
    this.updateAction();
    if (this.isOpen) this.showCandidates();
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.element.remove();
  }

  private updateAction(): void {
    const text = this.input.value.trim();
    this.clearButton.hidden = this.input.value === '';
    if (text === '' || text === this.view.selectedBatchNo) {
      this.actionButton.hidden = true;
      return;
    }
    const existing = this.view.remoteBatches.some((batch) => batch.batchNo === text);
    this.actionButton.textContent = existing ? '選擇' : '建立';
    this.actionButton.classList.toggle('is-select', existing);
    this.actionButton.hidden = false;
  }

  private showCandidates(): void {
    const query = this.input.value;
    this.candidates = batch_candidates(this.view.remoteBatches, query);
    if (this.candidates.length === 0) {
      this.closeDropdown();
      return;
    }
    const el = element_maker(this.document);
    this.options = this.candidates.map((batch) => {
      const option = el('li', { class: 'batch-search-option', testid: 'batch-search-option', attrs: { role: 'option' } }, [
        el('span', { class: 'batch-search-option-title', testid: 'batch-search-option-title', attrs: { dir: 'auto' } },
          highlighted(this.document, display_text(batch.title), query)),
        batch.batchNo !== batch.title && el('span', {
          class: 'batch-search-option-number', testid: 'batch-search-option-number', attrs: { dir: 'auto' },
        },
          highlighted(this.document, display_text(batch.batchNo), query)),
        el('span', {
          class: 'batch-search-option-time', testid: 'batch-search-option-time',
        }, [display_text(batch_time_text(batch.createdAt))]),
      ]);
      // Pressing (not clicking) so the input keeps the focus.
      option.addEventListener('mousedown', (event) => {
        event.preventDefault();
        this.fill(batch);
      });
      return option;
    });
    this.listBox.replaceChildren(...this.options);
    this.active = -1;
    this.dropdown.hidden = false;
    this.input.setAttribute('aria-expanded', 'true');
  }

  private closeDropdown(): void {
    this.dropdown.hidden = true;
    this.input.setAttribute('aria-expanded', 'false');
    this.listBox.replaceChildren();
    this.options = [];
    this.candidates = [];
    this.active = -1;
  }

  private fill(batch: RemoteBatch): void {
    this.input.value = batch.batchNo;
    this.closeDropdown();
    this.updateAction();
  }

  private key(event: KeyboardEvent): void {
    if (!this.isOpen || this.candidates.length === 0) {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.perform();
      }
      return;
    }
    const count = this.candidates.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      this.active = this.active < 0 ? (step > 0 ? 0 : count - 1) : (this.active + step + count) % count;
      this.options.forEach((option, index) => option.classList.toggle('is-active', index === this.active));
      this.options[this.active]?.scrollIntoView?.({ block: 'nearest' });
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const batch = this.candidates[this.active];
      if (batch) this.fill(batch);
      else this.perform();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      this.closeDropdown();
    }
  }

  private perform(): void {
    const text = this.input.value.trim();
    if (text === '') return;
    this.closeDropdown();
    if (this.view.remoteBatches.some((batch) => batch.batchNo === text)) {
      this.intents.selectRemoteBatch(text);
      this.actionButton.hidden = true;
    } else {
      this.intents.createRemoteBatch(text);
    }
  }
}
