// The write side of a document editor: one write in flight, later texts coalesced into one
// queued text, and every write based on the text it was edited from, so that a change made
// elsewhere is refused as a conflict instead of overwritten.

export type SaveState = { kind: "idle" } | { kind: "saving" } | { kind: "conflict" } | { kind: "error"; message: string };

export interface DocSaverHooks {
  save: (text: string, base: string) => Promise<string>;
  // A newer stored text became the base; the editor reloads from it.
  onBase: (text: string) => void;
  onState: (state: SaveState) => void;
}

export class DocSaver {
  private baseText: string;
  private state: SaveState = { kind: "idle" };
  private inFlight = false;
  private queued: string | null = null;
  private generation = 0;

  constructor(
    base: string,
    private readonly hooks: DocSaverHooks,
  ) {
    this.baseText = base;
  }

  get base(): string {
    return this.baseText;
  }

  get current(): SaveState {
    return this.state;
  }

  private set(state: SaveState): void {
    this.state = state;
    this.hooks.onState(state);
  }

  // A text the editor could not turn into markdown: nothing is written.
  refuse(message: string): void {
    this.set({ kind: "error", message });
  }

  request(text: string): void {
    const trimmed = text.trim();
    if (this.inFlight) {
      this.queued = trimmed;
      return;
    }
    this.write(trimmed);
  }

  // Takes a newer stored text as the base, dropping what was queued.
  replaceBase(text: string): void {
    this.generation += 1;
    this.queued = null;
    this.baseText = text;
    this.inFlight = false;
    this.set({ kind: "idle" });
  }

  private write(text: string): void {
    if (text === this.baseText.trim()) {
      if (this.state.kind !== "conflict") this.set({ kind: "idle" });
      return;
    }
    this.set({ kind: "saving" });
    this.inFlight = true;
    const generation = this.generation;
    const base = this.baseText;
    this.hooks.save(text, base).then(
      (stored) => {
        if (generation !== this.generation) return;
        this.inFlight = false;
        this.baseText = stored;
        this.hooks.onBase(stored);
        this.set({ kind: "idle" });
        this.next();
      },
      (failure: unknown) => {
        if (generation !== this.generation) return;
        this.inFlight = false;
        const message = String(failure instanceof Error ? failure.message : failure);
        this.set(message.includes("changed since") ? { kind: "conflict" } : { kind: "error", message });
        this.next();
      },
    );
  }

  private next(): void {
    const queued = this.queued;
    this.queued = null;
    if (queued !== null) this.write(queued);
  }
}
