// Builds an element for a headless part: its state as data attributes, props merged in
// order, and an optional render function or element taking over the output.
import { cloneElement, createElement, isValidElement, type ReactElement, type ReactNode, type Ref } from "react";

type Props = Record<string, unknown>;
export type StateMapping<S> = Partial<Record<keyof S, (value: unknown) => Props | null>>;
export type RenderOverride<S> = ((props: Props, state: S) => ReactNode) | ReactElement;

function kebab(key: string): string {
  return key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

export function stateAttributes<S extends Record<string, unknown>>(state: S, mapping?: StateMapping<S>): Props {
  const out: Props = {};
  for (const [key, value] of Object.entries(state)) {
    const map = mapping?.[key as keyof S];
    if (map) {
      Object.assign(out, map(value) ?? {});
      continue;
    }
    const name = key === "slot" ? "data-slot" : `data-${kebab(key)}`;
    if (value === true) out[name] = "";
    else if (value === false || value === undefined || value === null) continue;
    else out[name] = String(value);
  }
  return out;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T | null }).current = value;
}

function isHandler(key: string): boolean {
  return /^on[A-Z]/.test(key);
}

type Handler = (event: unknown, ...rest: unknown[]) => void;

function defaultPrevented(event: unknown): boolean {
  return typeof event === "object" && event !== null && (event as { defaultPrevented?: boolean }).defaultPrevented === true;
}

// Merges prop records in order: classes joined, styles merged, refs combined, handlers
// chained so the later one runs first and the earlier one only when the default was not
// prevented, any other later value winning.
export function mergeProps(...records: (Props | undefined)[]): Props {
  const out: Props = {};
  for (const rec of records) {
    if (!rec) continue;
    for (const [key, value] of Object.entries(rec)) {
      if (value === undefined) continue;
      const prev = out[key];
      if (prev === undefined) {
        out[key] = value;
      } else if (key === "className") {
        out[key] = `${prev} ${value}`;
      } else if (key === "style") {
        out[key] = { ...(prev as object), ...(value as object) };
      } else if (key === "ref") {
        const a = prev as Ref<unknown>;
        const b = value as Ref<unknown>;
        out[key] = (el: unknown) => {
          assignRef(a, el);
          assignRef(b, el);
        };
      } else if (isHandler(key) && typeof prev === "function" && typeof value === "function") {
        const earlier = prev as Handler;
        const later = value as Handler;
        out[key] = (event: unknown, ...rest: unknown[]) => {
          later(event, ...rest);
          if (!defaultPrevented(event)) earlier(event, ...rest);
        };
      } else {
        out[key] = value;
      }
    }
  }
  return out;
}

export function renderWithState<S extends Record<string, unknown>>(
  tag: string,
  props: Props | Props[],
  render: RenderOverride<S> | undefined,
  state: S,
  mapping?: StateMapping<S>,
): ReactNode {
  const merged = mergeProps(stateAttributes(state, mapping), ...(Array.isArray(props) ? props : [props]));
  if (typeof render === "function") return render(merged, state);
  if (isValidElement(render)) {
    const own = render.props as Props;
    // The element's own handlers run first and its ref stays attached.
    const ownRef = (render as unknown as { props: { ref?: Ref<unknown> } }).props.ref;
    return cloneElement(render, mergeProps(merged, own, ownRef ? { ref: ownRef } : undefined));
  }
  return createElement(tag, merged);
}
