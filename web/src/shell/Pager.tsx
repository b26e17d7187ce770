// Previous and next page buttons under a long grid, shown only when there is more than one page.

export function Pager({ at, pages, setPage }: { at: number; pages: number; setPage: (page: number) => void }) {
  if (pages <= 1) return null;
  return (
    <div class="row">
      <button disabled={at === 0} onClick={() => setPage(at - 1)}>Previous page</button>
      <span>{at + 1} of {pages}</span>
      <button disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>Next page</button>
    </div>
  );
}
