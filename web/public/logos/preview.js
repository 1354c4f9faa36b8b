// The showcase page's selection buttons: store the chosen logo for the application.
const KEY = 'tallmarsh_selected_logo_id';
for (const card of document.querySelectorAll('[data-logo-id]')) {
  const result = card.querySelector('.result');
  card.querySelector('.choose')?.addEventListener('click', () => {
    try {
      window.localStorage.setItem(KEY, card.dataset.logoId);
      result.textContent = '已成功選擇此 Logo！點選下方「返回主應用」即可看到更新。';
    } catch (error) {
      result.textContent = `選擇失敗：${error instanceof Error ? error.message : String(error)}`;
    }
  });
}
