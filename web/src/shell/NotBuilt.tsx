// A screen whose work lands later still has its place, and says plainly that it isn't there yet.
export function NotBuilt({ title, what }: { title: string; what?: string }) {
  return (
    <section class="not-built" aria-label={title}>
      <h1>{title}</h1>
      {what && <p class="muted">{what}</p>}
      <p class="notice">This part of Mavikord is not built yet.</p>
    </section>
  );
}
