// The message scroller's headless core: follows the bottom while content grows, lets go as
// soon as the user scrolls, and reports whether there is more to see above or below.
export interface ScrollerOptions {
  autoScroll: boolean;
  defaultScrollPosition: "end" | "start";
  scrollEdgeThreshold: number;
}

export interface ScrollState {
  start: boolean;
  end: boolean;
}

export type Mode = "following-bottom" | "free-scrolling";

const AUTOSCROLL_MS = 180;
const NO_DISTANCE = 0.5;
const INTENT_KEYS = new Set(["ArrowDown", "ArrowUp", "End", "Home", "PageDown", "PageUp", " "]);

export class ScrollController {
  options: ScrollerOptions;
  mode: Mode;
  state: ScrollState = { start: false, end: false };
  private viewport: HTMLElement | null = null;
  private content: HTMLElement | null = null;
  private roots = new Set<HTMLElement>();
  private listeners = new Set<() => void>();
  private lastTop = 0;
  private autoscrolling = false;
  private autoTimer: ReturnType<typeof setTimeout> | null = null;
  private commitFrame: number | null = null;
  private resizeFrame: number | null = null;
  private pendingFirst: boolean;
  private itemCount = 0;
  private applied = false;
  private detachers: (() => void)[] = [];

  constructor(options: ScrollerOptions) {
    this.options = options;
    this.mode = options.autoScroll ? "following-bottom" : "free-scrolling";
    this.pendingFirst = options.defaultScrollPosition === "end";
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };

  getState = (): ScrollState => this.state;

  addRoot(el: HTMLElement): () => void {
    this.roots.add(el);
    this.writeAttributes();
    return () => this.roots.delete(el);
  }

  setAutoScroll(on: boolean): void {
    const was = this.options.autoScroll;
    this.options = { ...this.options, autoScroll: on };
    if (on && !was && this.mode === "following-bottom" && this.itemCount > 0) this.scrollToEnd();
  }

  attach(viewport: HTMLElement, content: HTMLElement): void {
    this.detach();
    this.viewport = viewport;
    this.content = content;
    this.roots.add(viewport);
    const intent = () => {
      this.mode = "free-scrolling";
    };
    const onKey = (e: KeyboardEvent) => {
      if (INTENT_KEYS.has(e.key)) intent();
    };
    const onScroll = () => this.commit();
    viewport.addEventListener("wheel", intent, { passive: true });
    viewport.addEventListener("touchmove", intent, { passive: true });
    viewport.addEventListener("keydown", onKey);
    viewport.addEventListener("scroll", onScroll, { passive: true });
    const mutations = new MutationObserver(() => this.childrenChanged());
    mutations.observe(content, { childList: true });
    const sizes = new ResizeObserver(() => {
      if (this.resizeFrame !== null) return;
      this.resizeFrame = requestAnimationFrame(() => {
        this.resizeFrame = null;
        this.sizeChanged();
      });
    });
    sizes.observe(viewport);
    sizes.observe(content);
    this.detachers = [
      () => viewport.removeEventListener("wheel", intent),
      () => viewport.removeEventListener("touchmove", intent),
      () => viewport.removeEventListener("keydown", onKey),
      () => viewport.removeEventListener("scroll", onScroll),
      () => mutations.disconnect(),
      () => sizes.disconnect(),
    ];
    this.lastTop = viewport.scrollTop;
    this.itemCount = 0;
    this.childrenChanged();
  }

  detach(): void {
    this.detachers.forEach((d) => d());
    this.detachers = [];
    if (this.commitFrame !== null) cancelAnimationFrame(this.commitFrame);
    if (this.resizeFrame !== null) cancelAnimationFrame(this.resizeFrame);
    if (this.autoTimer !== null) clearTimeout(this.autoTimer);
    this.commitFrame = this.resizeFrame = this.autoTimer = null;
    if (this.viewport) this.roots.delete(this.viewport);
    this.viewport = this.content = null;
  }

  scrollToEnd = (behavior: ScrollBehavior = "auto"): void => {
    this.mode = this.options.autoScroll ? "following-bottom" : "free-scrolling";
    const v = this.viewport;
    if (v) this.scrollTo(Math.max(0, v.scrollHeight - v.clientHeight), behavior, true);
  };

  scrollToStart = (behavior: ScrollBehavior = "auto"): void => {
    this.mode = "free-scrolling";
    this.scrollTo(0, behavior, false);
  };

  private scrollTo(target: number, behavior: ScrollBehavior, toEnd: boolean): void {
    const v = this.viewport;
    if (!v) return;
    const top = Math.max(0, target);
    if (Math.abs(v.scrollTop - top) <= NO_DISTANCE) {
      v.scrollTop = top;
      this.commit();
      return;
    }
    if (toEnd) this.setAutoscrolling();
    v.scrollTo({ top, behavior });
    this.scheduleCommit();
  }

  private setAutoscrolling(): void {
    this.autoscrolling = true;
    if (this.autoTimer !== null) clearTimeout(this.autoTimer);
    this.autoTimer = setTimeout(() => {
      this.autoscrolling = false;
      this.autoTimer = null;
      this.writeAttributes();
    }, AUTOSCROLL_MS);
    this.writeAttributes();
  }

  private items(): HTMLElement[] {
    return this.content ? [...this.content.querySelectorAll<HTMLElement>(":scope > [data-slot=message-scroller-item]")] : [];
  }

  private contentBottom(): number {
    const v = this.viewport!;
    const c = this.content!;
    const style = getComputedStyle(c);
    const padTop = parseFloat(style.paddingTop) || 0;
    const padBottom = parseFloat(style.paddingBottom) || 0;
    const vTop = v.getBoundingClientRect().top;
    let bottom = 0;
    for (const el of this.items()) bottom = Math.max(bottom, el.getBoundingClientRect().bottom - vTop + v.scrollTop);
    return Math.max(bottom + padBottom, padTop + padBottom);
  }

  private childrenChanged(): void {
    const count = this.items().length;
    const before = this.itemCount;
    this.itemCount = count;
    if (this.pendingFirst && count === 0 && !this.applied) {
      // Nothing to position: show the empty timeline at once.
      this.pendingFirst = false;
      this.writeAttributes();
    }
    if (before === 0 && count > 0) {
      if (!this.applied) {
        this.applied = true;
        if (this.options.defaultScrollPosition === "end") this.scrollToEnd();
        else this.scrollToStart();
        this.pendingFirst = false;
        this.writeAttributes();
      } else if (this.options.autoScroll) {
        this.scrollToEnd();
      } else {
        this.commit();
      }
      return;
    }
    if (this.mode === "following-bottom" && this.options.autoScroll) this.scrollToEnd();
    else this.commit();
  }

  private sizeChanged(): void {
    if (this.mode === "following-bottom" && this.options.autoScroll) this.scrollToEnd();
    else this.commit();
  }

  private scheduleCommit(): void {
    if (this.commitFrame !== null) return;
    this.commitFrame = requestAnimationFrame(() => {
      this.commitFrame = null;
      this.commit();
    });
  }

  commit(): void {
    const v = this.viewport;
    if (!v || !this.content) return;
    const t = this.options.scrollEdgeThreshold;
    const start = v.scrollTop > t;
    const end = this.contentBottom() - (v.scrollTop + v.clientHeight) > t;
    const movedUp = this.lastTop - v.scrollTop > NO_DISTANCE;
    this.lastTop = v.scrollTop;
    if (this.options.autoScroll && !end) this.mode = "following-bottom";
    else if (this.mode === "following-bottom" && end && movedUp && !this.autoscrolling) this.mode = "free-scrolling";
    const next = { start, end: this.mode === "following-bottom" ? false : end };
    if (next.start !== this.state.start || next.end !== this.state.end) {
      this.state = next;
      this.listeners.forEach((l) => l());
    }
    this.writeAttributes();
  }

  // True when no more than the threshold is left below the viewport.
  atEnd(): boolean {
    const v = this.viewport;
    if (!v || !this.content) return true;
    return this.contentBottom() - (v.scrollTop + v.clientHeight) <= this.options.scrollEdgeThreshold;
  }

  private writeAttributes(): void {
    const words = [this.state.start && "start", this.state.end && "end"].filter(Boolean).join(" ");
    for (const el of this.roots) {
      if (words) el.setAttribute("data-scrollable", words);
      else el.removeAttribute("data-scrollable");
      el.toggleAttribute("data-autoscrolling", this.autoscrolling);
      el.toggleAttribute("data-pending-scroll", this.pendingFirst);
    }
  }
}
