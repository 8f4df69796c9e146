// The page's door to the shell. Inside the desktop window the shell defines
// `window.__LODEX__` before any page script runs; outside it the demo backend installs an
// in-page stand-in of the same shape and sets `__PREVIEW__`.
//
//   invoke(command, payload, options) → Promise of the command's JSON answer (parsed);
//     rejected with the core's error sentence (a string). `payload` is the argument
//     object, or raw bytes (Uint8Array) for `add_attachment`, whose file name travels in
//     `options.headers.name`.
//   listen(event, handler) → Promise of an unsubscribe function; `handler` receives
//     {event, payload} for each event, in the order the core emitted them.
//   convertFileSrc(path, scheme) → the address of a vault file on that scheme.

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

export interface PageBridge {
  invoke(command: string, payload?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => void>;
  convertFileSrc?(path: string, scheme?: string): string;
}

declare global {
  interface Window {
    __LODEX__?: PageBridge;
    __PREVIEW__?: boolean;
  }
}

function pageBridge(): PageBridge | undefined {
  return typeof window !== "undefined" ? window.__LODEX__ : undefined;
}

export function insideShell(): boolean {
  return pageBridge() !== undefined && window.__PREVIEW__ === undefined;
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

const MISSING = "the page bridge is missing";

export async function invoke<T>(command: string, payload?: unknown, options?: InvokeOptions): Promise<T> {
  const b = pageBridge();
  if (!b) throw MISSING;
  return (await b.invoke(command, payload ?? {}, options)) as T;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const b = pageBridge();
  if (!b) return Promise.reject(MISSING);
  return b.listen(event, (e) => handler(e.payload as T));
}

export function bridgeFileSrc(path: string, scheme: string): string | null {
  const b = pageBridge();
  return b?.convertFileSrc ? b.convertFileSrc(path, scheme) : null;
}
