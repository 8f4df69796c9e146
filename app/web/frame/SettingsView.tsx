// App-wide preferences: today the stock-photo service's API key.
import { CircleCheck, ExternalLink, KeyRound, Trash } from "lucide-react";
import { type FormEvent, useCallback, useEffect, useRef, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { AppSettings } from "../client/types";
import { Badge } from "../ui/Badge";
import { Button } from "../ui/Button";
import { Input } from "../ui/Input";
import { useHeadingObserver } from "./shellContext";

export const PIXABAY_DOCS = "https://pixabay.com/api/docs/";
const PIXABAY_DOCS_SHOWN = PIXABAY_DOCS.replace(/^https:\/\//, "");
const PIXABAY_DOCS_LINK_TEXT = PIXABAY_DOCS_SHOWN.replace(/\/$/, "");

export function SettingsView() {
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [input, setInput] = useState("");
  const [saving, setSaving] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const busy = useRef(false);
  const alive = useRef(true);
  const [heading, setHeading] = useState<HTMLHeadingElement | null>(null);
  useHeadingObserver(heading);

  const load = useCallback(() => {
    api.getSettings().then(
      (s) => {
        if (!alive.current) return;
        setSettings(s);
        setError(null);
      },
      (e) => alive.current && setError(toNotice("Couldn’t load settings.", () => load())(e)),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  // A ref guards against a second submit before the first one's state has rendered.
  const store = async (key: string | null, done: string, failed: string) => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    setNotice(null);
    try {
      const s = await api.setPixabayApiKey(key);
      if (!alive.current) return;
      setSettings(s);
      setInput("");
      setError(null);
      setNotice(done);
    } catch (e) {
      if (alive.current) setError(toNotice(failed)(e));
    } finally {
      busy.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const save = (e: FormEvent) => {
    e.preventDefault();
    const key = input.trim();
    if (!key) return;
    void store(key, "Saved. The agent can now search Pixabay for slide photography.", "Couldn’t save the Pixabay API key.");
  };

  const configured = settings?.pixabay_configured ?? false;

  return (
    <div data-slot="settings-view" className="flex-1 overflow-y-auto">
      <div className="mx-auto flex max-w-2xl flex-col gap-6 px-6 py-10">
        <div className="flex flex-col gap-1">
          <h1 ref={setHeading} className="text-2xl font-bold">
            Settings
          </h1>
          <p className="text-sm text-muted-foreground">App-wide preferences stored on this computer.</p>
        </div>
        <ErrorLine notice={error} />
        <section aria-labelledby="settings-media" className="flex flex-col gap-3">
          <h2 id="settings-media" className="text-sm font-medium text-muted-foreground">
            Media &amp; images
          </h2>
          <div className="flex flex-col gap-4 rounded-xl border bg-card p-4 text-card-foreground">
            <div className="flex items-center gap-2">
              <KeyRound className="size-4 text-muted-foreground" />
              <h3 className="flex-1 font-medium">Pixabay API key</h3>
              {settings ? (
                configured ? (
                  <Badge variant="secondary">Saved · {settings.pixabay_key_hint ?? "••••"}</Badge>
                ) : (
                  <Badge variant="outline">Not set</Badge>
                )
              ) : null}
            </div>
            <p className="text-sm text-muted-foreground">
              Lets the agent search free Pixabay photography and save chosen images into your vault’s{" "}
              <code className="font-mono text-xs">attachments/stock/</code> folder for slide decks.
            </p>
            <form className="flex items-center gap-2" onSubmit={save}>
              <Input
                type="password"
                autoComplete="off"
                spellCheck={false}
                aria-label="Pixabay API key"
                placeholder={configured ? "Paste a new key to replace…" : "Paste your Pixabay API key…"}
                className="font-mono"
                value={input}
                onChange={(e) => setInput(e.target.value)}
              />
              <Button type="submit" size="sm" disabled={saving || input.trim() === ""}>
                {saving ? "Saving…" : configured ? "Update" : "Save"}
              </Button>
              {configured ? (
                <Button
                  type="button"
                  variant="ghost"
                  size="sm"
                  disabled={saving}
                  onClick={() => void store(null, "Removed the Pixabay API key.", "Couldn’t remove the Pixabay API key.")}
                >
                  <Trash data-icon="inline-start" />
                  Remove
                </Button>
              ) : null}
            </form>
            {notice ? (
              <p role="status" className="flex items-center gap-1.5 text-sm text-success">
                <CircleCheck className="size-4" />
                {notice}
              </p>
            ) : null}
            <p className="text-xs text-muted-foreground">
              Free keys are shown on{" "}
              <a
                href={PIXABAY_DOCS}
                className="inline-flex items-center gap-0.5 text-brand underline-offset-4 hover:underline"
                onClick={(e) => {
                  e.preventDefault();
                  api.openUrl(PIXABAY_DOCS).catch((err) =>
                    setError(toNotice(`Couldn’t open ${PIXABAY_DOCS_SHOWN} in your browser.`)(err)),
                  );
                }}
              >
                {PIXABAY_DOCS_LINK_TEXT}
                <ExternalLink className="size-3" />
              </a>{" "}
              once you sign in. Without a key, decks still use your vault images and bespoke inline SVGs.
            </p>
          </div>
        </section>
      </div>
    </div>
  );
}
