// The steps view: the current step's header with its feature chips, the step's own screen and
// the footer that leads on to the next visible step.
import { words } from "../../client/platform";
import { stepAreas } from "../../shell/areas";
import { currentStep } from "../../shell/appState";
import { CATALOGUE, featureShown, isOptional, stepGroup, stepName, worded } from "../../shell/features";
import { goStep, goView, hasFolders, lookView, openFeature, visible } from "../../shell/navigation";

export function StepsView() {
  const step = currentStep.value;
  const v = lookView.value;
  const place = visible.value.indexOf(step);
  const features = CATALOGUE.filter((f) => f.step === step && (f.media === "both" || (f.media === "stills" ? v.shows.stills : v.shows.video)));
  const next = visible.value[place + 1];
  const title = stepName(step, v.shows);
  const area = stepAreas().find((a) => a.step === step);
  const Screen = area?.component;
  return (
    <section class="step-view">
      <header class="step-header">
        <p class="muted">Step {place + 1} of {visible.value.length} · {stepGroup(step)}</p>
        <h1>{title}</h1>
        {features.length > 0 && (
          <p class="chips">
            On this step:{" "}
            {features.map((f) =>
              isOptional(f) ? (
                <button class="chip" title={worded(f.what, words())} onClick={() => openFeature(f.key)}>
                  {featureShown(f, v) ? worded(f.name, words()) : `+ ${worded(f.name, words())}`}
                </button>
              ) : (
                <span class="chip plain" title={worded(f.what, words())}>{worded(f.name, words())}</span>
              ),
            )}
          </p>
        )}
      </header>
      {Screen && <Screen title={title} />}
      {features.filter((f) => f.anchor).map((f) => <div id={f.anchor} class="anchor" />)}
      {!area?.ownsNext && <footer class="step-footer">
        {step === 8 ? (
          <button class="primary" disabled={!hasFolders.value} onClick={() => goView("browse")}>Next: Browse the finished job</button>
        ) : next !== undefined ? (
          <button class="primary" onClick={() => goStep(next)}>Next: {stepName(next, v.shows)}</button>
        ) : (
          <button class="primary" onClick={() => goView("overview")}>Next: Job overview</button>
        )}
      </footer>}
    </section>
  );
}
