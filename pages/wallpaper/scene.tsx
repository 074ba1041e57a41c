// The poster of one display: the document's day as a heading, a side column
// with the running activity, the activities as cards in two columns and a
// footer with the clock. `LiveScene` keeps it on the local clock.
import { Fragment, type RefObject } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Config, ScheduleItem } from "../shared/schema";
import { initialScheduleState } from "../shared/sample";
import { texts } from "../shared/texts";
import { translate } from "../shared/translate";
import { useLocale } from "../shared/locale";
import { useSecondsOfDay } from "./clock";
import { detectImageTone } from "./image-tone";
import {
  backgroundStyle,
  clockText,
  designHeight,
  designWidth,
  isNarrow,
  minuteText,
  nextText,
  sceneClasses,
  sceneProperties,
  sortedActivities,
  spanText,
  splitColumns,
  statusText,
  timeLeftText,
  titleLines,
  type Size,
} from "./poster-model";
import { scheduleEngine, type ScheduleState } from "./schedule-engine";
import { fitSideColumn, fullSide, giveWayClasses, giveWayStyle, sameGiveWay, type SideGiveWay } from "./side-fit";
import { TaskIcon } from "./task-icon";

export type SceneProps = {
  config: Config;
  backgroundSrc?: string;
};

// The running activity's progress, which moves every second while the rest
// of the poster changes at most once a minute: its bars follow it on their
// own, so a tick repaints the bars and nothing else.
export type Progress = { read: () => number; subscribe: (listener: () => void) => () => void; set: (share: number) => void };

export function createProgress(initial: number): Progress {
  let share = initial;
  const listeners = new Set<() => void>();
  return {
    read: () => share,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set: (next) => {
      if (next === share) return;
      share = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

// What the poster shows of a moment apart from the progress: the clock and the
// past cards turn with the minute, the time left with its whole minutes.
export function visibleMoment(state: ScheduleState, seconds: number | null): string {
  const minute = seconds === null ? "none" : String(Math.floor(seconds / 60));
  const left = state.remainingSeconds === null ? "none" : state.remainingSeconds < 60 ? "under" : String(Math.ceil(state.remainingSeconds / 60));
  return [minute, state.phase, state.activeId, state.nextId, state.nextDayOffset, left].join("|");
}

export function LiveScene({ config, backgroundSrc }: SceneProps) {
  const seconds = useSecondsOfDay();
  const state = seconds === null ? (initialScheduleState as ScheduleState) : scheduleEngine(config.schedule.items, seconds);
  const share = state.progress ?? 0;
  const [progress] = useState(() => createProgress(share));
  useLayoutEffect(() => progress.set(share), [progress, share]);
  // The same element while nothing visible changed makes Preact leave the
  // scene alone: the state and seconds it was made with still draw the same
  // poster, and the bars take the progress from `progress`. A change of
  // language or size renders the scene from its own hooks.
  const moment = visibleMoment(state, seconds);
  return useMemo(
    () => <WallpaperScene config={config} backgroundSrc={backgroundSrc} state={state} seconds={seconds} progress={progress} />,
    [config, backgroundSrc, moment, progress],
  );
}

// The scene's own content box, followed as the window changes size.
function useSceneSize(): [Size, (element: HTMLDivElement | null) => void] {
  const [size, setSize] = useState<Size>({ width: designWidth, height: designHeight });
  const [element, setElement] = useState<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    if (!element) return;
    const take = (box: Size) => setSize((last) => (last.width === box.width && last.height === box.height ? last : { width: box.width, height: box.height }));
    // Observations come with rendering updates, which a window kept hidden
    // may not get; the first size is read at once so a hidden poster is
    // already laid out for its display when it reports.
    take(element.getBoundingClientRect());
    const observer = new ResizeObserver((entries) => take(entries[entries.length - 1].contentRect));
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return [size, setElement];
}

// Counts the font loads of the page: a face that arrives late changes how
// tall the texts are.
function useFontLoads(): number {
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    const fonts = document.fonts;
    if (!fonts) return;
    let live = true;
    const count = () => live && setLoads((n) => n + 1);
    fonts.addEventListener("loadingdone", count);
    void fonts.ready.then(count);
    return () => {
      live = false;
      fonts.removeEventListener("loadingdone", count);
    };
  }, []);
  return loads;
}

// Fits the side column to its height whenever what it shows or its room
// changes; the column is laid out again before the frame is painted.
function useSideFit(inputs: unknown[]): [SideGiveWay, RefObject<HTMLElement>] {
  const [giveWay, setGiveWay] = useState<SideGiveWay>(fullSide);
  const aside = useRef<HTMLElement | null>(null);
  const fontLoads = useFontLoads();
  useLayoutEffect(() => {
    if (!aside.current) return;
    const step = fitSideColumn(aside.current);
    setGiveWay((last) => (sameGiveWay(last, step) ? last : step));
  }, [...inputs, fontLoads]);
  return [giveWay, aside];
}

type WallpaperSceneProps = SceneProps & { state: ScheduleState; seconds: number | null; progress: Progress };

export function WallpaperScene({ config, backgroundSrc, state, seconds, progress }: WallpaperSceneProps) {
  const locale = useLocale();
  const [size, sceneRef] = useSceneSize();
  const { appearance, display } = config;
  const scene = texts.WallpaperScene;

  const sorted = sortedActivities(config.schedule.items);
  const columns = splitColumns(sorted);
  const active = sorted.find((item) => item.id === state.activeId);
  const next = sorted.find((item) => item.id === state.nextId);
  const status = statusText(state, active);
  const upNext = nextText(state, next);
  const timeLeft = active && state.remainingSeconds !== null ? timeLeftText(state.remainingSeconds) : "";
  const isActivePhase = state.phase === "active";

  // The picture's data URL can run to megabytes: build its style once, not
  // at every tick of the clock.
  const background = useMemo(() => backgroundStyle(config, backgroundSrc), [config, backgroundSrc]);
  const tone = detectImageTone(backgroundSrc, appearance.background.brightness, appearance.background.overlayOpacity);
  const classes = sceneClasses(config, size, Boolean(backgroundSrc), tone);
  const [giveWay, asideRef] = useSideFit([size.width, size.height, config, locale, classes, status, timeLeft, active?.id]);

  const card = (item: ScheduleItem, index: number) => (
    <ActivityCard
      key={item.id}
      item={item}
      number={index + 1}
      active={item.id === state.activeId}
      past={seconds !== null && seconds >= item.endMinute * 60}
      progress={display.showProgress ? progress : null}
    />
  );

  const group = (items: ScheduleItem[], offset: number, label: string) => (
    <section class="schedule-group">
      {items.length > 0 && (
        <h2 class="schedule-column-heading">
          <span class="column-label">{translate(label)}</span>
          <span class="column-time">{spanText(items[0].startMinute, items[items.length - 1].endMinute)}</span>
        </h2>
      )}
      <div class="schedule-column">{items.map((item, index) => card(item, offset + index))}</div>
    </section>
  );

  return (
    <div class={classes} data-phase={state.phase} style={sceneProperties(config, size)} ref={sceneRef}>
      <div class="wallpaper-background" aria-hidden="true" style={background} />
      <div class="wallpaper-overlay" aria-hidden="true" style={{ opacity: appearance.background.overlayOpacity }} />
      <div class="poster-content">
        <header class="poster-heading">
          <p class="poster-kicker">KORVANE / DAILY RHYTHM</p>
          <div class="poster-titles">
            <h1 class="poster-title">{appearance.title}</h1>
            <p class="poster-subtitle">{appearance.subtitle}</p>
          </div>
        </header>

        <div class="poster-body">
          <aside class={giveWayClasses(giveWay)} style={giveWayStyle(giveWay)} ref={asideRef}>
            <p class="aside-label">{scene.text6}</p>
            <p class="aside-mark" aria-hidden="true">
              K<span>·</span>
            </p>
            <p class="side-quote">{appearance.sideQuote}</p>
            {display.showCurrentTask && (
              <section class="focus-context" aria-label={translate("此刻专注")}>
                <p class="focus-label">{isActivePhase ? translate("此刻专注") : scene.text15}</p>
                <p class="focus-title">{status}</p>
                {active && <time class="focus-time">{spanText(active.startMinute, active.endMinute)}</time>}
                {active && display.showRemaining && (
                  <p class="focus-remaining">
                    <span>{translate("还可以专注")}</span> <strong>{timeLeft}</strong>
                  </p>
                )}
                {active && display.showProgress && (
                  <div class="focus-progress">
                    <ProgressFill progress={progress} />
                  </div>
                )}
              </section>
            )}
            <p class="aside-editorial" aria-hidden="true">
              A little breathing room.
            </p>
            <div class="aside-rule" aria-hidden="true" />
            <p class="aside-small">
              {scene.text7}
              <br />
              {scene.text8}
            </p>
          </aside>

          <div class="schedule-columns" style={{ "--rows": String(columns.rows) }}>
            {group(columns.first, 0, "从这里开始")}
            {group(columns.second, columns.first.length, "继续这一天")}
            {sorted.length === 0 && (
              <div class="empty-schedule">
                <p>{scene.text10}</p>
                <small>{scene.text11}</small>
              </div>
            )}
          </div>
        </div>

        <footer class="poster-status">
          <div class="status-clock">
            {display.showClock && (
              <>
                <span class="status-label">{scene.text13}</span>
                <strong>{clockText(seconds)}</strong>
              </>
            )}
          </div>
          <div class="status-current">
            {display.showCurrentTask && (
              <>
                <span class="status-label">{isActivePhase ? scene.text14 : scene.text15}</span>
                <p class="status-value" aria-live="polite">
                  {status}
                </p>
              </>
            )}
          </div>
          <div class="status-remaining">
            {active && display.showRemaining && (
              <>
                <span class="status-label">{scene.text16}</span>
                <p class="status-value remaining">{timeLeft}</p>
              </>
            )}
          </div>
          <div class="status-next">
            {display.showNextTask && (
              <>
                <span class="status-label">{upNext.label}</span>
                <p class="status-value">{upNext.value}</p>
              </>
            )}
          </div>
        </footer>

        {isNarrow(size) && <p class="narrow-label">{scene.text21}</p>}
      </div>
    </div>
  );
}

// The fill spans its track and is scaled from its left edge: moving it needs
// no layout, and only the track it lies in is drawn again. Its end moves in
// whole device pixels, so the many ticks in which the share moves less than a
// pixel change nothing and draw nothing. A track without a size yet (a window
// not laid out) takes the share as it is.
function ProgressFill({ progress }: { progress: Progress }) {
  const fill = useRef<HTMLSpanElement>(null);
  // After every render of the scene, which is when the track can change size.
  useLayoutEffect(() => {
    const span = fill.current!;
    let shown = "";
    const place = () => {
      const pixels = span.parentElement!.getBoundingClientRect().width * (window.devicePixelRatio || 1);
      const share = progress.read();
      const transform = `scaleX(${pixels > 0 ? Math.round(share * pixels) / pixels : share})`;
      if (transform === shown) return;
      span.style.transform = transform;
      shown = transform;
    };
    place();
    return progress.subscribe(place);
  });
  return <span ref={fill} />;
}

type CardProps = { item: ScheduleItem; number: number; active: boolean; past: boolean; progress: Progress | null };

function ActivityCard({ item, number, active, past, progress }: CardProps) {
  const { head, note } = titleLines(item.title);
  const classes = ["schedule-card", active && "is-active", past && "is-past"].filter(Boolean).join(" ");
  return (
    <article class={classes} data-task-id={item.id} data-icon={item.icon} aria-current={active ? "step" : undefined}>
      <span class="task-number">{String(number).padStart(2, "0")}</span>
      <span class="task-icon">
        <TaskIcon name={item.icon} />
      </span>
      <time class="task-time">
        {minuteText(item.startMinute)}
        <span class="task-dash">–</span>
        {minuteText(item.endMinute)}
      </time>
      <div class="task-copy">
        <p class="task-title">{head}</p>
        {note.length > 0 && (
          <p class="task-note">
            {note.map((line, index) => (
              <Fragment key={index}>
                {index > 0 && <br />}
                {line}
              </Fragment>
            ))}
          </p>
        )}
      </div>
      <span class="task-state">{active ? texts.WallpaperScene.text9 : "\u00a0"}</span>
      <div class="task-progress" aria-hidden="true">
        {active && progress !== null && <ProgressFill progress={progress} />}
      </div>
    </article>
  );
}
