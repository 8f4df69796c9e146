import { expect, test } from "vitest";
import { cn } from "./cn";

test("later utilities override earlier ones, including the custom text sizes", () => {
  expect(cn("text-sm text-muted-foreground", "text-body")).toBe("text-muted-foreground text-body");
  expect(cn("text-subhead", "text-xs")).toBe("text-xs");
  expect(cn("px-2 h-8", false && "hidden", "px-4")).toBe("h-8 px-4");
});
