// The page's door to the shell. Inside the desktop window the shell defines
// `window.lodexBridge` before any page script runs; outside it the demo backend installs
// an in-page stand-in with the same shape and sets `__PREVIEW__`.
//
//   invoke(command, payload, options) → Promise of the command's JSON answer (already
//     parsed); rejected with the core's error sentence (a string). `payload` is the
//     argument object, or raw bytes (Uint8Array) for `add_attachment`, whose file name
//     travels in `options.headers.name`.
//   listen(event, handler) → Promise of an unsubscribe function; `handler` receives the
//     event's payload, in the order the core emitted them.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface PageBridge {
  invoke(command: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    lodexBridge?: PageBridge;
    __PREVIEW__?: boolean;
  }
}

export function insideShell(): boolean {
  return typeof window !== "undefined" && window.lodexBridge !== undefined && window.__PREVIEW__ === undefined;
}

function bridge(): PageBridge {
  const b = typeof window !== "undefined" ? window.lodexBridge : undefined;
  if (!b) throw new Error("the page bridge is missing");
  return b;
}

// A rejection may carry a string, an Error or anything else; views show it as text.
export function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e === null || e === undefined) return "";
  try {
    return typeof e === "object" ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}

export async function invoke<T>(command: string, payload?: unknown, options?: InvokeOptions): Promise<T> {
  let b: PageBridge;
  try {
    b = bridge();
  } catch (e) {
    throw failureText(e);
  }
  return (await b.invoke(command, payload ?? {}, options)) as T;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  try {
    return bridge().listen(event, (p) => handler(p as T));
  } catch (e) {
    return Promise.reject(failureText(e));
  }
}
