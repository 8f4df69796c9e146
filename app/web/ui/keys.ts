// The platform's modifier key: Meta and ⌘ on Apple platforms, Control and Ctrl+ elsewhere.
export function isApple(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

// As announced to assistive technology.
export function modifierName(): string {
  return isApple() ? "Meta" : "Control";
}

// As shown in shortcut hints.
export function modifierSymbol(platform?: string): string {
  return isApple(platform) ? "⌘" : "Ctrl+";
}
