// The form for the vault's brand: each field saved on its own, guarded by the value it was
// edited from, and the form reloaded after every attempt so it always shows the file.
import { ImageUp, X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { BRAND_PATH } from "../client/constants";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { ChangeRecord } from "../client/refresh";
import type { DocView } from "../client/types";
import { vaultImageUrl } from "../client/vaultImage";
import { useHeadingObserver } from "../frame/shellContext";
import { Button, buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { modifierSymbol } from "../ui/keys";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/Popover";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";
import { fieldValue, fontChoices, logoProblem, normalizeHex, templateUse } from "./brandFields";
import { isSymbolFont } from "./symbolFont";

export function BrandSection({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-sm font-medium text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

function Row({ label, hint, children }: { label: string; hint?: string; children?: ReactNode }) {
  return (
    <div className="flex items-start gap-3">
      <div className="flex w-40 shrink-0 flex-col pt-1">
        <span className="text-sm">{label}</span>
        {hint ? <span className="text-xs text-muted-foreground">{hint}</span> : null}
      </div>
      <div className="flex min-w-0 flex-1 flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

export function ColourField({ label, hint, value, onSave }: { label: string; hint: string; value: string; onSave: (v: string) => void }) {
  const [local, setLocal] = useState(value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const skip = useRef(false);
  useEffect(() => setLocal(value), [value]);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const commit = (text: string) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (text.trim() === "") {
      onSave("");
      return;
    }
    const hex = normalizeHex(text);
    if (!hex) {
      setLocal(value);
      return;
    }
    setLocal(hex);
    onSave(hex);
  };
  const valid = normalizeHex(local);
  return (
    <Row label={label} hint={hint}>
      <label className={cn("relative size-8 overflow-hidden rounded-md", !valid && "outline-1 outline-dashed outline-muted-foreground")}>
        <span className="absolute inset-0" style={{ background: valid ?? "transparent" }} />
        <input
          type="color"
          aria-label={`${label} colour`}
          value={(valid ?? "#FFFFFF").toLowerCase()}
          onChange={(e) => {
            const picked = e.target.value.toUpperCase();
            setLocal(picked);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => commit(picked), 500);
          }}
          className="absolute inset-0 cursor-pointer opacity-0"
        />
      </label>
      <input
        aria-label={`${label} colour, hex`}
        placeholder="Not set"
        spellCheck={false}
        value={local}
        onChange={(e) => setLocal(e.target.value)}
        onBlur={(e) => {
          if (skip.current) skip.current = false;
          else commit(e.currentTarget.value);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          else if (e.key === "Escape") {
            e.preventDefault();
            if (timer.current) clearTimeout(timer.current);
            setLocal(value);
            skip.current = true;
            e.currentTarget.blur();
          }
        }}
        className="h-8 w-28 rounded-lg border border-input bg-input/30 px-2 font-mono text-sm tabular-nums outline-none focus-visible:ring-3 focus-visible:ring-ring/50"
      />
    </Row>
  );
}

// A family's name in its own typeface; a font of symbols can't write its name, so it is named
// in the interface font with a sample of its own beside it.
function FontName({ family }: { family: string }) {
  if (!isSymbolFont(family)) return <span style={{ fontFamily: family }}>{family}</span>;
  return (
    <span className="flex items-baseline gap-2">
      <span className="font-sans">{family}</span>
      <span aria-hidden="true" data-slot="font-sample" className="text-muted-foreground" style={{ fontFamily: family }}>
        Abc
      </span>
    </span>
  );
}

export function FontField({ label, value, fonts, onSave }: { label: string; value: string; fonts: string[] | null; onSave: (v: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const choices = fontChoices(fonts ?? [], value);
  const matches = choices.filter((f) => f.toLowerCase().includes(query.trim().toLowerCase()));
  const active = Math.min(highlight, Math.max(0, matches.length - 1));
  const choose = (f: string) => {
    setOpen(false);
    if (f !== value) onSave(f);
  };
  return (
    <Row label={label}>
      <Popover
        open={open}
        onOpenChange={(o) => {
          setOpen(o);
          setQuery("");
          setHighlight(0);
        }}
      >
        <PopoverTrigger aria-label={`${label} font`} className={buttonClass("outline", "default", "w-full max-w-72 justify-start")}>
          {value ? <FontName family={value} /> : <span className="text-muted-foreground">The default</span>}
        </PopoverTrigger>
        <PopoverContent align="start" className="w-72 gap-1 p-1">
          <input
            autoFocus
            placeholder="Find a font"
            aria-label={`Find a ${label.toLowerCase()} font`}
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") setHighlight((h) => Math.min(matches.length - 1, h + 1));
              else if (e.key === "ArrowUp") setHighlight((h) => Math.max(0, h - 1));
              else if (e.key === "Enter" && matches[active]) choose(matches[active]);
              else return;
              e.preventDefault();
            }}
            className="h-8 rounded-md border border-input bg-input/30 px-2 text-sm outline-none"
          />
          <div role="listbox" aria-label={`${label} fonts`} className="max-h-64 overflow-y-auto">
            {matches.length === 0 ? <p className="px-2 py-2 text-sm text-muted-foreground">{fonts === null ? "Finding your fonts…" : "No installed font by that name"}</p> : null}
            {matches.map((f, i) => (
              <div
                key={f}
                role="option"
                aria-selected={i === active}
                onPointerMove={() => setHighlight(i)}
                onClick={() => choose(f)}
                className={cn("flex cursor-default items-center gap-2 rounded px-2 py-1.5 text-sm", i === active && "bg-accent")}
              >
                <FontName family={f} />
                {fonts !== null && !fonts.includes(f) ? <span className="ml-auto font-sans text-xs text-muted-foreground">not on this computer</span> : null}
              </div>
            ))}
          </div>
        </PopoverContent>
      </Popover>
      {value ? (
        <Tooltip>
          <TooltipTrigger
            render={
              <button type="button" aria-label={`Use the default ${label.toLowerCase()} font`} className={buttonClass("ghost", "icon-sm")} onClick={() => onSave("")}>
                <X />
              </button>
            }
          />
          <TooltipContent>Use the default</TooltipContent>
        </Tooltip>
      ) : null}
    </Row>
  );
}

export function FooterField({ label, value, placeholder, onSave }: { label: string; value: string; placeholder: string; onSave: (v: string) => void }) {
  return (
    <Row label={label}>
      <input
        key={value}
        defaultValue={value}
        aria-label={label}
        placeholder={placeholder}
        onBlur={(e) => onSave(e.currentTarget.value.trim())}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
          else if (e.key === "Escape") {
            e.currentTarget.value = value;
            e.currentTarget.blur();
          }
        }}
        className="h-8 w-full max-w-md rounded-lg border border-input bg-input/30 px-2.5 text-sm outline-none focus-visible:ring-3 focus-visible:ring-ring/50"
      />
    </Row>
  );
}

export function LogoField({ path, onSave, onError }: { path: string; onSave: (v: string) => void; onError: (notice: ErrorNotice) => void }) {
  const input = useRef<HTMLInputElement | null>(null);
  const chosen = (file: File | undefined) => {
    if (!file) return;
    const problem = logoProblem(file);
    if (problem) {
      onError({ next: problem, reason: "" });
      return;
    }
    api.addAttachment(file).then(onSave, (e: unknown) => onError(toNotice("Couldn’t add the logo.")(e)));
  };
  return (
    <Row label="Logo" hint="On every page and slide">
      {path ? <img src={vaultImageUrl(path)} alt="Logo" className="h-12 max-w-48 rounded-md bg-white object-contain p-1 outline-1 outline-black/10" /> : null}
      <Button variant="outline" size="sm" onClick={() => input.current?.click()}>
        <ImageUp /> {path ? "Replace" : "Add a logo"}
      </Button>
      <input
        ref={input}
        type="file"
        accept="image/png"
        hidden
        data-slot="logo-input"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          chosen(file);
        }}
      />
      {path ? (
        <Tooltip>
          <TooltipTrigger
            render={
              <button type="button" aria-label="Remove the logo" className={buttonClass("ghost", "icon-sm")} onClick={() => onSave("")}>
                <X />
              </button>
            }
          />
          <TooltipContent>Remove the logo</TooltipContent>
        </Tooltip>
      ) : null}
    </Row>
  );
}

const READ_FAILED = "Couldn’t read the brand.";

export function BrandEditor({ refreshKey }: { refreshKey: ChangeRecord }) {
  const [doc, setDoc] = useState<DocView | null>(null);
  const [templates, setTemplates] = useState<string[] | null>(null);
  const [fonts, setFonts] = useState<string[] | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [tick, setTick] = useState(0);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(heading);

  const load = () => {
    api.readDoc(BRAND_PATH).then(
      (d) => {
        setDoc(d);
        // A later read that works ends the read error; a save's error stays until the next save.
        setError((e) => (e?.next === READ_FAILED ? null : e));
      },
      (e: unknown) => setError(toNotice(READ_FAILED, () => setTick((t) => t + 1))(e)),
    );
    api.brandTemplates().then(setTemplates, () => setTemplates(null));
  };
  useEffect(load, [refreshKey, tick]);
  useEffect(() => {
    api.installedFonts().then(setFonts, () => setFonts([]));
  }, []);

  if (!doc) return <ErrorLine notice={error} className="text-sm" />;
  if (!doc.exists) return <p className="py-6 text-sm text-muted-foreground">There’s no brand yet. Set it up with {modifierSymbol()}K → Set up branding.</p>;

  const value = (key: string) => fieldValue(doc.frontmatter, key);
  const save = (key: string) => (next: string) => {
    const base = value(key);
    if (next === base) return;
    api.setBrandField(key, next, base).then(
      () => {
        setError(null);
        setTick((t) => t + 1);
      },
      (e: unknown) => {
        setError(toNotice("Not saved. It may have changed elsewhere, so this shows the latest.")(e));
        setTick((t) => t + 1);
      },
    );
  };

  return (
    <div data-slot="brand-editor" className="flex flex-col gap-8 py-6">
      <header className="flex flex-col gap-1">
        <h1 ref={setHeading} className="text-2xl font-bold">
          Brand
        </h1>
        <p className="text-sm text-muted-foreground">How your Word, PDF, PowerPoint and Excel exports look.</p>
        {(templates ?? []).map((t) => (
          <p key={t} className="text-sm text-warn">
            <span className="font-mono text-xs">{t}</span> is used for {templateUse(t)} instead of these.
          </p>
        ))}
      </header>
      <ErrorLine notice={error} />
      <BrandSection title="Colours">
        <ColourField label="Primary" hint="Titles, headings and table headers" value={value("primary_color")} onSave={save("primary_color")} />
        <ColourField label="Accent" hint="The theme’s second colour" value={value("accent_color")} onSave={save("accent_color")} />
      </BrandSection>
      <BrandSection title="Fonts">
        <FontField label="Headings" value={value("heading_font")} fonts={fonts} onSave={save("heading_font")} />
        <FontField label="Body" value={value("body_font")} fonts={fonts} onSave={save("body_font")} />
      </BrandSection>
      <BrandSection title="Logo and footer">
        <LogoField path={value("logo")} onSave={save("logo")} onError={setError} />
        <FooterField label="Footer" value={value("footer")} placeholder="No footer" onSave={save("footer")} />
      </BrandSection>
    </div>
  );
}
