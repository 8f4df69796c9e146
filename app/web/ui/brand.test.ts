import { describe, expect, test } from "vitest";
import { brandFromFrontmatter, brandInk, luminance } from "./brand";

const bound = 1.05 / 4.5 - 0.05;
const hex = (c: string) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16)) as [number, number, number];

describe("brandInk", () => {
  test("a bright colour is darkened until it reads on white", () => {
    const ink = brandInk("#FFE600");
    expect(ink).toMatch(/^#[0-9a-f]{6}$/);
    expect(luminance(hex(ink))).toBeLessThanOrEqual(bound);
    // One step less would still be too light: the ink is as light as allowed.
    expect(luminance(hex(ink).map((c) => c / 0.9) as [number, number, number])).toBeGreaterThan(bound);
  });
  test.each([
    ["#1a1a1a", "#1a1a1a"],
    ["2E6B4F", "2E6B4F"],
    ["teal", "teal"],
    ["#fff0", "#fff0"],
  ])("%s is its own ink", (c, ink) => expect(brandInk(c)).toBe(ink));
  test("three-digit colours are read too", () => {
    expect(luminance(hex(brandInk("#ff0")))).toBeLessThanOrEqual(bound);
  });
});

test("brand variables from the front matter", () => {
  const b = brandFromFrontmatter({
    primary_color: "2E6B4F",
    accent_color: " teal ",
    heading_font: " Georgia ",
    body_font: "",
    logo: "brand/logo.pdf",
    footer: "  Confidential ",
  });
  expect(b.vars).toEqual({
    "--brand-primary": "#2E6B4F",
    "--brand-accent": "teal",
    "--brand-heading-font": "Georgia",
    "--brand-ink": "#2E6B4F",
  });
  expect(b.logo).toBeNull();
  expect(b.footer).toBe("Confidential");
  expect(brandFromFrontmatter({ logo: "brand/Logo.SVG", footer: " " })).toEqual({
    vars: {},
    logo: "vault://localhost/brand%2FLogo.SVG",
    footer: null,
  });
  expect(brandFromFrontmatter({ primary_color: 42 }).vars).toEqual({});
});
