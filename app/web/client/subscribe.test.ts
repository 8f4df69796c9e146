import { expect, test } from "vitest";
import { subscription } from "./subscribe";

test("a view gone before its subscription is in place still unsubscribes", async () => {
  let resolve!: (off: () => void) => void;
  let unsubscribed = 0;
  const cleanup = subscription(() => new Promise((r) => (resolve = r)));
  cleanup();
  expect(unsubscribed).toBe(0);
  resolve(() => unsubscribed++);
  await Promise.resolve();
  await Promise.resolve();
  expect(unsubscribed).toBe(1);
});

test("a failed subscription needs no unsubscribe", async () => {
  const cleanup = subscription(() => Promise.reject("no bridge"));
  cleanup();
  await Promise.resolve();
});
