// The modifier key as announced to assistive technology: Meta on Apple platforms.
export function isApple(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

export function modifierName(): string {
  return isApple() ? "Meta" : "Control";
}
