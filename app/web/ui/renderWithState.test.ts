import { createElement, isValidElement, type ReactElement } from "react";
import { describe, expect, test } from "vitest";
import { mergeProps, renderWithState, stateAttributes } from "./renderWithState";

describe("state attributes", () => {
  test("keys become data attributes", () => {
    expect(stateAttributes({ slot: "scroller", atBottom: true, hidden: false, count: 3, none: undefined })).toEqual({
      "data-slot": "scroller",
      "data-at-bottom": "",
      "data-count": "3",
    });
  });
  test("a mapping replaces a key's attributes", () => {
    expect(stateAttributes({ open: true }, { open: (v) => (v ? { "aria-expanded": "true" } : null) })).toEqual({
      "aria-expanded": "true",
    });
  });
});

describe("mergeProps", () => {
  test("classes join, styles merge, later plain values win, absent ones are skipped", () => {
    expect(
      mergeProps({ className: "a", style: { color: "red", top: 1 }, id: "x", title: "t" }, { className: "b", style: { color: "blue" }, id: "y", title: undefined }),
    ).toEqual({ className: "a b", style: { color: "blue", top: 1 }, id: "y", title: "t" });
  });

  test("the later handler runs first and can stop the earlier one", () => {
    const order: string[] = [];
    const run = (prevent: boolean) => {
      order.length = 0;
      const merged = mergeProps(
        { onClick: () => order.push("earlier") },
        { onClick: (e: { defaultPrevented: boolean }) => { order.push("later"); e.defaultPrevented = prevent; } },
      );
      (merged.onClick as (e: { defaultPrevented: boolean }) => void)({ defaultPrevented: false });
      return [...order];
    };
    expect(run(false)).toEqual(["later", "earlier"]);
    expect(run(true)).toEqual(["later"]);
  });

  test("every ref receives the element", () => {
    const obj = { current: null as unknown };
    let fromFn: unknown = null;
    const merged = mergeProps({ ref: obj }, { ref: (el: unknown) => (fromFn = el) });
    (merged.ref as (el: unknown) => void)("EL");
    expect([obj.current, fromFn]).toEqual(["EL", "EL"]);
  });
});

test("render element: its own handlers run first and its props win", () => {
  const order: string[] = [];
  const own = createElement("a", { className: "own", onClick: () => order.push("own") });
  const out = renderWithState("div", { className: "part", onClick: () => order.push("part") }, own, { slot: "x" }) as ReactElement<Record<string, unknown>>;
  expect(isValidElement(out)).toBe(true);
  expect(out.type).toBe("a");
  expect(out.props.className).toBe("part own");
  expect(out.props["data-slot"]).toBe("x");
  (out.props.onClick as (e: object) => void)({});
  expect(order).toEqual(["own", "part"]);
});

test("without an override the default tag is created", () => {
  const out = renderWithState("section", { id: "s" }, undefined, { active: true }) as ReactElement<Record<string, unknown>>;
  expect(out.type).toBe("section");
  expect(out.props).toEqual({ id: "s", "data-active": "" });
});
