// Which window-wide shortcut a key press means.

export type ShortcutAction =
  | "palette"
  | "stream"
  | "settings"
  | "sidebar"
  | "back"
  | "forward"
  | "compose"
  | "unfilter";

export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
  // The target's tag name (upper case) and whether it is content-editable.
  targetTag: string;
  targetEditable: boolean;
}

export interface ShortcutContext {
  paletteOpen: boolean;
  filteredStream: boolean;
}

export interface Shortcut {
  action: ShortcutAction;
  // Whether the key's default action is suppressed.
  prevent: boolean;
}

const EDITABLE_TAGS = new Set(["INPUT", "TEXTAREA", "SELECT"]);

export function isEditable(k: Pick<KeyPress, "targetTag" | "targetEditable">): boolean {
  return k.targetEditable || EDITABLE_TAGS.has(k.targetTag);
}

const WITH_MODIFIER: Record<string, ShortcutAction> = {
  k: "palette",
  "1": "stream",
  ",": "settings",
  "\\": "sidebar",
  "[": "back",
  "]": "forward",
};

export function shortcutFor(k: KeyPress, ctx: ShortcutContext): Shortcut | null {
  if (k.metaKey || k.ctrlKey) {
    if (k.shiftKey || k.altKey) return null;
    // The backslash moves between layouts, so its physical key counts as well.
    const action = WITH_MODIFIER[k.key] ?? (k.code === "Backslash" ? "sidebar" : undefined);
    if (action) return { action, prevent: true };
    if (isEditable(k)) return null;
    if (k.key === "ArrowLeft") return { action: "back", prevent: true };
    if (k.key === "ArrowRight") return { action: "forward", prevent: true };
    return null;
  }
  if (k.defaultPrevented || ctx.paletteOpen) return null;
  if (k.key === "/" && !isEditable(k)) return { action: "compose", prevent: true };
  if (k.key === "Escape" && ctx.filteredStream && k.targetTag !== "INPUT") return { action: "unfilter", prevent: false };
  return null;
}

export function keyPressOf(e: KeyboardEvent): KeyPress {
  const t = e.target instanceof HTMLElement ? e.target : null;
  return {
    key: e.key,
    code: e.code,
    metaKey: e.metaKey,
    ctrlKey: e.ctrlKey,
    shiftKey: e.shiftKey,
    altKey: e.altKey,
    defaultPrevented: e.defaultPrevented,
    targetTag: t?.tagName ?? "",
    targetEditable: t?.isContentEditable ?? false,
  };
}
