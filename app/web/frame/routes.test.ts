import { describe, expect, test } from "vitest";
import {
  DEFAULT_ROUTE,
  hashToRoute,
  historyGo,
  historyPush,
  isOpenable,
  isSourcePage,
  newHistory,
  placeKey,
  type Route,
  routeToHash,
  viewTitle,
} from "./routes";

describe("hashToRoute", () => {
  test.each<[string, Route]>([
    ["#/doc/notes.txt", DEFAULT_ROUTE],
    ["#/doc/sources%2Fa.pdf", DEFAULT_ROUTE],
    ["#/doc/", DEFAULT_ROUTE],
    ["#/doc/%E0%A4%A", DEFAULT_ROUTE],
    ["#/doc/artifacts%2Fdeck.HTML", { view: "topics", place: { kind: "doc", path: "artifacts/deck.HTML" } }],
    ["#/doc/topics%2Fq3.MD", { view: "topics", place: { kind: "doc", path: "topics/q3.MD" } }],
    ["#/doc/deliverables%2Fdeck.html", DEFAULT_ROUTE],
    ["#/topics", DEFAULT_ROUTE],
    ["#/files/x", DEFAULT_ROUTE],
    ["#/settings/x", DEFAULT_ROUTE],
    ["#/stream/Q3", DEFAULT_ROUTE],
    ["#/stream/a_b", DEFAULT_ROUTE],
    ["#/a/b/c", DEFAULT_ROUTE],
    ["", DEFAULT_ROUTE],
    ["#/nowhere", DEFAULT_ROUTE],
    ["#/stream/q3-reporting", { view: "stream", filter: "q3-reporting" }],
    ["#/stream", DEFAULT_ROUTE],
    ["#/topics/hiring", { view: "topics", place: { kind: "topic", slug: "hiring" } }],
    ["#/files", { view: "topics", place: { kind: "files" } }],
    ["#/settings", { view: "settings" }],
  ])("%j", (hash, route) => expect(hashToRoute(hash)).toEqual(route));

  test("every route survives its hash form", () => {
    const routes: Route[] = [
      DEFAULT_ROUTE,
      { view: "stream", filter: "q3" },
      { view: "settings" },
      { view: "topics", place: { kind: "doc", path: "topics/q3 plan.md" } },
      { view: "topics", place: { kind: "topic", slug: "q3" } },
      { view: "topics", place: { kind: "files" } },
    ];
    for (const r of routes) expect(hashToRoute(routeToHash(r))).toEqual(r);
    expect(routeToHash({ view: "topics", place: { kind: "doc", path: "a/b.md" } })).toBe("#/doc/a%2Fb.md");
  });
});

test("openable documents and source pages", () => {
  expect([isOpenable("a.MD"), isOpenable("artifacts/x.Html"), isOpenable("x.html"), isOpenable("a.txt")]).toEqual([true, true, false, false]);
  expect([isSourcePage("sources/a.md"), isSourcePage("sources/a.pdf"), isSourcePage("topics/a.md")]).toEqual([true, false, false]);
});

test("place keys", () => {
  expect(placeKey({ kind: "topic", slug: "q3" })).toBe("topic:q3");
  expect(placeKey({ kind: "doc", path: "a.md" })).toBe("doc:a.md");
  expect(placeKey({ kind: "files" })).toBeNull();
  expect(placeKey(null)).toBeNull();
});

const topic = (slug: string): Route => ({ view: "topics", place: { kind: "topic", slug } });

describe("history", () => {
  test("pushing the current route changes nothing", () => {
    const h = historyPush(newHistory(DEFAULT_ROUTE), topic("a"));
    expect(historyPush(h, topic("a"))).toBe(h);
  });

  test("keeps the last 50 routes and steps back 49 times", () => {
    let h = newHistory(DEFAULT_ROUTE);
    for (let i = 1; i <= 60; i++) h = historyPush(h, topic(`t${i}`));
    expect(h.entries).toHaveLength(50);
    expect(h.entries[0]).toEqual(topic("t11"));
    let steps = 0;
    for (let next = historyGo(h, -1); next !== h; next = historyGo(h, -1)) {
      h = next;
      steps++;
    }
    expect(steps).toBe(49);
    expect(historyGo(h, -1)).toBe(h);
  });

  test("forward on the last entry changes nothing; navigating after back drops forward entries", () => {
    let h = historyPush(historyPush(newHistory(DEFAULT_ROUTE), topic("a")), topic("b"));
    expect(historyGo(h, 1)).toBe(h);
    h = historyGo(h, -1);
    h = historyPush(h, topic("c"));
    expect(h.entries).toEqual([DEFAULT_ROUTE, topic("a"), topic("c")]);
    expect(historyGo(h, 1)).toBe(h);
  });
});

test("view titles", () => {
  const cases: [Route, string][] = [
    [{ view: "stream", filter: "q3" }, "Stream"],
    [{ view: "settings" }, "Settings"],
    [{ view: "topics", place: { kind: "files" } }, "All files"],
    [{ view: "topics", place: { kind: "doc", path: "brand/brand.md" } }, "Brand"],
    [{ view: "topics", place: { kind: "doc", path: "deliverables/q3.md" } }, "q3.md"],
    [topic("q3-reporting"), "Q3 reporting"],
    [topic("unknown"), "unknown"],
  ];
  for (const [r, title] of cases) expect(viewTitle(r, [{ slug: "q3-reporting", name: "Q3 reporting" }])).toBe(title);
});
