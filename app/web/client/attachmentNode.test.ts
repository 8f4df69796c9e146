import { getSchema } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { expect, test } from "vitest";
import { AttachmentNode } from "./attachmentNode";

const schema = getSchema([StarterKit, AttachmentNode]);

test("an attachment renders as a span carrying its file and title around its text", () => {
  const type = schema.nodes.attachment!;
  const def = type.spec;
  expect([def.inline, def.atom, def.selectable, def.group]).toEqual([true, true, true, "inline"]);
  const render = (attrs: Record<string, string>) => def.toDOM!(type.create(attrs)) as unknown as [string, Record<string, string>, string];
  expect(render({ href: "../attachments/q3.pdf", title: "Q3 deck", text: "q3" })).toEqual([
    "span",
    { "data-file": "../attachments/q3.pdf", title: "Q3 deck" },
    "q3",
  ]);
  // An empty title is left out; the text is never an attribute.
  expect(render({ href: "attachments/a.png", title: "", text: "a" })).toEqual(["span", { "data-file": "attachments/a.png" }, "a"]);
});
