import { describe, expect, it } from "vitest";
import { dataUriOf, withCaptureStyle } from "./SlideCapture";

describe("SlideCapture", () => {
  it("puts the capture style before the first </head>, or at the very start", () => {
    const cases: [string, RegExp][] = [
      ["<html><head><title>x</title></HEAD><body></body></html>", /^<html><head><title>x<\/title><style data-lodex-capture>[^]*<\/style><\/HEAD>/],
      ["<head></head><body><p>&lt;/head&gt;</p></body><head></head>", /^<head><style data-lodex-capture>[^]*<\/style><\/head><body>/],
      ["<section class=slide>no head</section>", /^<style data-lodex-capture>[^]*<\/style><section class=slide>/],
    ];
    for (const [html, want] of cases) expect(withCaptureStyle(html), html).toMatch(want);
    expect(withCaptureStyle("")).toContain(".slide{position:relative!important;width:1280px!important");
  });

  it("takes the first url() of a background image only when it is a data URI", () => {
    const cases: [string, string | null][] = [
      ['url("data:image/png;base64,AAAA")', "data:image/png;base64,AAAA"],
      ["url('data:image/svg+xml,%3Csvg%3E')", "data:image/svg+xml,%3Csvg%3E"],
      ["url(data:image/gif;base64,R0lG), url(\"https://example.org/a.png\")", "data:image/gif;base64,R0lG"],
      ['url("https://example.org/a.png"), url("data:image/png;base64,AAAA")', null],
      ["linear-gradient(red, blue)", null],
      ["none", null],
    ];
    for (const [bg, want] of cases) expect(dataUriOf(bg), bg).toBe(want);
  });
});
