import { describe, expect, it } from "vitest";
import { fillTabs, initialTabs, openTab, parseStoredTabs } from "./composerTabs";

describe("composer tabs", () => {
  it("reads only non-empty strings, at most four", () => {
    expect(parseStoredTabs(null)).toBeNull();
    expect(parseStoredTabs("{")).toBeNull();
    expect(parseStoredTabs('{"a":1}')).toBeNull();
    expect(parseStoredTabs('["a","",3,"b","c","d","e"]')).toEqual(["a", "b", "c", "d"]);
  });

  it("starts from the default topic and the stored or listed topics", () => {
    expect(initialTabs(null, "q3", ["a", "q3", "b", "c", "d"])).toEqual(["q3", "a", "b", "c"]);
    expect(initialTabs(["a", "b", "c", "d"], "q3", [])).toEqual(["q3", "a", "b", "c"]);
    expect(initialTabs(["a", "q3"], "q3", ["z"])).toEqual(["a", "q3"]);
    expect(fillTabs(["a"], ["a", "b", "c", "d", "e"])).toEqual(["a", "b", "c", "d"]);
  });

  it("puts a new tab in front and drops the last tab without a draft", () => {
    const none = () => false;
    expect(openTab(["a", "b"], "b", none)).toEqual(["a", "b"]);
    expect(openTab(["a", "b", "c", "d"], "e", none)).toEqual(["e", "a", "b", "c"]);
    expect(openTab(["a", "b", "c", "d"], "e", (s) => s === "d")).toEqual(["e", "a", "b", "d"]);
    expect(openTab(["a", "b", "c", "d"], "e", () => true)).toEqual(["e", "a", "b", "c"]);
  });
});
