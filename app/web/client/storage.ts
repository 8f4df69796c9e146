// The window's local storage, where a failure (storage full or forbidden) never stops the app:
// a read gives null, a write is dropped.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // The app works on without it.
  }
}
