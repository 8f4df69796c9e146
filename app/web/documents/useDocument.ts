// One markdown document of the vault as a view shows it: read when shown and again whenever
// `refresh` changes, and saved from the editor, which gets back the body as the core stored it.
import { useEffect, useState } from "react";
import { api } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import { aliveGuard } from "../client/refresh";
import type { DocView } from "../client/types";
import { readFailed } from "./docText";

export function useDocument(path: string, refresh: unknown) {
  const [doc, setDoc] = useState<DocView | null>(null);
  const [readError, setReadError] = useState<ErrorNotice | null>(null);

  useEffect(() => {
    const g = aliveGuard();
    api.readDoc(path).then(
      g.wrap((d: DocView) => {
        setDoc(d);
        setReadError(null);
      }),
      g.wrap((e: unknown) => setReadError(toNotice(readFailed(path))(e))),
    );
    return g.cancel;
  }, [path, refresh]);

  const save = async (text: string, base: string) => {
    await api.editDoc(path, text, base);
    const next = await api.readDoc(path);
    setDoc(next);
    return next.body;
  };

  return { doc, setDoc, readError, save };
}
