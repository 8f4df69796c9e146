// A page of the vault: its title, topics, exports and actions, and its body, always editable.
import { useEffect, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import { fileName } from "../client/paths";
import { aliveGuard, type ChangeRecord } from "../client/refresh";
import type { DocView, TopicSummary } from "../client/types";
import { useGo, useHeadingObserver } from "../frame/shellContext";
import { documentRoundTrip } from "../markdown/MarkdownRoundTrip";
import { DocActionsMenu } from "./DocActionsMenu";
import { DocExportList, OPEN_FAILED } from "./ExportList";
import { MissingPage } from "./MissingPage";
import { RichDocEditor } from "./RichDocEditor";
import { TopicChips } from "./TopicChips";
import { useDocExports } from "./useDocExports";
import { useDocument } from "./useDocument";

export function pageTitle(doc: DocView): string {
  const t = doc.frontmatter.title;
  return typeof t === "string" ? t : fileName(doc.path).replace(/\.md$/, "");
}

export function pageTopics(doc: DocView): string[] {
  const t = doc.frontmatter.topics;
  return Array.isArray(t) ? t.map((x) => String(x)) : [];
}

function TitleField({ title, onCommit }: { title: string; onCommit: (value: string | null) => void }) {
  const [heading, setHeading] = useState<HTMLInputElement | null>(null);
  useHeadingObserver(heading);
  return (
    <input
      key={title}
      ref={setHeading}
      defaultValue={title}
      placeholder="Untitled"
      aria-label="Page title"
      className="min-w-0 flex-1 bg-transparent text-2xl font-bold outline-none placeholder:text-muted-foreground"
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        else if (e.key === "Escape") {
          e.currentTarget.value = title;
          e.currentTarget.blur();
        }
      }}
      onBlur={(e) => {
        const v = e.currentTarget.value.trim();
        if (v === "" || v === title) {
          e.currentTarget.value = title;
          onCommit(null);
        } else onCommit(v);
      }}
    />
  );
}

export function PageView({ path, refreshKey }: { path: string; refreshKey: ChangeRecord }) {
  const go = useGo();
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [openError, setOpenError] = useState<ErrorNotice | null>(null);
  const [allTopics, setAllTopics] = useState<TopicSummary[]>([]);
  const exports = useDocExports(path, refreshKey);
  const { doc, setDoc, readError, save } = useDocument(path, refreshKey);

  const reread = () =>
    api.readDoc(path).then(
      (d) => setDoc(d),
      () => {},
    );

  useEffect(() => {
    const g = aliveGuard();
    api.topics().then(
      g.wrap((t: TopicSummary[]) => setAllTopics(t)),
      g.wrap(() => setAllTopics([])),
    );
    return g.cancel;
  }, [path, refreshKey]);

  if (readError) return <ErrorLine notice={readError} className="text-sm" />;
  if (!doc) return null;
  if (!doc.exists) return <MissingPage path={path} />;

  const title = pageTitle(doc);
  const topics = pageTopics(doc);

  const rename = (v: string | null) => {
    if (v === null) {
      setError(null);
      return;
    }
    api
      .setPageTitle(path, v)
      .then(() => api.readDoc(path))
      .then(
        (d) => {
          setDoc(d);
          setError(null);
        },
        (e: unknown) => setError(toNotice("Not renamed. Edit the title to try again.")(e)),
      );
  };

  const changeTopics = async (next: string[]) => {
    try {
      for (const t of next) if (!topics.includes(t)) await api.linkPage(t, path);
      for (const t of topics) if (!next.includes(t)) await api.unlinkSource(t, path);
      setError(null);
    } catch (e) {
      setError(toNotice("Topics not changed. Try again.")(e));
    }
    await reread();
  };

  return (
    <div data-slot="page-view" className="flex flex-col gap-3 py-6">
      <header className="flex items-center gap-2">
        <TitleField title={title} onCommit={rename} />
        <DocActionsMenu
          path={path}
          title={title}
          doc={doc}
          exports={exports}
          onOpenError={(e) => setOpenError(toNotice(OPEN_FAILED)(e))}
          onDeleted={async () => {
            await api.deleteFile(path);
            const first = topics[0];
            go(first ? { view: "topics", place: { kind: "topic", slug: first } } : { view: "topics", place: { kind: "files" } });
          }}
        />
      </header>
      <ErrorLine notice={error} />
      <ErrorLine notice={openError} />
      <DocExportList exports={exports} />
      <div className="flex flex-wrap items-center gap-2 text-sm text-muted-foreground">
        {topics.length === 0 ? <span>Not in a topic yet</span> : null}
        <TopicChips topics={topics} allTopics={allTopics.map((t) => ({ slug: t.slug, name: t.name }))} onChange={(next) => void changeTopics(next)} optional />
        <span className="font-mono text-xs">{path}</span>
      </div>
      <RichDocEditor text={doc.body} load={documentRoundTrip()} save={save} label={title} path={path} headings={[1, 2, 3]} placeholder="Start writing…" autofocus className="min-h-64" />
    </div>
  );
}
