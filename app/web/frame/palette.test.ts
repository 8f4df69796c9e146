import { describe, expect, it } from "vitest";
import { brandRequest, filterGroups, fileItem, paletteGroups, previousMonthName, TIDY_REQUEST, topicItem } from "./palette";

describe("palette", () => {
  const actions = [
    { value: "tidy", label: "Tidy up the library", hint: "Sends to the agent" },
    { value: "brand", label: "Set up branding", hint: "Sends to the agent" },
    { value: "settings", label: "Settings", hint: "Pixabay API key and preferences" },
    { value: "vault", label: "Change folder" },
  ];
  const topics = [topicItem({ slug: "q3-reporting", name: "Board numbers" }), topicItem({ slug: "hiring", name: null })];
  const files = [fileItem({ path: "sources/cafe.md", title: "Café plan" }), fileItem({ path: "notes/x.md", title: "" })];

  it("groups recent places, actions, topics and files", () => {
    const groups = paletteGroups(["doc:gone.md", "topic:hiring"], actions, topics, files);
    expect(groups.map((g) => g.value)).toEqual(["Recent", "Actions", "Topics", "Files"]);
    expect(groups[0]!.items.map((i) => i.value)).toEqual(["topic:hiring"]);
    expect(groups[2]!.items.map((i) => i.value)).toEqual(["topic:q3-reporting"]);
    expect(topics[1]!.label).toBe("hiring");
    expect(files[1]!.label).toBe("x.md");
    expect(paletteGroups([], actions, [], []).map((g) => g.value)).toEqual(["Actions"]);
  });

  it("matches label and hint ignoring case, accents and punctuation", () => {
    const groups = paletteGroups([], actions, topics, files);
    const first = (q: string) => filterGroups(groups, q)[0]?.items[0]?.label ?? null;
    expect(first("sends")).toBe("Tidy up the library");
    expect(first("#q3")).toBe("Board numbers");
    expect(first("cafe")).toBe("Café plan");
    expect(first("  SETTINGS ")).toBe("Settings");
    expect(first("zzz nothing")).toBeNull();
    expect(filterGroups(groups, "").flatMap((g) => g.items).length).toBe(8);
  });

  it("names the month before the current one in UTC", () => {
    expect(previousMonthName(new Date("2026-12-16T12:00:00Z"), "en")).toBe("November");
    expect(previousMonthName(new Date("2027-01-03T12:00:00Z"), "en")).toBe("December");
    expect(previousMonthName(new Date("2026-03-01T00:30:00Z"), "en")).toBe("February");
  });

  it("builds the brand request from what the setup found", () => {
    const first = (s: Parameters<typeof brandRequest>[0]) => brandRequest(s).split("\n")[0];
    expect(first(null)).toBe("Set up our branding in `brand/brand.md`; create it if it isn’t there.");
    expect(first({ created: false, template: null, imported: [] })).toBe("Help me check our branding in `brand/brand.md`.");
    expect(first({ created: true, template: "brand/templates/house.potx", imported: [] })).toBe(
      "I set up `brand/brand.md` from `brand/templates/house.potx`, but found nothing to import. Help me finish it.",
    );
    expect(first({ created: true, template: "brand/templates/house.dotx", imported: ["primary_color", "logo"] })).toBe(
      "I set up `brand/brand.md` from `brand/templates/house.dotx` (primary_color, logo). Help me finish it.",
    );
    expect(first({ created: true, template: null, imported: [] })).toMatch(/^I made an empty `brand\/brand.md`/);
    expect(brandRequest(null).split("\n")).toHaveLength(3);
    expect(TIDY_REQUEST.split("\n")).toHaveLength(6);
  });
});
