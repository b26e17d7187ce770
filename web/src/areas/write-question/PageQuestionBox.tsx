// The page's own question box, for questions with more answers than the native box has.
import { pageQuestion } from "../../job/write/question";

export function PageQuestionBox() {
  const q = pageQuestion.value;
  if (!q) return null;
  return (
    <div class="scrim" role="presentation">
      <div class="dialog" role="dialog" aria-modal="true" aria-label={q.title}>
        <h2>{q.title}</h2>
        {q.lines.map((l, i) => <p key={i}>{l}</p>)}
        <div class="row">
          {q.buttons.map((b, i) => (
            <button key={b} class={i === 0 ? "primary" : ""} onClick={() => q.answer(b)}>{b}</button>
          ))}
        </div>
      </div>
    </div>
  );
}
