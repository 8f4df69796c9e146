import { expect, test } from "vitest";
import { keepScrollAnchor } from "./scrollAnchor";

// Just enough of a scrolling container: messages laid out top to bottom by their heights.
function fakeScroller(heights: number[], scrollTop: number) {
  const items = heights.map((h) => ({ h, isConnected: true, top: 0 }));
  const container = {
    scrollTop,
    getBoundingClientRect: () => ({ top: 0 }),
    querySelectorAll: () => items.map((it) => ({
      get isConnected() { return it.isConnected; },
      getBoundingClientRect: () => ({ top: it.top - container.scrollTop, bottom: it.top + it.h - container.scrollTop }),
    })),
  };
  const layout = (above = 0) => {
    let y = above;
    for (const it of items) {
      it.top = y;
      y += it.h;
    }
  };
  layout();
  return { container, items, layout };
}

test("older entries loaded above keep the message being read in place", () => {
  const { container, layout } = fakeScroller([100, 100, 100], 150);
  keepScrollAnchor(container as unknown as HTMLElement, () => layout(400));
  // The second message was partly in view at 150; it moved down by 400 and so did the view.
  expect(container.scrollTop).toBe(550);
});

test("an anchor that left the document changes nothing", () => {
  const { container, items, layout } = fakeScroller([100, 100], 50);
  keepScrollAnchor(container as unknown as HTMLElement, () => {
    layout(300);
    items[0]!.isConnected = false;
  });
  expect(container.scrollTop).toBe(50);
});
