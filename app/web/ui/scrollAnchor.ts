// Keeps what the user reads in place while content above it changes.
export function keepScrollAnchor(container: HTMLElement, update: () => void): void {
  const top = container.getBoundingClientRect().top;
  let anchor: HTMLElement | null = null;
  for (const el of container.querySelectorAll<HTMLElement>("[data-message-id]")) {
    if (el.getBoundingClientRect().bottom > top) {
      anchor = el;
      break;
    }
  }
  const before = anchor?.getBoundingClientRect().top ?? 0;
  update();
  if (anchor && anchor.isConnected) container.scrollTop += anchor.getBoundingClientRect().top - before;
}
