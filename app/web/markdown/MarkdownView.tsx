// Markdown shown read-only, built element by element from the parser's tokens: no text the
// agent or the user wrote is ever inserted as HTML.
import type { Token, Tokens } from "marked";
import { memo, type ReactNode } from "react";
import { attachmentPathOf } from "../client/attachments";
import { vaultImageUrl } from "../client/vaultImage";
import { cn } from "../ui/cn";
import { boundedLexInline, markdownTokens } from "./boundedLexer";
import { blockKind, type Cite, citeOf, kpiFigures } from "./citations";
import { CitationChip } from "./CitationChip";
import { decodeEntities } from "./entities";
import { FileLink } from "./FileChip";

type OnCite = ((cite: Cite) => void) | undefined;

const codeSpan = "rounded-sm bg-muted px-1 py-0.5 font-mono text-[0.85em]";

function inlines(tokens: readonly Token[] | undefined, onCite: OnCite): ReactNode[] {
  return (tokens ?? []).map((t, i) => inline(t, i, onCite));
}

function inline(t: Token, key: number, onCite: OnCite): ReactNode {
  switch (t.type) {
    case "text": {
      const nested = (t as Tokens.Text).tokens;
      return nested && nested.length > 0 ? <span key={key}>{inlines(nested, onCite)}</span> : decodeEntities((t as Tokens.Text).text);
    }
    case "escape":
      return (t as Tokens.Escape).text;
    case "strong":
      return (
        <strong key={key} className="font-semibold">
          {inlines((t as Tokens.Strong).tokens, onCite)}
        </strong>
      );
    case "em":
      return <em key={key}>{inlines((t as Tokens.Em).tokens, onCite)}</em>;
    case "del":
      return <del key={key}>{inlines((t as Tokens.Del).tokens, onCite)}</del>;
    case "codespan":
      return (
        <code key={key} className={codeSpan}>
          {(t as Tokens.Codespan).text}
        </code>
      );
    case "br":
      return <br key={key} />;
    case "link": {
      const link = t as Tokens.Link;
      const file = attachmentPathOf(link.href);
      if (file) return <FileLink key={key} path={file} text={link.text} />;
      const cite = citeOf(link.href, link.text, link.title);
      if (cite) return <CitationChip key={key} cite={cite} onCite={onCite} />;
      return (
        <span key={key} title={link.href} className="underline decoration-dotted underline-offset-2">
          {inlines(link.tokens, onCite)}
        </span>
      );
    }
    case "image": {
      const img = t as Tokens.Image;
      const file = attachmentPathOf(img.href);
      if (file)
        return (
          <img
            key={key}
            src={vaultImageUrl(file)}
            alt={img.text}
            className="inline max-w-full rounded-md outline outline-1 -outline-offset-1 outline-foreground/10"
          />
        );
      return (
        <span key={key} className="text-muted-foreground">
          [image: {img.text}]
        </span>
      );
    }
    default:
      return "raw" in t ? String(t.raw) : "";
  }
}

// Inline markdown of the app's own blocks: a smaller set, other links as plain text.
function blockInline(text: string, onCite: OnCite): ReactNode[] {
  let tokens: Token[];
  try {
    tokens = boundedLexInline(text);
  } catch {
    return [text];
  }
  const walk = (list: readonly Token[]): ReactNode[] =>
    list.map((t, i) => {
      switch (t.type) {
        case "strong":
          return (
            <strong key={i} className="font-semibold">
              {walk((t as Tokens.Strong).tokens)}
            </strong>
          );
        case "em":
          return <em key={i}>{walk((t as Tokens.Em).tokens)}</em>;
        case "codespan":
          return (
            <code key={i} className={codeSpan}>
              {(t as Tokens.Codespan).text}
            </code>
          );
        case "br":
          return <br key={i} />;
        case "link": {
          const link = t as Tokens.Link;
          const cite = citeOf(link.href, link.text, link.title);
          return cite ? <CitationChip key={i} cite={cite} onCite={onCite} /> : link.text;
        }
        case "escape":
          return (t as Tokens.Escape).text;
        default:
          return "text" in t ? decodeEntities(String(t.text)) : "";
      }
    });
  return walk(tokens);
}

function KpiBlock({ text, onCite }: { text: string; onCite: OnCite }) {
  const figures = kpiFigures(text);
  if (figures.length === 0) return <CodeBlock text={text} />;
  return (
    <div
      data-slot="kpi"
      className="flex flex-wrap gap-x-8 gap-y-3 rounded-lg border border-t-4 border-t-(--brand-accent) bg-muted/30 px-4 py-3"
    >
      {figures.map((f, i) => (
        <div key={i} className="flex min-w-28 flex-col">
          <span className="text-2xl font-bold tabular-nums">{blockInline(f.value, onCite)}</span>
          <span className="text-xs text-muted-foreground">{f.label}</span>
          {f.change ? <span className="text-xs text-muted-foreground tabular-nums">{blockInline(f.change, onCite)}</span> : null}
        </div>
      ))}
    </div>
  );
}

function Callout({ text, level, onCite }: { text: string; level: "warn" | "info"; onCite: OnCite }) {
  return (
    <div
      data-slot="callout"
      data-level={level}
      className={cn(
        "rounded-r-lg border-l-4 bg-muted/30 px-4 py-2 text-body",
        level === "warn" ? "border-warn text-warn" : "border-(--brand-accent,currentColor)",
      )}
    >
      {blockInline(text.trim(), onCite)}
    </div>
  );
}

function CodeBlock({ text }: { text: string }) {
  return <pre className="overflow-x-auto rounded-lg bg-muted p-3 font-mono text-sm whitespace-pre">{text}</pre>;
}

const headingClass = [
  "text-2xl font-bold [&:not(:first-child)]:mt-6",
  "text-xl font-semibold [&:not(:first-child)]:mt-5",
  "text-subhead font-semibold [&:not(:first-child)]:mt-4",
  "text-body font-semibold [&:not(:first-child)]:mt-2",
];

function listItem(item: Tokens.ListItem, key: number, onCite: OnCite): ReactNode {
  const only = item.tokens.length === 1 && item.tokens[0]!.type === "text" ? item.tokens[0] : null;
  const body = only ? inlines((only as Tokens.Text).tokens ?? [only], onCite) : blocks(item.tokens.filter((t) => t.type !== "checkbox"), onCite);
  if (!item.task) return <li key={key} className="max-w-[41em] pl-1 marker:text-muted-foreground">{body}</li>;
  return (
    <li key={key} className="flex max-w-[41em] items-start gap-2">
      <input type="checkbox" checked={!!item.checked} readOnly disabled aria-label={item.checked ? "Done" : "To do"} className="mt-1.5" />
      <div className={cn(item.checked && "text-muted-foreground line-through")}>{body}</div>
    </li>
  );
}

function block(t: Token, key: number, onCite: OnCite): ReactNode {
  switch (t.type) {
    case "heading": {
      const h = t as Tokens.Heading;
      const level = Math.min(h.depth, 4);
      const Tag = (["h3", "h4", "h5", "h6"] as const)[level - 1]!;
      return (
        <Tag key={key} className={headingClass[level - 1]}>
          {inlines(h.tokens, onCite)}
        </Tag>
      );
    }
    case "paragraph":
      return (
        <p key={key} className="max-w-[41em]">
          {inlines((t as Tokens.Paragraph).tokens, onCite)}
        </p>
      );
    case "text":
      return (
        <p key={key} className="max-w-[41em]">
          {inlines((t as Tokens.Text).tokens ?? [t], onCite)}
        </p>
      );
    case "list": {
      const list = t as Tokens.List;
      const tasksOnly = list.items.length > 0 && list.items.every((i) => i.task);
      const cls = cn("flex flex-col gap-1", tasksOnly ? "list-none" : list.ordered ? "list-decimal pl-6" : "list-disc pl-6");
      return list.ordered ? (
        <ol key={key} start={typeof list.start === "number" ? list.start : undefined} className={cls}>
          {list.items.map((item, i) => listItem(item, i, onCite))}
        </ol>
      ) : (
        <ul key={key} className={cls}>
          {list.items.map((item, i) => listItem(item, i, onCite))}
        </ul>
      );
    }
    case "table": {
      const table = t as Tokens.Table;
      return (
        <div key={key} className="overflow-x-auto">
          <table className="text-sm tabular-nums">
            <thead>
              <tr>
                {table.header.map((c, i) => (
                  <th key={i} className="border-b px-2 py-1 text-left font-medium">
                    {inlines(c.tokens, onCite)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((c, i) => (
                    <td key={i} className="border-b px-2 py-1">
                      {inlines(c.tokens, onCite)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "code": {
      const code = t as Tokens.Code;
      const kind = blockKind(code.lang);
      if (kind?.kind === "kpi") return <KpiBlock key={key} text={code.text} onCite={onCite} />;
      if (kind?.kind === "callout") return <Callout key={key} text={code.text} level={kind.level} onCite={onCite} />;
      return <CodeBlock key={key} text={code.text} />;
    }
    case "blockquote":
      return (
        <blockquote key={key} className="flex flex-col gap-3 border-l-2 pl-3 text-muted-foreground">
          {blocks((t as Tokens.Blockquote).tokens, onCite)}
        </blockquote>
      );
    case "hr":
      return <hr key={key} />;
    case "html":
      return (
        <pre key={key} data-slot="raw-html" className="font-mono text-xs whitespace-pre-wrap text-muted-foreground">
          {(t as Tokens.HTML).raw.trim()}
        </pre>
      );
    case "space":
    case "def":
      return null;
    default:
      return (
        <p key={key} className="max-w-[41em]">
          {"raw" in t ? String(t.raw) : ""}
        </p>
      );
  }
}

function blocks(tokens: readonly Token[], onCite: OnCite): ReactNode[] {
  return tokens.map((t, i) => block(t, i, onCite));
}

export const MarkdownView = memo(function MarkdownView({
  text,
  onCite,
  className,
}: {
  text: string;
  onCite?: (cite: Cite) => void;
  className?: string;
}) {
  const tokens = markdownTokens(text);
  return (
    <div data-slot="markdown" className={cn("flex min-w-0 flex-col gap-3 text-body break-words", className)}>
      {tokens ? blocks(tokens, onCite) : <p className="max-w-[41em] whitespace-pre-wrap">{text}</p>}
    </div>
  );
});
