import { describe, expect, it } from "vitest";
import { firstGradientColor, parseColor } from "./color";

describe("parseColor", () => {
  it("reads hex and rgb forms, and treats transparent as no colour", () => {
    const cases: [string, { hex: string; alpha: number } | null][] = [
      ["#abc", { hex: "AABBCC", alpha: 1 }],
      ["#1f2937", { hex: "1F2937", alpha: 1 }],
      ["#11223380", { hex: "112233", alpha: 128 / 255 }],
      ["#11223300", null],
      ["rgb(255, 0, 0)", { hex: "FF0000", alpha: 1 }],
      ["rgba(0, 0, 0, 0)", null],
      ["rgba(10, 20, 30, 0.5)", { hex: "0A141E", alpha: 0.5 }],
      ["rgb(10 20 30 / 50%)", { hex: "0A141E", alpha: 0.5 }],
      ["rgb(100%, 0%, 300)", { hex: "FF00FF", alpha: 1 }],
      ["rgba(1, 2, 3, 0.004)", null],
      ["rgb(1, 2)", null],
      ["rgb(a, 2, 3)", null],
      ["rgba(1, 2, 3, x)", { hex: "010203", alpha: 1 }],
      ["transparent", null],
      ["none", null],
      ["", null],
      ["red", null],
    ];
    for (const [text, want] of cases) {
      const got = parseColor(text);
      if (want === null) expect(got, text).toBeNull();
      else {
        expect(got?.hex, text).toBe(want.hex);
        expect(got?.alpha, text).toBeCloseTo(want.alpha, 3);
      }
    }
  });

  // Wider notations the engine reports as they were written: each converts to sRGB.
  it("converts oklch, oklab, lab, lch, hsl and color() to sRGB hex", () => {
    const cases: [string, string, number][] = [
      ["oklch(0.628 0.2577 29.23)", "FF0000", 1],
      ["oklch(62.8% 0.2577 29.23 / 0.5)", "FF0000", 0.5],
      ["oklab(0.5198 -0.1404 0.1076)", "008000", 1],
      ["oklch(1 0 0)", "FFFFFF", 1],
      ["oklch(0 none none)", "000000", 1],
      ["lab(54.29 80.8 69.89)", "FF0000", 1],
      ["lch(54.29 106.84 40.86)", "FF0000", 1],
      ["lab(100 0 0)", "FFFFFF", 1],
      ["hsl(120, 100%, 25%)", "008000", 1],
      ["color(srgb 1 0.5 0)", "FF8000", 1],
      ["color(srgb-linear 0.2158 0.2158 0.2158)", "808080", 1],
      ["color(display-p3 1 0 0)", "FF0000", 1],
      ["color(display-p3 0.9175 0.2003 0.1386)", "FF0000", 1],
      ["color(xyz-d65 0.4124 0.2126 0.0193)", "FF0000", 1],
      ["color(rec2020 0 0 0 / 0.25)", "000000", 0.25],
    ];
    for (const [text, hex, alpha] of cases) {
      const got = parseColor(text);
      expect(got?.hex, text).toBe(hex);
      expect(got?.alpha, text).toBeCloseTo(alpha, 3);
    }
    expect(parseColor("color(unknown-space 1 0 0)")).toBeNull();
    expect(parseColor("oklch(0.5 0.1 200 / 0)")).toBeNull();
  });

  it("takes the first colour of a gradient only", () => {
    expect(firstGradientColor("linear-gradient(90deg, rgb(1, 2, 3) 0%, #ffffff 100%)")?.hex).toBe("010203");
    expect(firstGradientColor("linear-gradient(in oklab, oklch(0.628 0.2577 29.23), blue)")?.hex).toBe("FF0000");
    expect(firstGradientColor("radial-gradient(rgba(0, 0, 0, 0), red)")).toBeNull();
    expect(firstGradientColor('url("data:image/png;base64,AAAA")')).toBeNull();
    expect(firstGradientColor("none")).toBeNull();
  });
});
